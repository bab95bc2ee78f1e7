// bench_index: compound-index tags against SQLite indexes on 1,000,000 rows of a 12-column
// record (fixed-width codes, two N(14,2), a date), in the same run:
//   - building a tag on a 3-field concatenated key, code7+code2+DTOS(day), against SQLite's
//     CREATE INDEX on (code7, code2, day), and against the floor of extracting the same keys
//     from the records and sorting them with std::sort;
//   - 100,000 seeks by key against indexed point queries inside one read transaction;
//   - with two more tags (three in all), checking the table and its tags (`zorp db check`'s
//     Table::check) against PRAGMA integrity_check, each in a process of its own, with their
//     peak memory.
// Prints each time and the ratios ours / SQLite's and ours / floor.
//
//   bench_index [--rows N] [--seeks N] [--repeat R] [--dir FOLDER]
#include "common/bench_fair.h"
#include "common/bench_rows.h"
#include "engine/format/record.h"
#include "engine/table/index_order.h"
#include "engine/table/index_structural.h"
#include "engine/table/table.h"
#include "engine/value/convert.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::bench;

namespace {

// 5 + 4 + 8 = 17 characters. Row 1 gives U0001, 0001 and 20010202, so its key is
// U0001000120010202. sort_floor and the seek keys in main put the same bytes together by hand and
// must change with this expression.
const char* kKey = "code7+code2+DTOS(day)";

// Rows are numbered from 1, so row i becomes record i, the number main later compares with
// SQLite's rowid. One image serves all rows because put_row overwrites all twelve fields.
void fill_ours(const std::string& path, std::uint32_t rows) {
    table::Table t = table::Table::create(path, kFields);
    std::string image = t.blank_record();
    Row r;
    Value text;
    for (std::uint32_t i = 1; i <= rows; ++i) {
        make_row(i, r);
        put_row(t, image.data(), r, text);
        t.append_record(image.data());
    }
    t.close();
}

// Inserts the rows in the same order as fill_ours, so rowid i holds row i. The single transaction
// keeps SQLite from committing, and syncing, after every insert.
void fill_sqlite(sqlite3* db, std::uint32_t rows) {
    check(sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr), db, "create");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr), db, "prepare");
    Row r;
    for (std::uint32_t i = 1; i <= rows; ++i) {
        make_row(i, r);
        insert_row(db, ins, r);
    }
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

// The floor: the same keys taken from the records by hand and sorted with std::sort.
double sort_floor(const std::string& path, std::uint64_t& checksum) {
    // Started before the opening, so the floor includes reading the records as well as sorting.
    auto start = Clock::now();
    table::Table t = table::Table::open(path, {io::OpenMode::ReadOnly});
    const auto& f = t.fields();
    // Positions in kFields: code7 is 6, code2 is 1, day is 11. Reordering that list breaks these
    // silently.
    const format::Field &code7 = f[6], &code2 = f[1], &day = f[11];
    const std::uint32_t n = t.record_count();
    constexpr std::size_t kLen = 17;
    std::string keys(std::size_t{n} * kLen, ' ');
    for (std::uint32_t recno = 1; recno <= n; ++recno) {
        const char* rec = t.record(recno);
        // Record numbers start at 1 and key slots at 0: record 3 has its key at byte 34.
        char* k = keys.data() + std::size_t{recno - 1} * kLen;
        std::memcpy(k, rec + code7.offset, 5);
        std::memcpy(k + 5, rec + code2.offset, 4);
        std::memcpy(k + 9, rec + day.offset, 8);  // a D field holds DTOS's text
    }
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    const char* base = keys.data();
    // Sorts 4-byte row positions and leaves the 17-byte keys where they are. Equal keys fall back
    // to the lower position, so the resulting order is fully determined.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        int c = std::memcmp(base + a * kLen, base + b * kLen, kLen);
        return c != 0 ? c < 0 : a < b;
    });
    // Hands a value that depends on the sorted order to the caller, so the sort has a used result.
    // front and back need at least one record.
    checksum = order.front() + order.back();
    return seconds_since(start);
}

// One side's check, as a program of its own (bench_index --check-step ours|sqlite FILE).
int check_step(const std::string& side, const std::string& path) {
    const auto start = Clock::now();
    // Any side other than "ours" runs SQLite's check.
    if (side == "ours") {
        table::Table t = table::Table::open(path, {io::OpenMode::ReadOnly});
        const auto problems = t.check();
        if (!problems.empty()) {
            std::fprintf(stderr, "our check found problems: %s\n", problems.front().c_str());
            return 1;
        }
    } else {
        sqlite3* c = nullptr;
        check(sqlite3_open(path.c_str(), &c), c, "open");
        check(sqlite3_exec(c, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), c, "cache");
        sqlite3_stmt* q = nullptr;
        check(sqlite3_prepare_v2(c, "PRAGMA integrity_check", -1, &q, nullptr), c, "prepare");
        // integrity_check returns the single row "ok", or rows describing problems, so the first
        // row is enough to decide.
        check(sqlite3_step(q), c, "integrity_check");
        // Copied into a string because SQLite's text pointer is no longer valid once the statement
        // is finalized.
        const std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
        sqlite3_close(c);
        if (verdict != "ok") {
            std::fprintf(stderr, "sqlite's check found problems: %s\n", verdict.c_str());
            return 1;
        }
    }
    // Both branches have let go of their file by now, so the time covers opening, checking and
    // closing. A failed check returns earlier and reports no time.
    report_step(seconds_since(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The child mode that the check rounds at the end of main start. It is handled before the
    // options and the scratch folder, so a child only opens the file it was given.
    if (argc == 4 && std::string(argv[1]) == "--check-step") try {
            return check_step(argv[2], argv[3]);
        } catch (const zorp::Error& e) {
            std::fprintf(stderr, "error %d: %s\n", e.number(), e.message().c_str());
            return 1;
        }
    std::uint32_t rows = 1000000, seeks = 100000;
    int repeat = 3;
    fs::path parent;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--seeks" && i + 1 < argc)
            seeks = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else {
            std::cout
                << "bench_index [--rows N] [--seeks N] [--dir FOLDER]\n"
                   "Builds a tag on code7+code2+DTOS(day) over N rows (default 1000000) and runs\n"
                   "random seeks (default 100000), in our engine and in SQLite (CREATE INDEX,\n"
                   "point queries in one read transaction), with the sort floor of the same keys.\n"
                   "Works in a new folder under FOLDER (default the temporary folder), removed\n"
                   "after. SQLite's page cache is given the budget of ours (printed). The seeks\n"
                   "run twice from a fresh opening: cold, then warm. Then, with two more tags,\n"
                   "the table's check against PRAGMA integrity_check, R runs each (default 3),\n"
                   "min and median of the times and peak memory.\n";
            // The same text answers a request for help (exit 0) and an unknown option or one
            // lacking its value (exit 2).
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    const ScratchDir scratch("zorp_bench_index", parent);
    const fs::path dir = scratch.path();
    const std::string dbf = (dir / "bench.dbf").string();
    const std::string sq = (dir / "bench.sqlite").string();
    std::cerr << "filling " << rows << " rows in " << dir << " ...\n";
    fill_ours(dbf, rows);
    sqlite3* db = nullptr;
    check(sqlite3_open(sq.c_str(), &db), db, "open");
    check(sqlite3_exec(db, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db, "cache");
    fill_sqlite(db, rows);

    // --- Build ---
    std::cerr << "building ...\n";
    std::uint64_t checksum = 0;
    double floor = sort_floor(dbf, checksum);
    auto start = Clock::now();
    {
        // The block ends the table's life before the time is read, so our figure covers opening,
        // building, writing and closing.
        table::Table t = table::Table::open(dbf);
        table::create_tag(t, {"key3", kKey, "", false, false, false});
        t.flush();
        // CREATE INDEX commits its own transaction within its time, so our index file is synced
        // within ours too.
        t.index_file()->sync();
    }
    double ours_build = seconds_since(start);
    start = Clock::now();
    // The day is ISO text here and DTOS text in our key. Both are fixed-width year, month, day, so
    // they sort alike: 2001-02-02 and 20010202.
    check(sqlite3_exec(db, "CREATE INDEX key3 ON t(code7, code2, day)", nullptr, nullptr, nullptr),
          db, "create index");
    double sqlite_build = seconds_since(start);
    // Closed so that the seeks below begin on a new connection with an empty page cache.
    sqlite3_close(db);

    // --- Seeks: the same random existing keys for both ---
    // The keys are made before either clock starts.
    struct Pick {
        // One sought row in both forms: the joined 17-character key for our tag and the three
        // column values for SQLite.
        std::string key, code7, code2, iso_day;
    };
    std::vector<Pick> picks(seeks);
    // The fixed seed picks the same rows on every run with the same --rows and --seeks.
    std::mt19937 rng(1);
    for (auto& p : picks) {
        Row r;
        // The remainder plus 1 lies in 1..rows, exactly the numbers the tables were filled with,
        // so every key exists. make_row rebuilds the values from the number alone, without reading
        // either table.
        make_row(1 + static_cast<std::uint32_t>(rng() % rows), r);
        p.key = std::string(r.code7) + r.code2 + r.dtos;
        p.code7 = r.code7;
        p.code2 = r.code2;
        p.iso_day = r.iso_day;
    }
    // Each side: a cold pass from a fresh opening (the file's pages in the OS cache, none in
    // the engine's), then a warm pass over the same keys.
    struct Pass {
        double cold = 0, warm = 0;
        std::uint64_t found = 0;  // sum of the record numbers found, both passes
        std::uint32_t hits = 0;
    };
    Pass ours, theirs;
    {
        // The opening is inside the cold pass. The clock restarts after each pass, so the warm
        // time holds seeks only.
        start = Clock::now();
        table::Table t = table::Table::open(dbf, {io::OpenMode::ReadOnly});
        table::Order order(t, "key3");
        for (int pass = 0; pass < 2; ++pass) {
            for (const Pick& p : picks)
                if (order.seek(Value::character(p.key))) {
                    ours.found += order.recno();
                    ++ours.hits;
                }
            (pass == 0 ? ours.cold : ours.warm) = seconds_since(start);
            start = Clock::now();
        }
    }
    {
        start = Clock::now();
        check(sqlite3_open(sq.c_str(), &db), db, "open");
        check(sqlite3_exec(db, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db,
              "cache");
        // Without an open transaction each query would start and end its own, taking and releasing
        // the file lock every time.
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        sqlite3_stmt* q = nullptr;
        // An aggregate without GROUP BY returns one row even when nothing matches, with NULL in
        // it, so a miss shows as NULL. min settles duplicates on the lowest rowid; the remainders
        // in make_row let a key recur only after 8,148,000 rows, so the default 1,000,000 has
        // none. The index entries hold the rowid, so the query need not visit the table.
        check(sqlite3_prepare_v2(
                  db, "SELECT min(rowid) FROM t WHERE code7 = ? AND code2 = ? AND day = ?", -1, &q,
                  nullptr),
              db, "prepare");
        for (int pass = 0; pass < 2; ++pass) {
            for (const Pick& p : picks) {
                // SQLITE_STATIC makes SQLite use the strings in place; `picks` stays unchanged
                // until main ends, so they outlive each step.
                sqlite3_bind_text(q, 1, p.code7.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(q, 2, p.code2.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(q, 3, p.iso_day.c_str(), -1, SQLITE_STATIC);
                check(sqlite3_step(q), db, "query");
                if (sqlite3_column_type(q, 0) != SQLITE_NULL) ++theirs.hits;
                // A NULL reads as 0, so a miss adds nothing to the sum.
                theirs.found += static_cast<std::uint64_t>(sqlite3_column_int64(q, 0));
                // The statement has to be reset before new values can be bound for the next key.
                sqlite3_reset(q);
            }
            (pass == 0 ? theirs.cold : theirs.warm) = seconds_since(start);
            start = Clock::now();
        }
        // sqlite3_close refuses a connection that still has unfinalized statements.
        sqlite3_finalize(q);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        sqlite3_close(db);
    }

    std::printf("rows %u, seeks %u\n", rows, seeks);
    print_cache_note();
    std::printf(
        "tag build   ours %.3f s  sqlite %.3f s  floor %.3f s  ours/sqlite %.2f  ours/floor %.2f\n",
        ours_build, sqlite_build, floor, ours_build / sqlite_build, ours_build / floor);
    std::printf("seeks cold  ours %.3f s  sqlite %.3f s  ours/sqlite %.2f\n", ours.cold,
                theirs.cold, ours.cold / theirs.cold);
    std::printf("seeks warm  ours %.3f s  sqlite %.3f s  ours/sqlite %.2f\n", ours.warm,
                theirs.warm, ours.warm / theirs.warm);
    // Record numbers and rowids agree row by row, so the sums must match. The times are already
    // printed and remain visible when this fails.
    if (ours.found != theirs.found) {
        std::fprintf(stderr, "the engines found different records (%llu, %llu)\n",
                     static_cast<unsigned long long>(ours.found),
                     static_cast<unsigned long long>(theirs.found));
        return 1;
    }
    // Catches what the sums cannot: a key missed by both sides leaves them equal. Two passes of
    // 100,000 seeks must give 200,000 hits each.
    if (ours.hits != 2 * seeks || theirs.hits != 2 * seeks) {  // every key sought exists
        std::fprintf(stderr, "keys found: ours %u, sqlite %u, of %u\n", ours.hits, theirs.hits,
                     2 * seeks);
        return 1;
    }
    (void)checksum;

    // --- Check: three tags, each side in a process of its own ---
    std::cerr << "two more tags, then checking ...\n";
    {
        table::Table t = table::Table::open(dbf);
        table::create_tag(t, {"code3", "code3", "", false, false, false});
        table::create_tag(t, {"key2", "code1+DTOS(day)", "", false, false, false});
        t.close();
    }
    check(sqlite3_open(sq.c_str(), &db), db, "open");
    for (const char* ddl : {"CREATE INDEX code3 ON t(code3)", "CREATE INDEX key2 ON t(code1, day)"})
        check(sqlite3_exec(db, ddl, nullptr, nullptr, nullptr), db, ddl);
    // Closed before the rounds below, where other processes open the file.
    sqlite3_close(db);
    std::vector<double> ours_s, theirs_s, ratio, ours_mb, theirs_mb;
    for (int r = 0; r < repeat; ++r) {
        // Starts this program again in its --check-step mode. With a process for each side, the
        // peak memory measured belongs to that side's check alone.
        const Measured a = run_self({argv[0], "--check-step", "ours", dbf});
        const Measured b = run_self({argv[0], "--check-step", "sqlite", sq});
        ours_s.push_back(a.seconds);
        theirs_s.push_back(b.seconds);
        // The ratio is taken within a round, from two runs made one after the other, so a slow
        // spell of the machine tends to affect both halves.
        ratio.push_back(a.seconds / b.seconds);
        // Kilobytes to MiB: 65536 becomes 64, the target printed below.
        ours_mb.push_back(static_cast<double>(a.peak_kb) / 1024);
        theirs_mb.push_back(static_cast<double>(b.peak_kb) / 1024);
    }
    std::printf("check of %u rows with 3 tags, %d runs\n", rows, repeat);
    print_row("ours", ours_s, "s");
    print_row("sqlite", theirs_s, "s (PRAGMA integrity_check)");
    print_row("ratio", ratio, "(target <= 0.5)");
    print_row("ours peak", ours_mb, "MiB (target <= 64)");
    print_row("sqlite peak", theirs_mb, "MiB");
    return 0;
}
