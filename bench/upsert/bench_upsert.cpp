// Upsert by primary key inside one durable transaction: our session (seek in the primary tag,
// then replace the row or append it) against SQLite's INSERT ... ON CONFLICT DO UPDATE, in the
// same run, on the same file system. Both start from a table of --rows rows and apply --rows
// upserts, half of them to keys already present, in shuffled order; both commit durably
// (our journal with fsync; SQLite's rollback journal with its default synchronous mode).
#include "engine/session/session.h"
#include "engine/table/index_structural.h"
#include "platform/error.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using Clock = std::chrono::steady_clock;

namespace {

std::string key_of(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "K%09d", n);
    return b;
}

struct Upsert {
    std::string key;
    double amount;
    int qty;
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void check_sqlite(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

double run_ours(const std::string& folder, int rows, const std::vector<Upsert>& work) {
    const std::string path = (fs::path(folder) / "upsert.dbf").string();
    {
        auto t = table::Table::create(path, {{"KEY", 'C', 10},
                                             {"NAME", 'C', 30},
                                             {"AMOUNT", 'N', 14, 2},
                                             {"QTY", 'N', 10, 0},
                                             {"CREATED", 'D'}});
        const int amount = t.field("AMOUNT"), name = t.field("NAME"), key = t.field("KEY");
        for (int i = 0; i < rows; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), key, Value::character(key_of(2 * i)));
            t.put(image.data(), name, Value::character("existing row"));
            t.put(image.data(), amount, Value::numeric(i, 14, 2));
            t.append_record(image.data());
        }
        table::TagSpec primary;
        primary.name = primary.key = "KEY";
        primary.candidate = true;
        table::create_tag(t, primary);
        t.close();
    }
    ::sync();
    const auto start = Clock::now();
    session::Session s;
    s.set_database_folder(folder);
    session::UseOptions o;
    o.mode = session::OpenMode::Exclusive;
    o.order = "KEY";
    session::WorkArea& a = s.use(path, o);
    const int key = a.table().field("KEY"), name = a.table().field("NAME"),
              amount = a.table().field("AMOUNT"), qty = a.table().field("QTY");
    s.begin_transaction();
    for (const Upsert& u : work) {
        if (a.seek(Value::character(u.key))) {
            a.replace(
                {{amount, Value::numeric(u.amount, 14, 2)}, {qty, Value::numeric(u.qty, 10, 0)}});
        } else {
            a.insert({{key, Value::character(u.key)},
                      {name, Value::character("new row")},
                      {amount, Value::numeric(u.amount, 14, 2)},
                      {qty, Value::numeric(u.qty, 10, 0)}});
        }
    }
    s.end_transaction();
    s.close_all();
    const double elapsed = seconds_since(start);
    {
        auto t = table::Table::open(path);
        if (t.record_count() != static_cast<std::uint32_t>(rows + work.size() / 2) ||
            !t.check().empty()) {
            std::fprintf(stderr, "our table is wrong after the upsert: %u rows\n",
                         t.record_count());
            std::exit(1);
        }
    }
    return elapsed;
}

double run_sqlite(const std::string& folder, int rows, const std::vector<Upsert>& work) {
    const std::string path = (fs::path(folder) / "upsert.sqlite").string();
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    check_sqlite(sqlite3_exec(db,
                              "CREATE TABLE upsert (key TEXT PRIMARY KEY, name TEXT, amount REAL, "
                              "qty INTEGER, created TEXT)",
                              nullptr, nullptr, nullptr),
                 db, "create");
    sqlite3_stmt* ins = nullptr;
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    check_sqlite(sqlite3_prepare_v2(db, "INSERT INTO upsert VALUES (?, 'existing row', ?, 0, '')",
                                    -1, &ins, nullptr),
                 db, "prepare");
    for (int i = 0; i < rows; ++i) {
        const std::string k = key_of(2 * i);
        sqlite3_bind_text(ins, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 2, i);
        check_sqlite(sqlite3_step(ins), db, "load");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    ::sync();

    const auto start = Clock::now();
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite3_stmt* up = nullptr;
    check_sqlite(sqlite3_prepare_v2(db,
                                    "INSERT INTO upsert (key, name, amount, qty, created) "
                                    "VALUES (?, 'new row', ?, ?, '') ON CONFLICT(key) DO UPDATE "
                                    "SET amount = excluded.amount, qty = excluded.qty",
                                    -1, &up, nullptr),
                 db, "prepare");
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (const Upsert& u : work) {
        sqlite3_bind_text(up, 1, u.key.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(up, 2, u.amount);
        sqlite3_bind_int(up, 3, u.qty);
        check_sqlite(sqlite3_step(up), db, "upsert");
        sqlite3_reset(up);
    }
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_finalize(up);
    sqlite3_close(db);
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    int repeat = 3;
    std::string folder =
        (fs::temp_directory_path() / ("zorp_bench_upsert_" + std::to_string(::getpid()))).string();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf(
                "bench_upsert [--rows N] [--repeat R] [--dir FOLDER]\n"
                "Upserts N rows by primary key (half new keys, half existing) in one transaction,\n"
                "into a table of N rows: our engine (seek, replace or append, journal commit)\n"
                "against SQLite's INSERT ... ON CONFLICT DO UPDATE. Prints both times and the\n"
                "ratio ours / SQLite's, each the best of R runs (default 3) from fresh files.\n"
                "FOLDER (default a new folder under the temporary folder) is removed at the "
                "end.\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            folder = argv[++i];
        else {
            std::fprintf(stderr, "bench_upsert: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    std::vector<Upsert> work;
    work.reserve(static_cast<std::size_t>(rows));
    std::mt19937 rng(42);
    for (int i = 0; i < rows; ++i) {
        // Even positions take distinct existing keys (even numbers below 2 * rows, spread by a
        // prime stride); odd positions take new keys (odd numbers).
        const long n = (i % 2 == 0) ? 2 * ((static_cast<long>(i / 2) * 7919) % rows) : 2L * i + 1;
        work.push_back({key_of(static_cast<int>(n)), static_cast<double>(rng() % 100000) / 100,
                        static_cast<int>(rng() % 1000)});
    }
    std::shuffle(work.begin(), work.end(), rng);

    try {
        double ours = 1e30, theirs = 1e30;
        for (int r = 0; r < repeat; ++r) {
            fs::remove_all(folder);
            fs::create_directories(folder / fs::path("ours"));
            fs::create_directories(folder / fs::path("sqlite"));
            ours = std::min(ours, run_ours((fs::path(folder) / "ours").string(), rows, work));
            theirs =
                std::min(theirs, run_sqlite((fs::path(folder) / "sqlite").string(), rows, work));
        }
        std::printf("upsert %d rows in one transaction (half new keys), best of %d\n", rows,
                    repeat);
        std::printf("  ours    %8.3f s\n  sqlite  %8.3f s\n  ratio   %8.3f (target <= 0.3)\n", ours,
                    theirs, ours / theirs);
        fs::remove_all(folder);
    } catch (const zorp::Error& e) {
        std::fprintf(stderr, "bench_upsert: error %d: %s %s\n", e.number(), e.message().c_str(),
                     e.details().c_str());
        fs::remove_all(folder);
        return 1;
    }
    return 0;
}
