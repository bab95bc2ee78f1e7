// Benchmark of the full index regeneration (regeneratedata "1" with the full rebuild) over the
// large reference installation (tools/refinst), against SQLite building the same indexes over
// the same rows, in the same run. The installation is first brought to the new version's
// structures by the schema maintenance (zorpmnt, not timed), as the update does before it
// regenerates; each round then starts from a fresh copy of it (not timed). The peer holds every
// table's rows (each field's stored bytes as a blob, so keys compare byte for byte as ours do) and
// gets one index per tag our rebuild made, on the fields its key expression names, in the order it
// names them; its round drops them and creates them again, each CREATE INDEX committed durably,
// with our cache budget. Both sides' results are checked: every table's tags against its records
// (our check), every index's size against its table's (SQLite), and the number of indexes against
// the number of tags. Usage: bench_regen [--rounds R] [--dir FOLDER] [--keep] [--installation MADE]
// (--installation: a large installation made and maintained before, such as the pristine copy
// a run with --keep leaves, used instead of making one.)
#include "common/bench_fair.h"
#include "engine/dbc/database.h"
#include "engine/table/index_structural.h"
#include "engine/table/table.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zprutina/zorp_rutina.h"
#include "libs/zprutina/zorpmnt.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace zorp;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::cerr << "failed (" << status << "): " << command << "\n";
    return status;
}

void sq(int rc, sqlite3* db, const std::string& what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::cerr << "sqlite: " << what << ": " << sqlite3_errmsg(db) << "\n";
        std::exit(1);
    }
}

// Runs the schema maintenance, or the full regeneration, over the installation; the number of
// error reports it showed.
std::size_t run_rutina(const std::string& installation, bool maintain) {
    FixedClock clock(LocalDateTime{{2026, 12, 21}, 8, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    ui.allow_ok_messages();
    runtime::Runtime rt(clock, ui, installation);
    zprutina::ZorpRutina rutina(rt);
    zpcorreo::CorreoUE correoue(rt);
    rt.oZorpRutina = &rutina;
    rt.oCorreoUE = &correoue;
    correoue.load_configuration();
    rutina.admin_password = [] { return std::string("inicial"); };
    rutina.opendbc("1");
    if (maintain)
        rutina.zorpmnt("1", "1");
    else
        rutina.regeneratedata("1", "1");
    rutina.closetable();
    rt.close_database();
    return ui.messages().size() - 1;  // the closing message
}

// One table as the peer holds it: its fields, and per tag the fields its key names.
struct PeerTable {
    std::string file;                           // our DBF
    std::vector<engine::format::Field> fields;  // stored ones (memos left out)
    std::vector<std::vector<int>> indexes;      // positions in `fields`
    std::uint32_t rows = 0;
};

// The fields a key expression names, in the order it first names them: identifiers matched
// without case against the long and the stored names (function names match none).
std::vector<int> named_fields(const std::string& key,
                              const std::vector<engine::format::Field>& fields) {
    std::vector<int> out;
    for (std::size_t i = 0; i < key.size();) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (!std::isalpha(c) && c != '_') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < key.size() &&
               (std::isalnum(static_cast<unsigned char>(key[j])) || key[j] == '_'))
            ++j;
        std::string word = key.substr(i, j - i);
        const auto dot = word.find('.');
        if (dot != std::string::npos) word = word.substr(dot + 1);
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (text::iequal(fields[f].name, word) || text::iequal(fields[f].long_name, word)) {
                if (std::find(out.begin(), out.end(), static_cast<int>(f)) == out.end())
                    out.push_back(static_cast<int>(f));
                break;
            }
        i = j;
    }
    return out;
}

// After our rebuild: every member table with tags, checked against its records, and the
// number of tags in all.
std::vector<PeerTable> tables_with_tags(const std::string& dbc, std::size_t& tags) {
    engine::dbc::Database db = engine::dbc::Database::open(dbc);
    std::vector<PeerTable> out;
    tags = 0;
    for (const engine::dbc::MemberTable& m : db.tables()) {
        PeerTable p;
        p.file = db.table_file(m);
        engine::table::Table t =
            engine::table::Table::open(p.file, {engine::io::OpenMode::ReadOnly});
        const auto problems = t.check();
        if (!problems.empty()) {
            std::cerr << "after our rebuild, " << problems.front() << "\n";
            std::exit(1);
        }
        const std::vector<engine::dbc::FieldMeta> longs = db.fields(m.name);
        for (std::size_t f = 0; f < t.fields().size(); ++f) {
            engine::format::Field field = t.fields()[f];
            if (field.is_memo()) continue;
            if (f < longs.size()) field.long_name = longs[f].name;
            p.fields.push_back(field);
        }
        const auto all = engine::table::list_tags(t);
        tags += all.size();
        for (const engine::table::TagInfo& tag : all) {
            std::vector<int> named = named_fields(tag.key, p.fields);
            if (named.empty()) {
                std::cerr << "tag " << tag.name << " of " << m.name
                          << " names no field: " << tag.key << "\n";
                std::exit(1);
            }
            p.indexes.push_back(std::move(named));
        }
        p.rows = t.record_count();
        if (!p.indexes.empty()) out.push_back(std::move(p));
    }
    return out;
}

std::string column(int f) {
    return "c" + std::to_string(f);
}

void load_peer(sqlite3* db, const std::vector<PeerTable>& tables) {
    sq(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (std::size_t n = 0; n < tables.size(); ++n) {
        const PeerTable& p = tables[n];
        std::string create = "CREATE TABLE t" + std::to_string(n) + "(",
                    insert = "INSERT INTO t" + std::to_string(n) + " VALUES(";
        for (std::size_t f = 0; f < p.fields.size(); ++f) {
            create += (f ? ", " : "") + column(static_cast<int>(f)) + " BLOB";
            insert += f ? ", ?" : "?";
        }
        sq(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), db, create);
        sqlite3_stmt* ins = nullptr;
        sq(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &ins, nullptr), db, insert);
        engine::table::Table t =
            engine::table::Table::open(p.file, {engine::io::OpenMode::ReadOnly});
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            const char* record = t.record(r);
            for (std::size_t f = 0; f < p.fields.size(); ++f)
                sqlite3_bind_blob(ins, static_cast<int>(f) + 1, record + p.fields[f].offset,
                                  p.fields[f].width, SQLITE_STATIC);
            sq(sqlite3_step(ins), db, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
    }
    sq(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

// The peer's round: every index dropped (not timed), then created again; returns the time.
double peer_round(sqlite3* db, const std::vector<PeerTable>& tables) {
    for (std::size_t n = 0; n < tables.size(); ++n)
        for (std::size_t i = 0; i < tables[n].indexes.size(); ++i)
            sq(sqlite3_exec(
                   db,
                   ("DROP INDEX IF EXISTS i" + std::to_string(n) + "_" + std::to_string(i)).c_str(),
                   nullptr, nullptr, nullptr),
               db, "drop index");
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t n = 0; n < tables.size(); ++n)
        for (std::size_t i = 0; i < tables[n].indexes.size(); ++i) {
            std::string ddl = "CREATE INDEX i" + std::to_string(n) + "_" + std::to_string(i) +
                              " ON t" + std::to_string(n) + "(";
            for (std::size_t k = 0; k < tables[n].indexes[i].size(); ++k)
                ddl += (k ? ", " : "") + column(tables[n].indexes[i][k]);
            sq(sqlite3_exec(db, (ddl + ")").c_str(), nullptr, nullptr, nullptr), db, ddl);
        }
    return seconds_since(t0);
}

// Each of the peer's indexes holds one entry per row of its table.
void check_peer(sqlite3* db, const std::vector<PeerTable>& tables, std::size_t tags) {
    std::size_t indexes = 0;
    for (std::size_t n = 0; n < tables.size(); ++n)
        for (std::size_t i = 0; i < tables[n].indexes.size(); ++i, ++indexes) {
            const std::string q = "SELECT count(*) FROM t" + std::to_string(n) + " INDEXED BY i" +
                                  std::to_string(n) + "_" + std::to_string(i) + " WHERE " +
                                  column(tables[n].indexes[i][0]) + " IS NOT NULL";
            sqlite3_stmt* s = nullptr;
            sq(sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr), db, q);
            sq(sqlite3_step(s), db, q);
            const auto count = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
            sqlite3_finalize(s);
            if (count != tables[n].rows) {
                std::cerr << "sqlite index " << n << "_" << i << " holds " << count << " of "
                          << tables[n].rows << " rows\n";
                std::exit(1);
            }
        }
    if (indexes != tags) {
        std::cerr << "sqlite has " << indexes << " indexes for our " << tags << " tags\n";
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string parent;
    bool keep = false;
    std::string made_before;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--installation" && i + 1 < argc) {
            made_before = argv[++i];
        } else {
            std::cout << "usage: bench_regen [--rounds R] [--dir FOLDER] [--keep] "
                         "[--installation MADE]\n"
                         "The full index regeneration over the large reference installation,\n"
                         "R rounds (default 3) from fresh copies, against SQLite creating the\n"
                         "same indexes over the same rows; min and median, ratio ours / SQLite.\n"
                         "Works in a new folder under FOLDER (default the temporary folder).\n";
            return a == "--help" ? 0 : 2;
        }
    }
    bench::ScratchDir scratch("zorp_bench_regen", parent);
    if (keep) scratch.keep();
    const std::string pristine = made_before.empty() ? scratch.str() + "/pristine" : made_before;
    refinst::Options options;
    options.size = refinst::Size::Large;
    if (made_before.empty()) {
        const auto made_at = std::chrono::steady_clock::now();
        const refinst::Installation made = refinst::make_installation(pristine, options);
        std::cout << "large reference installation: " << made.rows << " rows in "
                  << made.tables.size() << " tables, made in " << seconds_since(made_at) << " s"
                  << std::endl;
        if (const std::size_t errors = run_rutina(pristine, true)) {
            std::cerr << "the schema maintenance reported " << errors << " errors\n";
            return 1;
        }
    }
    const std::string database = path::concat(pristine, "Data/ZORP.DBC");
    bench::print_cache_note();

    const std::string work = scratch.str() + "/work";
    sqlite3* db = nullptr;
    std::vector<PeerTable> peer;
    std::size_t tags = 0;
    std::vector<double> ours, ours_cpu, theirs, ratio;
    for (int r = 0; r < rounds; ++r) {
        if (shell("rm -rf '" + work + "' && cp -r '" + pristine + "' '" + work + "' && sync") != 0)
            return 1;
        const double cpu0 = bench::cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t errors = run_rutina(work, false);
        ours.push_back(seconds_since(t0));
        ours_cpu.push_back(bench::cpu_seconds() - cpu0);
        if (errors) {
            std::cerr << "the regeneration reported " << errors << " errors\n";
            return 1;
        }
        const std::string dbc = work + database.substr(pristine.size());
        if (r == 0) {
            peer = tables_with_tags(dbc, tags);
            std::size_t rows = 0;
            for (const PeerTable& p : peer) rows += p.rows;
            std::cout << "our rebuild: " << tags << " tags on " << peer.size() << " tables ("
                      << rows << " rows), each checked against its records\n";
            sq(sqlite3_open((scratch.str() + "/peer.sqlite").c_str(), &db), db, "open");
            sq(sqlite3_exec(db, bench::peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db,
               "cache");
            load_peer(db, peer);
        }
        shell("sync");
        theirs.push_back(peer_round(db, peer));
        ratio.push_back(ours.back() / theirs.back());
        if (r == 0) check_peer(db, peer, tags);
        std::printf("round %d: ours %.3f s (cpu %.3f s), sqlite %.3f s\n", r + 1, ours.back(),
                    ours_cpu.back(), theirs.back());
    }
    sqlite3_close(db);
    std::printf("full regeneration, %d rounds\n", rounds);
    bench::print_row("ours", ours, "s");
    bench::print_row("ours cpu", ours_cpu, "s (user + system)");
    bench::print_row("sqlite", theirs, "s");
    bench::print_row("ratio", ratio, "(target <= 0.6)");
    return 0;
}
