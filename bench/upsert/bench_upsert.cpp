// Upsert by primary key inside one durable transaction: our session (seek in the primary tag,
// then replace the row or append it) against SQLite's INSERT ... ON CONFLICT DO UPDATE, in the
// same run, on the same file system. Both start from a table of --rows rows and apply --rows
// upserts, half of them to keys already present, in shuffled order; both commit durably
// (our journal with fsync; SQLite's rollback journal with its default synchronous mode), and
// SQLite's page cache gets our budget. Each side's upsert runs in a process of its own, so its
// peak memory is its own; the upserts are computed as they go (no list of them is held).
#include "common/bench_fair.h"
#include "engine/format/record.h"
#include "engine/session/session.h"
#include "engine/table/index_structural.h"
#include "platform/error.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::bench;

namespace {

// Measures upserts by key in one transaction, then single durable inserts, on our tables and on
// SQLite, and checks what each side stored before printing a phase's times. Work derives an upsert
// from its index, so both sides replay the same changes and main can compute the expected row
// count and quantity total beforehand. Each round fills fresh files, runs the two measured
// processes and reads both tables back as an Outcome; a mismatch ends the program. Filled rows
// take even key numbers and hold no quantity, and new rows take odd ones, so the total comes from
// the measured writes alone.
std::string key_of(std::uint32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "K%09u", n);
    return b;
}

struct Upsert {
    std::string key;
    double amount;
    int qty;
};

// The i-th of `rows` upserts, in a shuffled order: position i takes slot j = i * stride mod
// rows (stride prime to rows). Even slots take distinct existing keys (even numbers below
// 2 * rows, spread by a prime stride), odd slots new keys (odd numbers).
struct Work {
    std::uint32_t rows;
    std::uint64_t stride = 2654435761u;
    // Raises stride until it has no common factor with rows; otherwise some slots would repeat and
    // others never come up, and the expected totals would be wrong. rows must not be zero because
    // of the modulus, and main asks for at least 2. For 100000 rows the first stride leaves 35761
    // and is kept.
    explicit Work(std::uint32_t n) : rows(n) {
        while (std::gcd<std::uint64_t, std::uint64_t>(stride % rows, rows) != 1) ++stride;
    }
    Upsert at(std::uint32_t i) const {
        // The product is formed in 64 bits, where a 32-bit i times this stride still fits.
        const std::uint64_t j = i * stride % rows;
        // With 100000 rows, slot 2 gives 2 * 7919 = 15838, an existing key, and slot 3 gives 7, a
        // new one. Odd slots reach at most 2 * rows - 1, and their odd numbers cannot meet the
        // filled even ones.
        const std::uint64_t n = j % 2 == 0 ? 2 * ((j / 2 * 7919) % rows) : 2 * j + 1;
        // Mixes the slot into reproducible values; the unsigned product wraps modulo 2^64, which
        // is well defined. Different bits feed the two figures: amount falls between 0.00 and
        // 999.99 and qty between 0 and 999. Slot 0 gives 118.60 and 889.
        const std::uint64_t h = (j + 1) * 0x9E3779B97F4A7C15ull;
        return {key_of(static_cast<std::uint32_t>(n)),
                static_cast<double>((h >> 20) % 100000) / 100, static_cast<int>((h >> 40) % 1000)};
    }
    // The number of odd slots below rows, rounded down: 5 rows have slots 1 and 3, so 2 new keys.
    std::uint64_t new_keys() const { return rows / 2; }
    // Walks all upserts again to get the total that the table must hold afterwards. This equals
    // the table's sum only because the upserts' keys are distinct, so no quantity is overwritten
    // by a later one. main calls it once, before anything is measured.
    std::uint64_t qty_sum() const {
        std::uint64_t sum = 0;
        for (std::uint32_t i = 0; i < rows; ++i) sum += static_cast<std::uint64_t>(at(i).qty);
        return sum;
    }
};

void check_sqlite(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// What a side's table holds afterwards.
struct Outcome {
    std::uint64_t rows = 0, qty_sum = 0;
};

std::string our_path(const std::string& folder) {
    return (fs::path(folder) / "upsert.dbf").string();
}
std::string sqlite_path(const std::string& folder) {
    return (fs::path(folder) / "upsert.sqlite").string();
}

void fill_ours(const std::string& folder, std::uint32_t rows) {
    auto t = table::Table::create(our_path(folder), {{"KEY", 'C', 10},
                                                     {"NAME", 'C', 30},
                                                     {"AMOUNT", 'N', 14, 2},
                                                     {"QTY", 'N', 10, 0},
                                                     {"CREATED", 'D'}});
    // QTY and CREATED are never put, so they stay as in the blank record. The expected total
    // relies on such a QTY reading as zero.
    const int amount = t.field("AMOUNT"), name = t.field("NAME"), key = t.field("KEY");
    std::string image = t.blank_record();
    for (std::uint32_t i = 0; i < rows; ++i) {
        // The key has the field's full ten characters, K and nine digits, for numbers below 10^9.
        t.put(image.data(), key, Value::character(key_of(2 * i)));
        t.put(image.data(), name, Value::character("existing row"));
        t.put(image.data(), amount, Value::numeric(i, 14, 2));
        t.append_record(image.data());
    }
    // The tag is made after the load, in one go. Its name is the order that upsert_ours asks for,
    // and being a candidate makes the key unique, as SQLite's PRIMARY KEY is.
    table::TagSpec primary;
    primary.name = primary.key = "KEY";
    primary.candidate = true;
    table::create_tag(t, primary);
    t.close();
}

void upsert_ours(const std::string& folder, const Work& work) {
    session::Session s;
    s.set_database_folder(folder);
    session::UseOptions o;
    o.mode = session::OpenMode::Exclusive;
    // seek looks the key up in the order set here, so it must name the tag made by fill_ours.
    o.order = "KEY";
    session::WorkArea& a = s.use(our_path(folder), o);
    // Field numbers are looked up once, to keep searches by name out of the measured loop.
    const int key = a.table().field("KEY"), name = a.table().field("NAME"),
              amount = a.table().field("AMOUNT"), qty = a.table().field("QTY");
    // Everything up to end_transaction is a single commit, matching the BEGIN and COMMIT on the
    // SQLite side. Without it each write would be made durable on its own, which is what the
    // second phase measures.
    s.begin_transaction();
    for (std::uint32_t i = 0; i < work.rows; ++i) {
        const Upsert u = work.at(i);
        // A successful seek leaves the work area on the row found, and replace changes that
        // current row, so nothing may move the position between the two calls. The key and the
        // name are left as they are, just as SQLite's DO UPDATE sets only amount and qty.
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
}

Outcome outcome_ours(const std::string& folder) {
    auto t = table::Table::open(our_path(folder));
    // The structure is checked first, so that the figures are not taken from a damaged table.
    const auto problems = t.check();
    if (!problems.empty()) {
        std::fprintf(stderr, "our table is damaged after the upsert: %s\n",
                     problems.front().c_str());
        std::exit(1);
    }
    Outcome o;
    // All records can be counted because this benchmark deletes none.
    o.rows = t.record_count();
    // The field description is fetched once and the number is read straight from the record's
    // bytes. Records are numbered from 1, hence the loop's bounds.
    const format::Field& qty = t.fields()[static_cast<std::size_t>(t.field("QTY"))];
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        o.qty_sum += static_cast<std::uint64_t>(format::number(qty, t.record(r)));
    return o;
}

void fill_sqlite(const std::string& folder, std::uint32_t rows) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    check_sqlite(sqlite3_exec(db,
                              "CREATE TABLE upsert (key TEXT PRIMARY KEY, name TEXT, amount REAL, "
                              "qty INTEGER, created TEXT)",
                              nullptr, nullptr, nullptr),
                 db, "create");
    sqlite3_stmt* ins = nullptr;
    // One transaction for the whole load; in autocommit each row would be a commit of its own.
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    check_sqlite(sqlite3_prepare_v2(db, "INSERT INTO upsert VALUES (?, 'existing row', ?, 0, '')",
                                    -1, &ins, nullptr),
                 db, "prepare");
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::string k = key_of(2 * i);
        // k ends with the iteration, so SQLite must copy the text; -1 lets it find the length from
        // the terminating zero.
        sqlite3_bind_text(ins, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 2, i);
        check_sqlite(sqlite3_step(ins), db, "load");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

void upsert_sqlite(const std::string& folder, const Work& work) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    // The cache setting belongs to the connection, not to the file, so it has to be given here and
    // not when the table is filled.
    check_sqlite(sqlite3_exec(db, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db,
                 "cache");
    sqlite3_stmt* up = nullptr;
    // The name is given only for new rows: it is missing from the SET list, so an existing row
    // keeps 'existing row'. excluded stands for the row that could not be inserted.
    check_sqlite(sqlite3_prepare_v2(db,
                                    "INSERT INTO upsert (key, name, amount, qty, created) "
                                    "VALUES (?, 'new row', ?, ?, '') ON CONFLICT(key) DO UPDATE "
                                    "SET amount = excluded.amount, qty = excluded.qty",
                                    -1, &up, nullptr),
                 db, "prepare");
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (std::uint32_t i = 0; i < work.rows; ++i) {
        const Upsert u = work.at(i);
        sqlite3_bind_text(up, 1, u.key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(up, 2, u.amount);
        sqlite3_bind_int(up, 3, u.qty);
        check_sqlite(sqlite3_step(up), db, "upsert");
        // Needed before the next round's values can be bound.
        sqlite3_reset(up);
    }
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // Statements are finalized before the close, because SQLite refuses to close a connection that
    // still has some.
    sqlite3_finalize(up);
    sqlite3_close(db);
}

Outcome outcome_sqlite(const std::string& folder) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    sqlite3_stmt* q = nullptr;
    // total() gives 0.0 for a table without rows, where sum() would give NULL. It is a
    // floating-point value, exact for whole sums up to 2^53. An aggregate without grouping yields
    // exactly one row, so one step is enough.
    check_sqlite(sqlite3_prepare_v2(db, "SELECT count(*), total(qty) FROM upsert", -1, &q, nullptr),
                 db, "prepare");
    check_sqlite(sqlite3_step(q), db, "count");
    Outcome o{static_cast<std::uint64_t>(sqlite3_column_int64(q, 0)),
              static_cast<std::uint64_t>(sqlite3_column_double(q, 1))};
    sqlite3_finalize(q);
    sqlite3_close(db);
    return o;
}

// Single INSERTs, each its own atomic, durable write: through a work area outside any
// transaction (each append commits through the journal: journal synced, files synced, journal
// cleared and synced), and SQLite in autocommit with the same durability, WAL with
// synchronous FULL (the WAL synced at every commit: committed means on disk when it returns).
void inserts_ours(const std::string& folder, std::uint32_t n) {
    session::Session s;
    s.set_database_folder(folder);
    session::UseOptions o;
    o.mode = session::OpenMode::Exclusive;
    session::WorkArea& a = s.use(our_path(folder), o);
    const int key = a.table().field("KEY"), name = a.table().field("NAME"),
              amount = a.table().field("AMOUNT"), qty = a.table().field("QTY");
    // No transaction is opened around the loop, and that is the point of it. The odd numbers avoid
    // the filled keys, and a quantity of 1 per row makes the table's total equal to n.
    for (std::uint32_t i = 0; i < n; ++i)
        a.insert({{key, Value::character(key_of(2 * i + 1))},
                  {name, Value::character("new row")},
                  {amount, Value::numeric(i, 14, 2)},
                  {qty, Value::numeric(1, 10, 0)}});
    s.close_all();
}

void inserts_sqlite(const std::string& folder, std::uint32_t n) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    // Set while no transaction is open, since the journal mode cannot change inside one. WAL stays
    // recorded in the file, but synchronous holds for this connection only.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"})
        check_sqlite(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), db, pragma);
    check_sqlite(sqlite3_exec(db, peer_cache_pragma().c_str(), nullptr, nullptr, nullptr), db,
                 "cache");
    sqlite3_stmt* ins = nullptr;
    check_sqlite(sqlite3_prepare_v2(db, "INSERT INTO upsert VALUES (?, 'new row', ?, 1, '')", -1,
                                    &ins, nullptr),
                 db, "prepare");
    // Without a BEGIN each step is a transaction of its own and commits before it returns.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string k = key_of(2 * i + 1);
        sqlite3_bind_text(ins, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 2, i);
        check_sqlite(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rows = 100000, inserts = 100000;
    int repeat = 3;
    fs::path parent;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf(
                "bench_upsert [--rows N] [--repeat R] [--dir FOLDER]\n"
                "Upserts N rows by primary key (half new keys, half existing) in one transaction,\n"
                "into a table of N rows: our engine (seek, replace or append, journal commit)\n"
                "against SQLite's INSERT ... ON CONFLICT DO UPDATE with our cache budget. Each\n"
                "side's upsert runs in a process of its own; prints the min and median of R runs\n"
                "(default 3) from fresh files of the times, the ratio ours / SQLite's and each\n"
                "side's peak memory, after checking both tables' row count and quantities.\n"
                "Works in a new folder under FOLDER (default the temporary folder), removed "
                "after.\n"
                "--inserts M (default 100000, 0: skip): then M single INSERTs into a table of N\n"
                "rows, each its own atomic durable write (ours: a work area's append outside a\n"
                "transaction; SQLite: autocommit, WAL, synchronous FULL), min and median of R.\n");
            return 0;
        }
        // At least 2 rows, so that there is one existing and one new key. Inserts may be 0, which
        // drops the second phase.
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = static_cast<std::uint32_t>(std::max(2, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--inserts") && i + 1 < argc)
            inserts = static_cast<std::uint32_t>(std::max(0, std::atoi(argv[++i])));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            parent = argv[++i];
        else {
            std::fprintf(stderr, "bench_upsert: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    const Work work(rows);
    // With 100000 rows this expects 150000 rows afterwards: those filled plus the odd slots.
    const Outcome expected{rows + work.new_keys(), work.qty_sum()};
    const ScratchDir scratch("zorp_bench_upsert", parent);
    std::vector<double> ours_s, theirs_s, ratio, ours_mb, theirs_mb, ours_cpu, theirs_cpu;
    try {
        for (int r = 0; r < repeat; ++r) {
            const std::string ours = (scratch.path() / ("ours" + std::to_string(r))).string();
            const std::string theirs = (scratch.path() / ("sqlite" + std::to_string(r))).string();
            fs::create_directories(ours);
            fs::create_directories(theirs);
            // The fills run in processes of their own and outside the timing; the sync that
            // follows flushes their data so that the measured runs do not pay for it.
            in_child([&] { fill_ours(ours, rows); });
            in_child([&] { fill_sqlite(theirs, rows); });
            ::sync();
            const Measured a = in_child([&] { upsert_ours(ours, work); });
            ::sync();
            const Measured b = in_child([&] { upsert_sqlite(theirs, work); });
            // Both tables are read back after both measurements, so the checks are in neither
            // side's time.
            for (const auto& [who, got] : {std::pair{"ours", outcome_ours(ours)},
                                           std::pair{"sqlite", outcome_sqlite(theirs)}})
                if (got.rows != expected.rows || got.qty_sum != expected.qty_sum) {
                    std::fprintf(stderr,
                                 "%s table is wrong after the upsert: %llu rows (expected %llu), "
                                 "quantities %llu (expected %llu)\n",
                                 who, (unsigned long long)got.rows,
                                 (unsigned long long)expected.rows, (unsigned long long)got.qty_sum,
                                 (unsigned long long)expected.qty_sum);
                    return 1;
                }
            // Removed at once, so the disk holds the files of one round at most.
            fs::remove_all(ours);
            fs::remove_all(theirs);
            ours_s.push_back(a.seconds);
            theirs_s.push_back(b.seconds);
            ours_cpu.push_back(a.cpu_seconds);
            theirs_cpu.push_back(b.cpu_seconds);
            // Each ratio pairs the two runs of the same round, which shared the machine's state at
            // that moment.
            ratio.push_back(a.seconds / b.seconds);
            ours_mb.push_back(static_cast<double>(a.peak_kb) / 1024);
            theirs_mb.push_back(static_cast<double>(b.peak_kb) / 1024);
        }
    } catch (const zorp::Error& e) {
        std::fprintf(stderr, "bench_upsert: error %d: %s %s\n", e.number(), e.message().c_str(),
                     e.details().c_str());
        return 1;
    }
    std::printf("upsert %u rows in one transaction (half new keys), %d runs\n", rows, repeat);
    print_cache_note();
    print_row("ours", ours_s, "s");
    print_row("sqlite", theirs_s, "s");
    print_row("ours cpu", ours_cpu, "s (user + system)");
    print_row("sqlite cpu", theirs_cpu, "s (user + system)");
    print_row("ratio", ratio, "(target <= 0.5)");
    print_row("ours peak", ours_mb, "MiB (target <= 256)");
    print_row("sqlite peak", theirs_mb, "MiB");
    // The upsert figures are already printed at this point, so skipping the inserts still counts
    // as success.
    if (inserts == 0) return 0;

    std::vector<double> ins_ours, ins_theirs, ins_ratio;
    try {
        for (int r = 0; r < repeat; ++r) {
            const std::string ours = (scratch.path() / ("ins_ours" + std::to_string(r))).string();
            const std::string theirs =
                (scratch.path() / ("ins_sqlite" + std::to_string(r))).string();
            fs::create_directories(ours);
            fs::create_directories(theirs);
            // Fresh tables again, with the same number of rows as before, so this phase does not
            // depend on what the upserts left behind.
            in_child([&] { fill_ours(ours, rows); });
            in_child([&] { fill_sqlite(theirs, rows); });
            ::sync();
            const Measured a = in_child([&] { inserts_ours(ours, inserts); });
            ::sync();
            const Measured b = in_child([&] { inserts_sqlite(theirs, inserts); });
            for (const auto& [who, got] : {std::pair{"ours", outcome_ours(ours)},
                                           std::pair{"sqlite", outcome_sqlite(theirs)}})
                if (got.rows != rows + inserts || got.qty_sum != inserts) {
                    std::fprintf(stderr, "%s table is wrong after the inserts: %llu rows\n", who,
                                 (unsigned long long)got.rows);
                    return 1;
                }
            fs::remove_all(ours);
            fs::remove_all(theirs);
            ins_ours.push_back(a.seconds);
            ins_theirs.push_back(b.seconds);
            ins_ratio.push_back(a.seconds / b.seconds);
        }
    } catch (const zorp::Error& e) {
        std::fprintf(stderr, "bench_upsert: error %d: %s %s\n", e.number(), e.message().c_str(),
                     e.details().c_str());
        return 1;
    }
    std::printf("%u single INSERTs, each atomic and durable, into %u rows, %d runs\n", inserts,
                rows, repeat);
    print_row("ours", ins_ours, "s");
    print_row("sqlite", ins_theirs, "s (WAL, synchronous FULL)");
    print_row("ratio", ins_ratio, "(target <= 1.0)");
    return 0;
}
