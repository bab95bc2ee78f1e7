// zorp xml read: reads an interchange file as the XML engine's reader does and prints the
// received cursors and the registry rows the file registered.
#include "cli/command.h"
#include "cli/row_output.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/console.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

namespace zorp::cli {
namespace {

using engine::Value;

// Prints the records that are not deleted and that `keep` accepts. Record numbers start at 1,
// while columns are counted from 0. The deleted test comes first, so `keep` is not called for a
// deleted record.
void print_rows(runtime::Area& a, bool json, const std::function<bool(std::uint32_t)>& keep) {
    std::vector<std::string> names;
    for (int f = 0; f < a.column_count(); ++f) names.push_back(a.column_name(f));
    const RowPrinter printer(std::move(names), json);
    if (!json) std::cout << "# " << text::utf8(a.alias) << "\n" << printer.header() << "\n";
    // Built once, as it is the same for each row. RowPrinter adds it to JSON objects only; in the
    // text form the "#" line above the header names the cursor instead.
    const std::string cursor = ", \"_cursor\": " + json_string(a.alias);
    // One buffer serves all rows: each slot is overwritten before the row is printed.
    std::vector<Value> values(static_cast<std::size_t>(a.column_count()));
    for (std::uint32_t r = 1; r <= a.table().record_count(); ++r) {
        if (a.table().is_deleted(r) || !keep(r)) continue;
        for (int f = 0; f < a.column_count(); ++f)
            values[static_cast<std::size_t>(f)] = a.table().get(r, f);
        std::cout << printer.row(r, false, values, cursor) << "\n";
    }
}

// An empty string means that the option was not given: run_read then leaves the runtime's unit
// values alone, or picks the layout itself.
struct ReadOptions {
    std::string file, root, tables, layout, unit_type, unit;
    bool structure = false, json = false;
    std::optional<double> lock_timeout;  // seconds; unset: the session's default wait
};

// Sets up a runtime on the installation folder, opens the listed tables, loads the file and prints
// what arrived. The order matters: the lock wait and the table list must be in place before the
// tables are opened and the file is loaded. Failures are thrown, and since the callback does not
// catch them they reach run_guarded; the only status returned here is 0.
int run_read(const ReadOptions& o) {
    if (!path::is_dir(o.root))
        throw Error(err::kFileNotFound, "installation folder " + o.root + " does not exist");
    if (!path::is_file(o.file))
        throw Error(err::kFileNotFound, "file " + o.file + " does not exist");
    RealClock clock;
    ui::ConsoleOptions co;
    co.clock = nullptr;
    // The runtime's console is built on std::cerr, which leaves std::cout to the rows, so that
    // output can be piped.
    ui::ConsoleUi ui(std::cerr, co);
    runtime::Runtime rt(clock, ui, path::resolve(o.root));
    if (!o.unit_type.empty()) rt.globals.gctipo_unidad = o.unit_type;
    if (!o.unit.empty()) rt.globals.gcsec_ejec = o.unit;
    if (o.lock_timeout) {
        // Written as !(x >= 0) so that NaN, which fails every comparison, is refused too. The
        // upper bound also keeps the conversion to whole milliseconds in range. Adding 0.5 rounds
        // to the nearest one: 0.0006 seconds is 0.6 ms, and 1.1 is cut to 1.
        if (!(*o.lock_timeout >= 0) || *o.lock_timeout > 86400.0)
            throw Error(err::kGeneric, "--lock-timeout takes seconds from 0 to 86400");
        rt.session().settings().reprocess = engine::io::LockWait::timed(
            std::chrono::milliseconds(static_cast<long long>(*o.lock_timeout * 1000.0 + 0.5)));
    }
    zpcorreo::Xml xml(rt);
    xml.inicia("01");

    runtime::NameList list;
    // Cuts one name off the front at a time. "a, ,b" gives "a" and "b": names are trimmed and
    // blank ones skipped. Without a comma left, `rest` becomes empty and the loop ends after this
    // name.
    for (std::string_view rest = o.tables; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view t = text::trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (t.empty()) continue;
        // The name becomes part of a file name below, so anything but a plain name stops the run
        // before a table is opened.
        if (!path::is_plain_name(t))
            throw Error(err::kGeneric, "table name " + std::string(t) + " is not a plain name");
        list.emplace_back(t);
    }
    // Stored under the same name that msxml_loadxml is given below.
    rt.collections["loCollection"] = list;

    // The tables of the installation's database give a data file's column types. Only the
    // registry is opened for writing: nothing else of the installation is changed.
    if (!o.structure) {
        engine::dbc::Database* db = xml.open_dbc();
        const std::string data = path::join(rt.current_folder, "Data");
        for (const std::string& t : list) {
            // Also covers a name listed twice: the second time the table is already open.
            if (rt.is_open(t)) continue;
            const bool registry = text::iequal(t, "Control_Transmision");
            if (db) {
                // A member of the database is opened through it; only when there is no database,
                // or it lacks the table, is a loose .dbf looked for in the Data folder.
                if (const auto member = db->table(t)) {
                    xml.open_member(t, *member, !registry);
                    continue;
                }
            }
            const auto dbf = path::find(data, t + ".dbf");
            if (!dbf) {
                // A missing table is not fatal: the note goes to std::cerr and the other tables
                // are still read.
                std::cerr << "zorp: table " << text::utf8(t) << " is not in the database of "
                          << o.root << "; its rows are not read\n";
                continue;
            }
            engine::session::UseOptions oo;
            oo.alias = t;
            oo.mode = engine::session::OpenMode::Shared;
            oo.read_only = !registry;
            rt.open(*dbf, oo);
        }
    }
    std::string layout = o.layout;
    if (layout.empty()) {
        const std::string key = zpcorreo::file_key(path::file_name(o.file));
        // "01" is chosen only for a data file whose name yields a key with the element layout. A
        // structure file, or a name that yields no key, gets "02".
        layout = !o.structure && !key.empty() &&
                         zpcorreo::layout_of_name(key.substr(0, 40)) == zpcorreo::Layout::Element
                     ? "01"
                     : "02";
    }
    xml.msxml_loadxml(layout, path::resolve(o.file), "loCollection", o.structure);

    std::vector<const runtime::Area*> printed;  // a table named twice has one cursor
    for (const std::string& t : list) {
        // The received rows are looked up in an area named "c_" and the table name. A table
        // without such an area is passed over.
        runtime::Area* c = rt.area("c_" + t);
        if (!c || std::find(printed.begin(), printed.end(), c) != printed.end()) continue;
        printed.push_back(c);
        print_rows(*c, o.json, [](std::uint32_t) { return true; });
    }
    if (runtime::Area* reg = rt.area("Control_Transmision"); reg && !o.structure) {
        const std::string key = zpcorreo::file_key(path::resolve(o.file));
        const int f = reg->column("arc_envio");
        if (f >= 0 && !key.empty())
            print_rows(*reg, o.json, [&](std::uint32_t r) {
                // The stored name is compared without its trailing blanks and without regard to
                // case. Nothing but the name is tested, so rows an earlier run left under the same
                // name are printed as well.
                return text::iequal(text::rtrim(reg->table().get(r, f).text()), key);
            });
        // Outside the test above, so the registry is flushed even when no row could be looked up.
        reg->table().flush();
    }
    return 0;
}

void register_xml(CLI::App& app, int& exit_code) {
    CLI::App& xml = group(app, "xml", "interchange XML files");
    // The options below are bound to fields of this object and filled during parsing, after this
    // function has returned; the callback's copy of the pointer keeps it alive.
    auto o = std::make_shared<ReadOptions>();
    CLI::App* read = xml.add_subcommand(
        "read",
        "read an interchange file into received cursors (as the engine's reader does) and print "
        "them, with the registry rows the file registered in Control_Transmision");
    read->add_option("FILE", o->file, "the interchange XML file")->required();
    read->add_option("--root", o->root,
                     "the installation folder (its Data folder holds the tables)")
        ->required();
    read->add_option("--tables", o->tables, "comma-separated table list, in reading order")
        ->required();
    read->add_option("--layout", o->layout,
                     "01 element layout, 02 attribute layout (default: from the file name's "
                     "reading code; 02 for structure files)")
        ->check(CLI::IsMember({"01", "02"}));
    read->add_flag("--structure", o->structure,
                   "a structure file: cursors from its descriptions, nothing registered");
    read->add_flag("--json", o->json, "one JSON object per row, with a \"_cursor\" member");
    read->add_option("--unit-type", o->unit_type,
                     "the installation's unit type letter (gctipo_unidad)");
    read->add_option("--unit", o->unit, "the installation's unit, six digits (gcsec_ejec)");
    read->add_option("--lock-timeout", o->lock_timeout,
                     "seconds a refused lock of the registry is tried again before the file is "
                     "left unregistered with error 108 (default 5)");
    read->callback([&exit_code, o] { exit_code = run_read(*o); });
}

ZORP_CLI_COMMANDS(register_xml);

}  // namespace
}  // namespace zorp::cli
