// Mode 43's menu steps: the working set of the menu tables, the search of the catalogue, the
// reader, the loader, the default users, the renaming of the file by the loader's result.
#include "libs/zpcorreo/load_result.h"
#include "libs/zpcorreo/menu_load.h"
#include "libs/zpcorreo/xml.h"

#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zpcorreo {

std::optional<std::string> find_menu_catalogue(runtime::Runtime& rt) {
    const std::string mask =
        text::utf8("FTDMA005000*" + std::string(text::trim(rt.globals.gctipo_unidad)) + ".INI");
    auto first_in = [&](const std::string& folder) -> std::optional<std::string> {
        if (!path::is_dir(folder)) return std::nullopt;
        const auto files = path::files_in(folder, mask);
        if (files.empty()) return std::nullopt;
        return files.front().path;
    };
    // The configured folder comes from the configuration file: it is searched only when it
    // lies inside the installation.
    const std::string configured(text::trim(rt.globals.gcruta_destino_xml));
    if (!configured.empty()) {
        const std::string folder = path::join(rt.current_folder, text::utf8(configured));
        if (path::is_within(rt.current_folder, folder))
            if (auto found = first_in(folder)) return found;
    }
    return first_in(path::join(rt.current_folder, "XML/Receive"));
}

void load_menu_catalogue(runtime::Runtime& rt, Xml& xml, Statements& run) {
    ProcedureScope scope("lee_sys");
    rt.collections[std::string(kLeeSysList)] = {std::begin(kMenuTables), std::end(kMenuTables)};
    run("abre_tablas", [&] { xml.abre_tablas(kLeeSysList); });

    std::optional<std::string> file;
    run("ADIR", [&] { file = find_menu_catalogue(rt); });
    if (file) {
        const std::string name = text::cp1252(path::file_name(*file));
        // A file that could not be read and registered is left as it is for a later run.
        std::optional<LoadResult> result;
        if (run("msxml_loadxml", [&] { xml.msxml_loadxml("02", *file, kLeeSysList, false); }))
            run("dbc_loadxml_menu", [&] { result = xml.dbc_loadxml_menu(name, kLeeSysList); });
        run("ensure_default_users", [&] { ensure_default_users(rt); });
        if (result) run("RENAME", [&] { rename_by_result(*file, *result); });
    }
    run("cierra_dbf 01", [&] { xml.cierra_dbf("01", kLeeSysList); });
    run("cierra_dbf 02", [&] { xml.cierra_dbf("02", kLeeSysList); });
    rt.collections.erase(std::string(kLeeSysList));
}

}  // namespace zorp::zpcorreo
