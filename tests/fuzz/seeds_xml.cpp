// Seeds of the interchange targets (transmission and structure files written by the library's
// own writer from cursors of every column type, in both layouts) and of the zip target
// (archives built by the zip library).
#include "fuzz_seeds.h"
#include "fuzz_support.h"
#include "xml_cursors.h"

#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/xml.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "ui/console.h"
#include "zip/zip_archive.h"

#include <filesystem>
#include <sstream>

namespace zorp::fuzz {
namespace {

namespace fs = std::filesystem;
using engine::Date;
using engine::DateTime;
using engine::Value;

// Writes the same two cursors through the library's own writer in each layout, as data and as
// structure, and returns each file with a mode byte in front. The runtime and cursors must be set
// up before rows are added, and the rows before the writer runs. A combination that the writer
// refuses, or that leaves no file, is dropped, so the result may hold fewer than four seeds.
std::vector<std::string> xml_files() {
    const fs::path root = scratch();
    for (const char* d : {"XML/Send", "XML/Receive", "Correo", "SYS", "Data"})
        fs::create_directories(root / d);
    FixedClock clock(LocalDateTime{{2026, 12, 20}, 21, 30, 0, 0});
    std::ostringstream shown;
    ui::ConsoleUi ui(shown, {});
    runtime::Runtime rt(clock, ui, root.string());
    rt.globals.gctipo_unidad = "M";
    rt.globals.gcsec_ejec = "000123";
    zpcorreo::Xml xml(rt);
    xml.inicia("01");
    make_interchange_cursors(rt);
    // Names are listed here without the c_ prefix, but add() fills the c_ aliases. It dereferences
    // the area it looks up without a null test, so those cursors must exist before its first call.
    rt.lists.oCollectionTable = {"Users_Opcion", "Sys_Flds"};
    xml.crea_cursor_exit("");
    // Values go in by position, so their order must follow the columns in
    // make_interchange_cursors. Columns without a value keep what blank_record() put there. The
    // area is then moved to the new record.
    auto add = [&](const char* alias, const std::vector<Value>& values) {
        runtime::Area& a = *rt.area(alias);
        std::string image = a.table().blank_record();
        for (std::size_t i = 0; i < values.size(); ++i)
            a.table().put(image.data(), static_cast<int>(i), values[i]);
        a.go(a.table().append_record(image.data()));
    };
    const Value day = Value::date(Date{jdn_from_civil(2026, 3, 9)});
    // The quotes, ampersand and angle brackets are characters XML must escape, so the seed carries
    // escaped text.
    add("c_Users_Opcion",
        {Value::character("005000"), Value::character("5"), Value::character("a & b <\"x\">"),
         Value::numeric(12.5, 8, 2), Value::logical(true)});
    // A row of empty strings, zero and false, to show how blank values are written.
    add("c_Users_Opcion", {Value::character(""), Value::character("6"), Value::character(""),
                           Value::numeric(0, 8, 2), Value::logical(false)});
    // One value for each of the nine columns. The time is in milliseconds since midnight: 11045000
    // is 03:04:05. The memo adds a line break and a tab to the markup characters.
    add("c_Sys_Flds", {Value::character("A<&\">B"), Value::numeric(-12.345, 10, 3), day,
                       Value::datetime(DateTime{jdn_from_civil(2026, 1, 2), 11045000}),
                       Value::logical(true), Value::integer(-42), Value::dbl(2.5),
                       Value::currency_units(-123456789), Value::memo("line1\r\n\tline2 & <x>")});
    std::vector<std::string> out;
    int n = 0;
    for (const char* layout : {"02", "01"})
        for (bool structure : {false, true}) {
            // The counter rises before the writer is called, so every combination gets its own
            // file name even when an earlier one was refused.
            rt.work.WCFileTrn = "FTDMA00500001123456789012345678900123" + std::to_string(++n) + "M";
            if (xml.msxml_toxml(layout, "", 0, structure)) continue;  // refused: reported
            const fs::path file =
                root / (structure ? "SYS" : "XML/Send") / (rt.work.WCFileTrn + ".XML");
            if (!fs::exists(file)) continue;
            // Bit 0 marks a structure file and bit 1 layout 01, as the read target decodes them:
            // data in layout 02 gives 0, structure in layout 01 gives 3.
            const char mode = static_cast<char>((structure ? 1 : 0) | (layout[1] == '1' ? 2 : 0));
            out.push_back(std::string(1, mode) + slurp(file.string()));
        }
    return out;
}

const RegisterSeeds xml_seeds("xml_read", xml_files);
// The stream target reads its first byte as the segment size: the same files fit it.
const RegisterSeeds stream_seeds("xml_stream", xml_files);

const RegisterSeeds zip_seeds("zip", [] {
    std::vector<std::string> out;
    // The binary entry needs its explicit length, because it starts with a zero byte and would
    // otherwise become an empty string. The 10 counts nine written bytes and the literal's closing
    // zero.
    const std::pair<const char*, std::string> files[] = {
        {"LEAME.txt", "Instalacion de prueba\r\n"},
        {"config.ini", std::string(300, 'z') + "\n[zorp]\nruta=C:\\ZORP\n"},
        {"binary.dat", std::string("\0\x01\x02\xFF PK\x03\x04", 10)}};
    for (const auto& [name, bytes] : files) {
        const std::string file = scratch_path(name);
        write_file(file, bytes);
        const std::string zip = scratch_path(std::string(name) + ".zip");
        zip::create_zip(file, zip);
        out.push_back(slurp(zip));
    }
    return out;
});

}  // namespace
}  // namespace zorp::fuzz
