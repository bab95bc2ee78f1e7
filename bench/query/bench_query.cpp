// bench_query: the set queries over work areas and SQLite side by side on the same rows: a
// distinct over 1,000,000 rows, a grouped sum over 1,000,000 rows into 10,000 groups, and a
// join of the 1,000,000 rows to a 100,000-row table through its tag (SQLite with the index the
// join uses). Prints each time, our time / SQLite's, and both results' row counts.
//
//   bench_query [--rows N] [--dir FOLDER]
#include "common/bench_fair.h"
#include "engine/query/set_query.h"
#include "engine/table/index_structural.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace zorp::engine;
using zorp::bench::ScratchDir;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Step results pass beside SQLITE_OK because the same check follows sqlite3_step, where a row or
// the end of the rows is success. On another code it prints the connection's message and exits
// with 1, so callers carry on without testing anything.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Row i of the big table: a distinct code (50,000 values), a group (10,000), a customer key
// (100,000) and an amount.
struct Big {
    // Each array holds the text and its closing NUL, so the texts are 6, 5 and 7 characters, the
    // widths of CODE, GRP and CUST in sales.dbf.
    char code[7], grp[6], cust[8];
    double amount;
};
// Depends on i alone, so build_ours and build_sqlite get identical rows without sharing any. The
// multipliers have no factor in common with their moduli, so values are scattered through the
// table yet none is skipped: the first 50,000 rows carry 50,000 different codes.
Big big_row(std::uint32_t i) {
    Big b;
    // Row 7 gives 7 * 7919 = 55433, so code 005433. From i = 542,363 the product passes 2^32 and
    // wraps, which is defined for unsigned numbers and comes out alike on both sides.
    std::snprintf(b.code, sizeof b.code, "%06u", (i * 7919u) % 50000u);
    std::snprintf(b.grp, sizeof b.grp, "%05u", (i * 31u) % 10000u);
    // The number stays below 100,000, so with the default 100,000 customers each sale finds
    // exactly one customer: row 10,000 gives 130,000 % 100,000, key K030000.
    std::snprintf(b.cust, sizeof b.cust, "K%06u", (i * 13u) % 100000u);
    // Quarters from 0 to 249.75 are exact in binary and fit the two decimals of AMOUNT, so neither
    // side has to round them.
    b.amount = (i % 1000) / 4.0;
    return b;
}

void build_ours(const fs::path& dir, std::uint32_t rows, std::uint32_t customers) {
    auto t = table::Table::create(
        (dir / "sales.dbf").string(),
        {{"CODE", 'C', 6}, {"GRP", 'C', 5}, {"CUST", 'C', 7}, {"AMOUNT", 'N', 10, 2}});
    // One record buffer serves the whole load. Each pass puts fields 0 to 3, the whole field list,
    // so nothing of the previous row stays in it.
    std::string image = t.blank_record();
    for (std::uint32_t i = 0; i < rows; ++i) {
        const Big b = big_row(i);
        t.put(image.data(), 0, Value::character(b.code));
        t.put(image.data(), 1, Value::character(b.grp));
        t.put(image.data(), 2, Value::character(b.cust));
        t.put(image.data(), 3, Value::numeric(b.amount, 10, 2));
        t.append_record(image.data());
    }
    // Closed here because main opens the file again for exclusive use.
    t.close();
    auto c =
        table::Table::create((dir / "customer.dbf").string(), {{"ID", 'C', 7}, {"NAME", 'C', 20}});
    image = c.blank_record();
    for (std::uint32_t i = 0; i < customers; ++i) {
        char id[16], name[21];  // room for any 32-bit number; ids stay 7 wide below 10^6
        std::snprintf(id, sizeof id, "K%06u", i);
        std::snprintf(name, sizeof name, "customer %u", i);
        c.put(image.data(), 0, Value::character(id));
        c.put(image.data(), 1, Value::character(name));
        c.append_record(image.data());
    }
    // Built once over the finished rows, on the column by which the join in main looks customers
    // up.
    table::TagSpec tag;
    tag.name = tag.key = "ID";
    table::create_tag(c, tag);
    c.close();
}

void build_sqlite(sqlite3* db, std::uint32_t rows, std::uint32_t customers) {
    // The closing BEGIN opens a transaction that lasts until the COMMIT at the end; without it
    // SQLite would commit each insert on its own. The index exists before the rows, so it is kept
    // up during the inserts.
    check(sqlite3_exec(db,
                       "CREATE TABLE sales(code TEXT, grp TEXT, cust TEXT, amount REAL);"
                       "CREATE TABLE customer(id TEXT, name TEXT);"
                       "CREATE INDEX customer_id ON customer(id); BEGIN",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO sales VALUES(?,?,?,?)", -1, &ins, nullptr), db,
          "prepare");
    for (std::uint32_t i = 0; i < rows; ++i) {
        const Big b = big_row(i);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, since b is gone after this
        // pass; -1 means the text runs up to its NUL.
        sqlite3_bind_text(ins, 1, b.code, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, b.grp, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, b.cust, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 4, b.amount);
        check(sqlite3_step(ins), db, "insert");
        // A stepped statement has to be reset before it can take new bindings.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check(sqlite3_prepare_v2(db, "INSERT INTO customer VALUES(?,?)", -1, &ins, nullptr), db,
          "prepare");
    for (std::uint32_t i = 0; i < customers; ++i) {
        char id[16], name[21];  // room for any 32-bit number; ids stay 7 wide below 10^6
        std::snprintf(id, sizeof id, "K%06u", i);
        std::snprintf(name, sizeof name, "customer %u", i);
        sqlite3_bind_text(ins, 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, name, -1, SQLITE_TRANSIENT);
        check(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
}

// Steps every row of the query; returns the row count and the time.
std::pair<std::uint64_t, double> sqlite_select(sqlite3* db, const char* sql) {
    // The clock covers preparing, stepping and finalizing. Rows are counted without reading their
    // columns.
    const auto start = Clock::now();
    sqlite3_stmt* q = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &q, nullptr), db, "prepare");
    std::uint64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) ++n;
    // The loop also ends on an error, and this tells that apart from SQLITE_DONE.
    check(rc, db, "select");
    sqlite3_finalize(q);
    return {n, since(start)};
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rows = 1000000, customers = 100000;
    fs::path parent;
    // A flag that lacks its value fails the i + 1 test and ends in the usage text with exit code
    // 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            rows = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else {
            std::cout << "bench_query [--rows N] [--dir FOLDER]\n"
                         "Times DISTINCT, a grouped SUM and a join through a tag over N rows "
                         "(default 1000000)\nin our work areas and in SQLite.\n";
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    // Declared before the session, so it is destroyed after it.
    const ScratchDir scratch("zorp_bench_query", parent);
    const fs::path dir = scratch.path();
    std::cerr << "building " << rows << " rows in " << dir << " ...\n";
    build_ours(dir, rows, customers);
    sqlite3* db = nullptr;
    check(sqlite3_open((dir / "bench.sqlite").string().c_str(), &db), db, "open");
    build_sqlite(db, rows, customers);

    session::Session s;
    session::UseOptions o;
    o.mode = session::OpenMode::Exclusive;
    session::WorkArea& sales = s.use((dir / "sales.dbf").string(), o);
    session::WorkArea& cust = s.use((dir / "customer.dbf").string(), o);

    struct Line {
        const char* what;
        double ours, sqlite;
        std::uint64_t ours_rows, sqlite_rows;
    };
    std::vector<Line> lines;
    auto t = Clock::now();
    // Field numbers start at 0 in the order given to create, so {0} is CODE. A million rows hold
    // 50,000 codes; with --rows 20000 the codes all differ and 20,000 rows are expected.
    std::uint64_t n = query::distinct(s, sales, {0}, "d").record_count();
    double ours = since(t);
    auto [sn, st] = sqlite_select(db, "SELECT DISTINCT code FROM sales");
    lines.push_back({"distinct", ours, st, n, sn});

    t = Clock::now();
    // Groups on GRP, field 1, and sums AMOUNT, field 3, into TOTAL.
    n = query::group_by(s, sales, {1}, {{query::Aggregate::Kind::Sum, 3, "TOTAL"}}, "g")
            .record_count();
    ours = since(t);
    std::tie(sn, st) = sqlite_select(db, "SELECT grp, SUM(amount) FROM sales GROUP BY grp");
    lines.push_back({"group sum", ours, st, n, sn});

    t = Clock::now();
    // Matches CUST, field 2 of sales, with ID, field 0 of customer. The pairs pick the output:
    // CODE from sales (false, 0) and NAME from customer (true, 1), the columns the SQL below
    // selects.
    n = query::join(s, sales, 2, cust, 0, {{false, 0}, {true, 1}}, "j").record_count();
    ours = since(t);
    std::tie(sn, st) =
        sqlite_select(db, "SELECT s.code, c.name FROM sales s JOIN customer c ON c.id = s.cust");
    lines.push_back({"join", ours, st, n, sn});
    sqlite3_close(db);

    std::printf("rows %u, inner table %u rows\n", rows, customers);
    std::printf("%-10s %10s %10s %8s %10s %10s\n", "", "ours s", "sqlite s", "ratio", "ours rows",
                "sqlite rows");
    // Agreement is judged on row counts alone, and a mismatch in one query is enough for exit code
    // 1. A ratio under 1 means ours took less time.
    bool same = true;
    for (const Line& l : lines) {
        std::printf("%-10s %10.3f %10.3f %8.2f %10llu %10llu%s\n", l.what, l.ours, l.sqlite,
                    l.ours / l.sqlite, (unsigned long long)l.ours_rows,
                    (unsigned long long)l.sqlite_rows,
                    l.ours_rows == l.sqlite_rows ? "" : "  MISMATCH");
        same = same && l.ours_rows == l.sqlite_rows;
    }
    return same ? 0 : 1;
}
