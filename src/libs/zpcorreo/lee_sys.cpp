// lee_sys: the installation's configuration and dictionary files (structure files in SYS) read
// into their cursors. Each mode takes the first name of its search in ascending order; the
// dictionary searches end with the unit type letter before the extension, so a unit of type M
// reads Sys_Dbf...M.XML and never the R unit's file.
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/menu_load.h"
#include "libs/zpcorreo/xml.h"

#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <optional>

namespace zorp::zpcorreo {
namespace {

constexpr std::string_view kListName = "loCollection";

}  // namespace

bool CorreoUE::read_first(std::string_view prefix, bool unit_letter,
                          std::initializer_list<std::string_view> tables) {
    Statements run = statements();
    std::string mask = std::string(prefix) + "*";
    if (unit_letter) {
        const std::string_view unit = text::trim(rt_.globals.gctipo_unidad);
        // Without a unit type the search would take any unit's dictionary, and the schema
        // maintenance would apply it: an error, as a unit type that is not a text is.
        if (unit.empty()) {
            run("lee_sys", [] {
                throw zorp::Error(err::kDataTypeMismatch,
                                  "the unit type gctipo_unidad is not set: no dictionary file "
                                  "of SYS can be chosen",
                                  "gctipo_unidad");
            });
            return false;
        }
        mask += unit;
    }
    mask += ".XML";
    const auto found = path::files_in(path::join(rt_.current_folder, "SYS"), text::utf8(mask));
    if (found.empty()) return false;

    // The objects keep no state: an engine made here is the same engine as oCorreoXML.
    std::optional<Xml> own;
    Xml* xml = rt_.oCorreoXML;
    if (!xml) xml = &own.emplace(rt_);
    runtime::NameList& list = rt_.collections[std::string(kListName)];
    list.assign(tables.begin(), tables.end());
    run("msxml_loadxml", [&] { xml->msxml_loadxml("02", found.front().path, kListName, true); });
    rt_.collections.erase(std::string(kListName));
    rt_.ui().clear_status();
    return true;
}

void CorreoUE::lee_sys(std::string_view mode) {
    ProcedureScope scope("lee_sys");
    if (mode == "42") {
        read_first("Sys_Cont", false, {"Sys_Cont"});
    } else if (mode == "43") {
        load_configuration();
        // Then the menu and user catalogue (menu_load.h).
        std::optional<Xml> own;
        Xml* xml = rt_.oCorreoXML ? rt_.oCorreoXML : &own.emplace(rt_);
        Statements run = statements();
        load_menu_catalogue(rt_, *xml, run);
        rt_.ui().clear_status();
    } else if (mode == "44") {
        read_first("Sys_Dbf", true, {"Sys_File", "Sys_Flds", "Sys_Indi"});
    } else if (mode == "45") {
        read_first("Sys_Rela", true, {"Sys_Rela"});
    } else if (mode == "46") {
        read_first("Sys_Modi", true, {"Sys_Drop", "Sys_Modi"});
    }
}

bool CorreoUE::load_configuration() {
    ProcedureScope scope("lee_sys");
    if (!read_first("Sys_Cont", false, {"Sys_Cont"})) return false;
    Statements run = statements();
    // A file that did not parse leaves no cursor: the globals keep their values.
    if (rt_.is_open("c_Sys_Cont")) {
        std::optional<Xml> own;
        Xml* xml = rt_.oCorreoXML ? rt_.oCorreoXML : &own.emplace(rt_);
        run("asigna_variables", [&] { xml->asigna_variables(); });
    }
    run("USE IN c_Sys_Cont", [&] { rt_.close("c_Sys_Cont"); });
    return true;
}

bool is_transmission_key(std::string_view name) {
    return text::starts_with_ci(name, "clave_sat_") || text::starts_with_ci(name, "gckey_");
}

}  // namespace zorp::zpcorreo
