// The interchange reader as `zorp xml read` drives it: the input's first byte picks the layout
// (attribute or element) and whether the file is a structure file; the rest is the file, read
// into the received cursors of an installation in a scratch folder (the registry, a table
// described by the file's first row, and a table with every column type).
#include "fuzz_support.h"
#include "xml_cursors.h"

#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/registry.h"
#include "libs/zpcorreo/xml.h"
#include "platform/clock.h"
#include "ui/console.h"

#include <filesystem>
#include <sstream>

using namespace zorp;

namespace {

constexpr const char* kFileName = "FTDMA0050000112345678901234567890012345M.XML";

void make_cursors(runtime::Runtime& rt) {
    std::vector<engine::table::FieldSpec> specs;
    std::vector<std::string> names;
    for (const zpcorreo::ColumnDef& c : zpcorreo::registry_columns()) {
        specs.push_back(c.field);
        names.push_back(c.name);
    }
    rt.create_cursor("Control_Transmision", specs, names);
    fuzz::make_interchange_cursors(rt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    fuzz::clear_scratch();
    namespace fs = std::filesystem;
    const fs::path root = fuzz::scratch();
    for (const char* d : {"XML/Send", "XML/Receive", "Correo", "SYS", "Data"})
        fs::create_directories(root / d);
    const std::string file = (root / "XML/Receive" / kFileName).string();
    fuzz::write_file(file, {reinterpret_cast<const char*>(data) + 1, size - 1});

    FixedClock clock(LocalDateTime{{2026, 12, 20}, 21, 30, 0, 0});
    std::ostringstream shown;
    ui::ConsoleUi ui(shown, {});
    runtime::Runtime rt(clock, ui, root.string());
    rt.globals.gctipo_unidad = "M";
    rt.globals.gcsec_ejec = "000123";
    fuzz::tolerate([&] {
        zpcorreo::Xml xml(rt);
        xml.inicia("01");
        const bool structure = mode & 1;
        if (!structure) make_cursors(rt);
        rt.collections["loCollection"] = {"Control_Transmision", "Users_Opcion", "Sys_Flds",
                                          "Users_Opcion"};
        xml.msxml_loadxml(mode & 2 ? "01" : "02", file, "loCollection", structure);
        for (const char* alias : {"c_Control_Transmision", "c_Users_Opcion", "c_Sys_Flds"})
            if (runtime::Area* a = rt.area(alias))
                for (std::uint32_t r = 1; r <= a->table().record_count(); ++r)
                    for (int f = 0; f < a->column_count(); ++f)
                        fuzz::tolerate([&] { a->table().get(r, f); });
    });
    return 0;
}
