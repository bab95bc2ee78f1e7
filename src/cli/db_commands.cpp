// `zorp db info`, `zorp db dump` and `zorp db check`: looking into one table (DBF, memo file
// and structural index). File names are found without case; ".dbf" may be left out.
#include "cli/command.h"
#include "cli/row_output.h"
#include "engine/format/record.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "engine/table/table.h"
#include "engine/value/convert.h"
#include "platform/error.h"
#include "platform/text.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace zorp::cli {
namespace {

using engine::Type;
using engine::Value;
using engine::table::Table;
namespace format = engine::format;

// Prints the structure or the rows of one table, or checks it and repairs it on request. Info and
// dump open the table read-only after finishing any commit left pending in its folder; check does
// the same unless it repairs, when it takes exclusive use through a session. Errors in info and
// dump go up to the caller, while check turns them into lines of its problem list. Names and texts
// stored in the table are cp1252 and file names UTF-8, so they take different conversions on the
// way out. Each command's callback stores the returned status in the program's exit code.
std::string flags_text(const format::Field& f) {
    std::string s;
    if (f.nullable()) s += " null";
    if (f.binary() && (f.type == 'C' || f.type == 'M')) s += " binary";
    if (f.autoincrement())
        s += " autoinc(next " + std::to_string(f.autoinc_next) + ", step " +
             std::to_string(f.autoinc_step) + ")";
    return s;
}

// What a reader reads is committed data: a commit that died halfway beside the table is
// finished first (or waited for while its writer still lives), as every opening does.
void finish_pending_commits(const std::string& file) {
    // A bare name such as t.dbf has no parent folder, so the path is made absolute first: from
    // /srv, DATA/t.dbf gives the folder /srv/DATA. If that fails, the path is used as it was
    // given.
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(file, ec);
    const std::string folder = (ec ? std::filesystem::path(file) : path).parent_path().string();
    // Recovery works on the whole folder, not on this table alone, and is started only when a
    // journal is there.
    if (engine::session::journal::any_journal(folder)) engine::session::journal::recover(folder);
}

// Recovery has to come before the opening, or the table could be read with half a commit in it. So
// a command that only reads may still cause writes in the folder, although the table itself is
// opened read-only.
Table open_for_reading(const std::string& file) {
    finish_pending_commits(file);
    return Table::open(file, {engine::io::OpenMode::ReadOnly, false});
}

int run_info(const std::string& file, bool json) {
    Table t = open_for_reading(file);
    const format::DbfHeader& h = t.header();
    // Stays empty both when the table has no index and when the index cannot be read. The text
    // output tells the two apart further down; the JSON output shows an empty list for either.
    std::vector<engine::table::TagInfo> tags;
    if (t.index()) tags = t.index()->tags(t);
    char version[8];
    // A one-byte version takes four characters and the closing zero, which fits the buffer: 48
    // prints as 0x30.
    std::snprintf(version, sizeof version, "0x%02X", h.version);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", h.update_year, h.update_month, h.update_day);
    if (json) {
        // The whole object is gathered first and printed in one go, so an error on the way leaves
        // no broken JSON on the output.
        std::ostringstream o;
        o << "{\"file\": " << json_utf8(t.name()) << ", \"type\": \"" << version
          << "\", \"last_update\": \"" << date << "\", \"records\": " << t.record_count()
          << ", \"header_length\": " << h.header_length
          << ", \"record_length\": " << h.record_length << ", \"code_page\": " << int(h.code_page)
          << ", \"container\": " << (h.backlink.empty() ? "null" : json_string(h.backlink))
          << ", \"memo_block_size\": "
          << (t.memo() ? std::to_string(t.memo()->block_size()) : "null") << ", \"fields\": [";
        // The name is put in lower case, as the dump does for its keys. The binary flag is
        // reported for types C and M only, the same limit flags_text applies.
        for (std::size_t i = 0; i < h.fields.size(); ++i) {
            const format::Field& f = h.fields[i];
            o << (i ? ", " : "") << "{\"name\": " << json_string(text::lower(f.name))
              << ", \"type\": \"" << f.type << "\", \"width\": " << f.width
              << ", \"decimals\": " << f.decimals
              << ", \"nullable\": " << (f.nullable() ? "true" : "false") << ", \"binary\": "
              << (f.binary() && (f.type == 'C' || f.type == 'M') ? "true" : "false")
              << ", \"autoincrement\": " << (f.autoincrement() ? "true" : "false") << "}";
        }
        o << "], \"tags\": [";
        // Missing values are made explicit: a tag without a condition gets null, and one without a
        // collation is given as MACHINE. The text output leaves both out instead.
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const auto& g = tags[i];
            o << (i ? ", " : "") << "{\"name\": " << json_string(g.name)
              << ", \"key\": " << json_string(g.key)
              << ", \"for\": " << (g.for_clause.empty() ? "null" : json_string(g.for_clause))
              << ", \"descending\": " << (g.descending ? "true" : "false")
              << ", \"unique\": " << (g.unique ? "true" : "false")
              << ", \"candidate\": " << (g.candidate ? "true" : "false") << ", \"key_type\": \""
              << g.key_type << "\", \"key_length\": " << g.key_length
              << ", \"collation\": " << json_string(g.collation.empty() ? "MACHINE" : g.collation)
              << "}";
        }
        o << "]}\n";
        std::cout << o.str();
        return 0;
    }
    std::cout << "Table:        " << t.name() << "\n"
              << "Type:         " << version << "\n"
              << "Last update:  " << date << "\n"
              << "Records:      " << t.record_count() << "\n"
              << "Header:       " << h.header_length << " bytes, record " << h.record_length
              << " bytes\n"
              << "Code page:    " << int(h.code_page) << "\n";
    // Only a table that belongs to a database has a link to its container, so a free table gets no
    // such line.
    if (!h.backlink.empty()) std::cout << "Container:    " << text::utf8(h.backlink) << "\n";
    if (t.memo())
        std::cout << "Memo file:    " << t.memo_file()->name() << " (block size "
                  << t.memo()->block_size() << ")\n";
    std::cout << "Fields:\n";
    for (const format::Field& f : h.fields) {
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s %c %3d %2d", f.name.c_str(), f.type, f.width,
                      f.decimals);
        std::cout << line << flags_text(f) << "\n";
    }
    // An index file can exist without being readable here. Then index() is null, the heading says
    // so and the list below it is empty.
    if (t.index_file()) {
        std::cout << "Tags:" << (t.index() ? "" : " (index present; this program cannot read it)")
                  << "\n";
        for (const auto& g : tags) {
            std::cout << "  " << text::utf8(g.name) << "  key " << text::utf8(g.key) << "  ("
                      << g.key_type << " " << g.key_length << ")";
            if (!g.for_clause.empty()) std::cout << "  for " << text::utf8(g.for_clause);
            if (g.descending) std::cout << "  descending";
            if (g.candidate) std::cout << "  candidate";
            if (g.unique) std::cout << "  unique";
            if (!g.collation.empty()) std::cout << "  collation " << text::utf8(g.collation);
            std::cout << "\n";
        }
    }
    return 0;
}

// Walks the table in one of two ways: by record number from 1 up, or along a list of record
// numbers taken from a tag. Everything after the choice of the record number is the same for both.
int run_dump(const std::string& file, const std::string& order, bool deleted, bool json) {
    Table t = open_for_reading(file);
    std::vector<std::uint32_t> records;
    const bool ordered = !order.empty();
    if (ordered) {
        // Asking for an order the table cannot give is an error, not a silent fall back to
        // physical order.
        if (!t.index())
            throw Error(err::kGeneric, "table " + text::cp1252(t.name()) +
                                           " has no tags (asked for order " + text::cp1252(order) +
                                           ")");
        records = t.index()->records_in_order(t, text::cp1252(order));
    }
    // In tag order the length of the list counts, not the table's record count, because the loop
    // indexes that list.
    const std::uint32_t count =
        ordered ? static_cast<std::uint32_t>(records.size()) : t.record_count();
    std::vector<std::string> names;
    // A member's fields under their long names, as SELECT shows them.
    for (const auto& f : t.fields()) names.push_back(f.long_name.empty() ? f.name : f.long_name);
    // The names are moved into the printer, so the vector must not be used after this line.
    const RowPrinter printer(std::move(names), json);
    if (!json) std::cout << printer.header() << "\n";
    // One buffer serves all rows; every field is written again for each printed row, so nothing
    // carries over.
    std::vector<Value> values(static_cast<std::size_t>(t.field_count()));
    for (std::uint32_t i = 0; i < count; ++i) {
        // The loop counts from 0 but records are numbered from 1: without an order, i = 0 reads
        // record 1. Numbers from the tag are record numbers already and need no shift.
        const std::uint32_t recno = ordered ? records[i] : i + 1;
        const std::string image = t.read_record(recno);
        const bool is_deleted = format::is_deleted(image.data());
        // Checked before decoding, so the fields of a skipped row are never looked at.
        if (is_deleted && !deleted) continue;
        for (int f = 0; f < t.field_count(); ++f)
            values[static_cast<std::size_t>(f)] = t.decode(image.data(), f);
        std::cout << printer.row(recno, is_deleted, values) << "\n";
    }
    return 0;
}

// Collects every finding in one list and prints it at the end on standard output; messages about
// repairs and progress go to the error output. With repair the table is mended first and then
// checked through the same opening, so the list describes its state after the repair.
int run_check(const std::string& file, bool repair) {
    std::vector<std::string> problems;
    try {
        // Repairing rewrites every tag: only with exclusive use, so no other program reads a
        // tag halfway rebuilt or adds a key to it meanwhile (108 when the table is in use).
        std::optional<engine::session::Session> session;
        // Exactly one of the two gets filled. Both are declared outside the branch because the
        // table used for the check below lives inside one of them.
        std::optional<Table> read;
        if (repair) {
            session.emplace();
            engine::session::UseOptions o;
            o.mode = engine::session::OpenMode::Exclusive;
            Table& t = session->use(file, o).table();
            // An empty answer means the memo header needed no mending, and nothing is printed.
            if (const std::string mended = t.mend_memo_header(); !mended.empty())
                std::cerr << text::utf8(mended) << "\n";
            // An index that cannot be read is not rebuilt; it is reported as a problem below
            // instead.
            if (t.index()) {
                t.index()->rebuild(t);
                t.flush();
                std::cerr << "tags of " << t.name() << " rebuilt\n";
            }
        } else {
            read.emplace(open_for_reading(file));
        }
        // Only a reference: the table belongs to the session's current work area after a repair,
        // otherwise to the local opening.
        Table& t = repair ? session->current()->table() : *read;
        if (t.index_file() && !t.index())
            problems.push_back(text::cp1252(t.name()) +
                               ": its tags cannot be checked by this program");
        // Progress on a terminal, for tables large enough to take a while.
        engine::table::Table::Progress progress;
        // Descriptor 2 is the error output. When it is not a terminal, or the table has fewer than
        // 200000 records, the function stays empty and no progress is shown.
        if (::isatty(2) && t.record_count() >= 200000)
            progress = [](std::uint32_t done, std::uint32_t total) {
                // The carriage return makes each count overwrite the one before; only the last,
                // when done equals total, ends the line.
                std::cerr << "\rchecking records: " << done << " of " << total
                          << (done == total ? "\n" : "") << std::flush;
            };
        for (std::string& p : t.check(progress)) problems.push_back(std::move(p));
    } catch (const Unwind&) {
        // Passed on before the handler below can take it for a finding about the table.
        throw;
    } catch (const Error& e) {
        // A failure to open or read counts as one more finding, so a table in use gives a problem
        // line and status 1 like damage does. Findings gathered before the error are kept.
        problems.push_back(e.message());
    }
    for (const std::string& p : problems) std::cout << text::utf8(p) << "\n";
    return problems.empty() ? 0 : 1;
}

void register_db(CLI::App& app, int& exit_code) {
    CLI::App& db = group(app, "db", "Look into and work on database tables");

    auto* info = db.add_subcommand("info", "Show a table's structure, record count and tags");
    // The callbacks run after this function has returned, when the command line is parsed. The
    // option values are therefore shared objects that each callback holds by copy; plain locals
    // would be gone. The exit code is captured by reference and must outlive the application's
    // parsing.
    auto info_file = std::make_shared<std::string>();
    auto info_json = std::make_shared<bool>(false);
    info->add_option("FILE", *info_file, "the table (.dbf; found without case)")->required();
    info->add_flag("--json", *info_json, "print one JSON object");
    info->callback(
        [&exit_code, info_file, info_json] { exit_code = run_info(*info_file, *info_json); });

    auto* dump = db.add_subcommand("dump", "Print a table's rows, in physical or tag order");
    auto dump_file = std::make_shared<std::string>();
    auto dump_order = std::make_shared<std::string>();
    auto dump_deleted = std::make_shared<bool>(false);
    auto dump_json = std::make_shared<bool>(false);
    dump->add_option("FILE", *dump_file, "the table (.dbf; found without case)")->required();
    dump->add_option("--order", *dump_order, "list the rows in the order of this tag");
    dump->add_flag("--deleted", *dump_deleted,
                   "include deleted rows, marked (\"_deleted\": true in JSON)");
    dump->add_flag(
        "--json", *dump_json,
        "one JSON object per row: field names in lower case (a member's long names), dates "
        "yyyy-mm-dd, an empty date \"\", null as null");
    dump->callback([&exit_code, dump_file, dump_order, dump_deleted, dump_json] {
        exit_code = run_dump(*dump_file, *dump_order, *dump_deleted, *dump_json);
    });

    auto* check = db.add_subcommand(
        "check", "Verify a table's header, memos and tags; exit status 1 on problems");
    auto check_file = std::make_shared<std::string>();
    auto check_repair = std::make_shared<bool>(false);
    check->add_option("FILE", *check_file, "the table (.dbf; found without case)")->required();
    check->add_flag("--repair", *check_repair,
                    "mend the memo header and rebuild the tags (opens the table exclusively)");
    check->callback([&exit_code, check_file, check_repair] {
        exit_code = run_check(*check_file, *check_repair);
    });
}

}  // namespace

// Defines a static object whose constructor adds the function to the list of registrars while the
// program starts, which is why no other code has to name it.
ZORP_CLI_COMMANDS(register_db);

}  // namespace zorp::cli
