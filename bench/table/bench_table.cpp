// bench_table: our table engine and SQLite side by side on 1,000,000 rows of a 12-column record
// (mostly fixed-width codes, two N(14,2), a date): a bulk append (SQLite inside one
// transaction) and a full scan with a filter (count and sum of the matches). Prints each time
// and our time / SQLite's. The floor of the append, one sequential write of the same bytes, is
// shown for reference. Then reading every field of every row, through the Table (record and
// decode) and through a session work area (skip and get, as the libraries read), with the
// work area's time as a ratio to the Table's.
//
//   bench_table [--rows N] [--dir FOLDER]
#include "common/bench_fair.h"
#include "common/bench_rows.h"
#include "engine/expr/expr.h"
#include "engine/format/record.h"
#include "engine/session/session.h"
#include "engine/table/record_row.h"
#include "engine/table/table.h"
#include "engine/value/convert.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::bench;

namespace {

struct Result {
    double append = 0, scan = 0;
    std::uint64_t count = 0;
    double sum = 0;
    std::uint64_t stored = 0;  // rows the table holds after the append
};

Result run_ours(const fs::path& dir, const std::vector<Row>& data) {
    Result res;
    const std::string path = (dir / "bench.dbf").string();
    auto start = Clock::now();
    {
        table::Table t = table::Table::create(path, kFields);
        std::string image = t.blank_record();
        Value text;  // one value reused for every character field: no allocation per field
        for (const Row& r : data) {
            put_row(t, image.data(), r, text);
            t.append_record(image.data());
        }
        t.flush();
        t.data_file().sync();
    }
    res.append = seconds_since(start);

    start = Clock::now();
    {
        table::Table t = table::Table::open(path, {io::OpenMode::ReadOnly});
        table::TableResolver names(t);
        expr::Expression filter =
            expr::Expression::compile("code4 = 'AB' AND amount1 > 5000", names);
        expr::BasicContext ctx;
        table::RecordRow row(t);
        const format::Field& amount2 = t.fields()[static_cast<std::size_t>(t.field("amount2"))];
        const std::uint32_t n = t.record_count();
        res.stored = n;
        for (std::uint32_t recno = 1; recno <= n; ++recno) {
            const char* rec = t.record(recno);
            row.set(rec, recno);
            if (!filter.evaluate_logical(row, ctx)) continue;
            ++res.count;
            res.sum += format::number(amount2, rec);
        }
    }
    res.scan = seconds_since(start);
    return res;
}

Result run_sqlite(const fs::path& dir, const std::vector<Row>& data) {
    Result res;
    const std::string path = (dir / "bench.sqlite").string();
    sqlite3* db = nullptr;
    auto start = Clock::now();
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db, "cache");
    check(sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr), db, "create");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr), db, "prepare");
    for (const Row& r : data) insert_row(db, ins, r);
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    res.append = seconds_since(start);

    start = Clock::now();
    check(sqlite3_open(path.c_str(), &db), db, "open");
    check(sqlite3_exec(db, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db, "cache");
    sqlite3_stmt* q = nullptr;
    check(sqlite3_prepare_v2(
              db, "SELECT count(*), total(amount2) FROM t WHERE code4 = 'AB' AND amount1 > 5000",
              -1, &q, nullptr),
          db, "prepare");
    check(sqlite3_step(q), db, "scan");
    res.count = static_cast<std::uint64_t>(sqlite3_column_int64(q, 0));
    res.sum = sqlite3_column_double(q, 1);
    sqlite3_finalize(q);
    res.scan = seconds_since(start);
    check(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &q, nullptr), db, "prepare");
    check(sqlite3_step(q), db, "count");
    res.stored = static_cast<std::uint64_t>(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return res;
}

// Every field of every row read and folded into a checksum (so nothing is optimised away).
struct FieldScan {
    double table = 0, work_area = 0;
    double sum_table = 0, sum_work_area = 0;
};

double fold(const Value& v) {
    if (v.is_null()) return 0;
    if (v.is_text())
        return static_cast<double>(v.text().size() + static_cast<unsigned char>(v.text()[0]));
    if (v.is_number()) return v.as_number();
    return 1;
}

// Each path is run three times, alternating, and its best time kept: the two are compared on
// a busy machine.
FieldScan run_field_scan(const fs::path& dir) {
    FieldScan res;
    res.table = res.work_area = 1e30;
    const std::string path = (dir / "bench.dbf").string();
    for (int round = 0; round < 3; ++round) {
        res.sum_table = res.sum_work_area = 0;
        auto start = Clock::now();
        {
            table::Table t = table::Table::open(path, {io::OpenMode::ReadOnly});
            const int fields = t.field_count();
            const std::uint32_t n = t.record_count();
            for (std::uint32_t recno = 1; recno <= n; ++recno) {
                const char* rec = t.record(recno);
                if (format::is_deleted(rec)) continue;
                for (int f = 0; f < fields; ++f) res.sum_table += fold(t.decode(rec, f));
            }
        }
        res.table = std::min(res.table, seconds_since(start));

        start = Clock::now();
        {
            session::Session s;
            s.settings().deleted = true;
            session::UseOptions o;
            o.mode = session::OpenMode::Exclusive;
            o.read_only = true;
            session::WorkArea& a = s.use(path, o);
            const int fields = a.table().field_count();
            for (a.go_top(); !a.eof(); a.skip(1))
                for (int f = 0; f < fields; ++f) res.sum_work_area += fold(a.get(f));
        }
        res.work_area = std::min(res.work_area, seconds_since(start));
    }
    return res;
}

double run_floor(const fs::path& dir, std::uint32_t rows, std::size_t record_length) {
    const std::string path = (dir / "floor.bin").string();
    auto start = Clock::now();
    auto f = io::create_disk_file(path);
    std::string chunk(1024 * 1024 / record_length * record_length, ' ');
    const std::uint64_t total = std::uint64_t(rows) * record_length;
    for (std::uint64_t at = 0; at < total; at += chunk.size())
        f->write_at(at, chunk.data(), std::min<std::uint64_t>(chunk.size(), total - at));
    f->sync();
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rows = 1000000;
    fs::path parent;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else {
            std::cout << "bench_table [--rows N] [--dir FOLDER]\n"
                         "Times a bulk append and a filtered full scan of N rows (default 1000000) "
                         "in our\n"
                         "table engine and in SQLite, in a new folder under FOLDER (default the\n"
                         "temporary folder), removed after.\n";
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    const ScratchDir scratch("zorp_bench_table", parent);
    const fs::path dir = scratch.path();
    std::cerr << "appending and scanning " << rows << " rows in " << dir << " ...\n";
    // The rows are made before any timing: both engines are timed on storing given values.
    std::vector<Row> data(rows);
    for (std::uint32_t i = 0; i < rows; ++i) make_row(i, data[i]);
    const Result sqlite = run_sqlite(dir, data);
    const Result ours = run_ours(dir, data);
    const std::size_t record_length =
        table::Table::open((dir / "bench.dbf").string(), {io::OpenMode::ReadOnly}).record_length();
    const double floor = run_floor(dir, rows, record_length);
    const FieldScan fields = run_field_scan(dir);
    std::printf("rows %u, record %zu bytes\n", rows, record_length);
    print_cache_note();
    std::printf("%-8s %10s %10s %8s\n", "", "ours s", "sqlite s", "ratio");
    std::printf("%-8s %10.3f %10.3f %8.2f   (floor: sequential write %.3f s = %.2f of sqlite)\n",
                "append", ours.append, sqlite.append, ours.append / sqlite.append, floor,
                floor / sqlite.append);
    std::printf("%-8s %10.3f %10.3f %8.2f\n", "scan", ours.scan, sqlite.scan,
                ours.scan / sqlite.scan);
    std::printf("%-8s %10.3f %10.3f %8.2f   (every field: work area s, Table s, ratio)%s\n",
                "fields", fields.work_area, fields.table, fields.work_area / fields.table,
                std::abs(fields.sum_table - fields.sum_work_area) < 0.01 ? "" : "  MISMATCH");
    std::printf(
        "matches: ours %llu sum %.2f, sqlite %llu sum %.2f%s\n", (unsigned long long)ours.count,
        ours.sum, (unsigned long long)sqlite.count, sqlite.sum,
        ours.count == sqlite.count && std::abs(ours.sum - sqlite.sum) < 0.01 ? "" : "  MISMATCH");
    if (ours.stored != rows || sqlite.stored != rows) {
        std::fprintf(stderr, "rows stored: ours %llu, sqlite %llu, expected %u\n",
                     (unsigned long long)ours.stored, (unsigned long long)sqlite.stored, rows);
        return 1;
    }
    return ours.count == sqlite.count && std::abs(ours.sum - sqlite.sum) < 0.01 ? 0 : 1;
}
