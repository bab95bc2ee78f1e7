// A TXT update file applied to a table of its tag, against SQLite applying the same changes by
// primary key, in the same run, on the same file system. Both start from a table of --rows
// rows (the chart's sub-accounts: year, ledger, sub-account, name) and apply a file of --lines
// lines, a third each updates of present keys, inserts of new keys and deletions of present
// keys, in shuffled order. Ours is the maintenance object's upd_txt (the file read whole and
// checked, then one journaled transaction with the table buffered); SQLite reads the same file,
// cuts the same fixed-width fields and runs INSERT ... ON CONFLICT DO UPDATE or DELETE in one
// transaction, its page cache given our budget. Each side runs in a process of its own; both
// tables are checked afterwards (live rows, a digest of their keys and names).
#include "common/bench_fair.h"
#include "engine/dbc/database.h"
#include "engine/dbc/ddl.h"
#include "engine/session/session.h"
#include "libs/runtime/runtime.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp;
using namespace zorp::engine;

namespace {

// Times one fixed-width change file applied to two equal tables, our own and SQLite's, and prints
// times, ratios and peak memory. Work computes a line from its position alone, so no list of
// changes is held, and the one file serves all rounds. In a round main fills both tables, copies
// the file into our Transfer folder, runs the two apply functions in measured processes and
// compares the two Outcomes. The fill must come before the copy because fill_ours creates that
// folder. The fills, the file and the SQLite parser must agree on the layout given by key_of and
// name_of.
constexpr const char* kFile = "TABLA_19_02.TXT";
// Width of the name in our table's field, in the file's lines and in the text bound to SQLite.
// apply_sqlite adds it to 21 to get its line length, 101.
constexpr int kNameWidth = 80;

// Key n: year 2026, ledger and sub-account from n (even n are the table's rows).
std::string key_of(std::uint64_t n) {
    // The low four digits of n make the ledger and the rest the sub-account, so neighbouring keys
    // fall in different ledgers. n = 123456 gives 2026, 3456 and 0000000012. The result has 18
    // characters while n is below 10^14, and the fills cut it at offsets 4 and 8.
    char b[32];
    std::snprintf(b, sizeof b, "2026%04llu%010llu", (unsigned long long)(n % 10000),
                  (unsigned long long)(n / 10000));
    return b;
}
std::string name_of(const char* what, std::uint64_t n) {
    std::string s = std::string(what) + " " + std::to_string(n);
    // Pads with blanks, and would cut a longer text, so the length is exact. The file has no
    // separators between fields and depends on it.
    s.resize(kNameWidth, ' ');
    return s;
}

// Line i of the file: slot j = i * stride mod lines spreads the kinds and keys.
struct Work {
    std::uint64_t rows, lines, stride = 2654435761u;
    // Raises stride until it shares no factor with lines. Then i * stride mod lines visits each
    // slot exactly once, and the split into thirds holds. lines must not be zero because of the
    // modulus; main keeps it at 3 or more. With 1000000 lines the first stride leaves 435761,
    // which is neither even nor a multiple of 5, so the loop stops at once.
    Work(std::uint64_t r, std::uint64_t l) : rows(r), lines(l) {
        while (std::gcd(stride % lines, lines) != 1) ++stride;
    }
    struct Line {
        char flag;  // U, I, D
        std::uint64_t n;
    };
    // Traced with 1000000 rows and lines: i = 1 gives j = 435761, which leaves 2 when divided by
    // 3, so the line is a deletion with third = 145253. 145253 * 7919 + 500000 leaves 758507
    // modulo rows, and the key number is 1517014.
    Line at(std::uint64_t i) const {
        const std::uint64_t j = i * stride % lines;
        const std::uint64_t third = j / 3;
        switch (j % 3) {
            case 0:  // an update of a present row
                // The factor spreads the updates over the table instead of walking it in order:
                // third = 1 takes row 7919, key number 15838.
                return {'U', 2 * ((third * 7919) % rows)};
            case 1:  // an insert of a new key
                return {'I', 2 * third + 1};
            default:  // a deletion of a present row (distinct from the updated ones)
                // Half the table away from the update with the same third. With 1000000 rows and
                // lines, third stays below 333334, and a deletion could only meet an update if
                // their thirds differed by 500000, so no row gets both.
                return {'D', 2 * ((third * 7919 + rows / 2) % rows)};
        }
    }
};

void write_file(const std::string& path, const Work& w) {
    // Binary mode keeps the "\r\n" below as written on every platform.
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (std::uint64_t i = 0; i < w.lines; ++i) {
        const Work::Line l = w.at(i);
        line = l.flag == 'U' ? "UPD" : l.flag == 'I' ? "INS" : "DEL";
        line += key_of(l.n);
        // Deletions carry a name too, so all lines have 3 + 18 + 80 characters before the line
        // end. The word differs from the fills' "existente", so an update that was not applied
        // shows in the digest.
        line += name_of(l.flag == 'D' ? "borrada" : "cambiada", l.n);
        line += "\r\n";
        out << line;
    }
}

// --- Ours ---

class QuietUi final : public ui::Ui {
  public:
    // Number of messages raised. apply_ours takes any message at all as a failure, since nobody is
    // there to answer it.
    int messages = 0;
    ui::Answer message(const ui::Message& m) override {
        std::fprintf(stderr, "message: %s: %s\n", m.title.c_str(), m.text.c_str());
        ++messages;
        return ui::Answer::Cancel;
    }
    void status(std::string_view, ui::Wait, std::chrono::milliseconds) override {}
    void clear_status() override {}
    std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                           std::string_view) override {
        return std::nullopt;
    }
    void pause(std::chrono::milliseconds, bool) override {}
    void clear_screen() override {}
};

void fill_ours(const std::string& root, std::uint64_t rows) {
    const std::string data = root + "/Data";
    fs::create_directories(data);
    fs::create_directories(root + "/Transfer");
    auto db = dbc::Database::create(data + "/ZORP.DBC");
    dbc::Catalog cat{&db, data};
    dbc::create_table(cat, "Plan_Ctb_Sub_Cta",
                      {{"ano_eje", 'C', 4, 0, false, {}},
                       {"mayor", 'C', 4, 0, false, {}},
                       {"sub_cta", 'C', 10, 0, false, {}},
                       {"nombre", 'C', kNameWidth, 0, false, {}}});
    auto t = table::Table::open(cat.table_path("Plan_Ctb_Sub_Cta"));
    // One record image is reused for all rows. That works because the loop puts all four fields
    // each time, leaving nothing of the previous row.
    std::string image = t.blank_record();
    for (std::uint64_t i = 0; i < rows; ++i) {
        const std::string k = key_of(2 * i);
        t.put(image.data(), 0, Value::character(k.substr(0, 4)));
        t.put(image.data(), 1, Value::character(k.substr(4, 4)));
        t.put(image.data(), 2, Value::character(k.substr(8)));
        t.put(image.data(), 3, Value::character(name_of("existente", 2 * i)));
        t.append_record(image.data());
    }
    // The key is added once the rows are in, so the appends above run without it.
    dbc::add_primary_key(cat, t, "Plan_Ctb_Sub_Cta", "ano_eje+mayor+sub_cta", "SUB_CTA");
    t.close();
    db.close();
}

void apply_ours(const std::string& root) {
    FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    QuietUi ui;
    runtime::Runtime rt{clock, ui, root};
    zprutina::ZorpRutina rutina{rt};
    rutina.varmain();
    rutina.upd_txt("TXT", kFile, root + "/Transfer/", root + "/Data/");
    rt.close_database();
    // Success is judged by two signs: no message was raised, and the file is gone from Transfer. A
    // file still there counts as not applied, which is also why each round needs a fresh copy.
    if (ui.messages != 0 || fs::exists(root + "/Transfer/" + kFile))
        throw Error(err::kGeneric, "the TXT file was not applied");
}

// The digest is chained from row to row, so it depends on their order. Both outcome functions must
// walk the rows in the same key order for the values to be comparable.
struct Outcome {
    std::uint64_t live = 0, digest = 0;
};

Outcome outcome_ours(const std::string& root) {
    auto t = table::Table::open(root + "/Data/plan_ctb_sub_cta.dbf");
    const auto problems = t.check();
    if (!problems.empty()) {
        std::fprintf(stderr, "our table is damaged: %s\n", problems.front().c_str());
        std::exit(1);
    }
    // In key order, as SQLite's primary key gives its rows.
    std::map<std::string, std::string> rows;
    // Record numbers start at 1. Records marked as deleted still have a number within the count
    // and must be passed over, or they would be counted as live.
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        if (t.is_deleted(r)) continue;
        // The key parts have fixed widths, so sorting the joined text gives the same order as
        // sorting by the three columns.
        rows[t.get(r, 0).text() + t.get(r, 1).text() + t.get(r, 2).text()] = t.get(r, 3).text();
    }
    Outcome o;
    for (const auto& [k, v] : rows) {
        ++o.live;
        o.digest = bench::digest(bench::digest(o.digest, k), v);
    }
    return o;
}

// --- SQLite ---

void check_sqlite(int rc, sqlite3* db, const char* what) {
    // A step reports a row or its end with codes other than SQLITE_OK, so one check serves
    // opening, preparing, executing and stepping.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void fill_sqlite(const std::string& path, std::uint64_t rows) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    check_sqlite(sqlite3_exec(db,
                              "CREATE TABLE sub_cta (ano_eje TEXT, mayor TEXT, sub_cta TEXT, "
                              "nombre TEXT, PRIMARY KEY (ano_eje, mayor, sub_cta))",
                              nullptr, nullptr, nullptr),
                 db, "create");
    sqlite3_stmt* ins = nullptr;
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    check_sqlite(
        sqlite3_prepare_v2(db, "INSERT INTO sub_cta VALUES (?, ?, ?, ?)", -1, &ins, nullptr), db,
        "prepare");
    for (std::uint64_t i = 0; i < rows; ++i) {
        const std::string k = key_of(2 * i), n = name_of("existente", 2 * i);
        // k and n end with the iteration, so SQLite is told to copy the text. The lengths are
        // explicit because the pieces of k are not terminated by a zero.
        sqlite3_bind_text(ins, 1, k.data(), 4, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, k.data() + 4, 4, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, k.data() + 8, 10, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, n.data(), kNameWidth, SQLITE_TRANSIENT);
        check_sqlite(sqlite3_step(ins), db, "load");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

void apply_sqlite(const std::string& path, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // The statements below bind pointers straight into this string, so it must stay alive and
    // unchanged until they are finalized.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    check_sqlite(sqlite3_exec(db, bench::peer_cache_pragma().c_str(), nullptr, nullptr, nullptr),
                 db, "cache");
    sqlite3_stmt *up = nullptr, *del = nullptr;
    // One statement serves both INS and UPD lines: a new key is inserted, and a present one only
    // has its name replaced.
    check_sqlite(sqlite3_prepare_v2(db,
                                    "INSERT INTO sub_cta VALUES (?, ?, ?, ?) ON CONFLICT DO "
                                    "UPDATE SET nombre = excluded.nombre",
                                    -1, &up, nullptr),
                 db, "prepare");
    check_sqlite(sqlite3_prepare_v2(db,
                                    "DELETE FROM sub_cta WHERE ano_eje = ? AND mayor = ? AND "
                                    "sub_cta = ?",
                                    -1, &del, nullptr),
                 db, "prepare");
    constexpr std::size_t kWidth = 3 + 4 + 4 + 10 + kNameWidth;
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        // A last line without a line end runs to the end of the bytes; at then becomes size + 1
        // and the loop ends.
        if (end == std::string::npos) end = bytes.size();
        std::string_view line(bytes.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The fields are read at fixed offsets, so a line of another length would be cut wrongly.
        // It ends the process instead of giving a misleading time.
        if (line.size() != kWidth) {
            std::fprintf(stderr, "sqlite side: a line of %zu characters\n", line.size());
            std::exit(1);
        }
        const std::string_view flag = line.substr(0, 3);
        sqlite3_stmt* s = flag == "DEL" ? del : (flag == "INS" || flag == "UPD") ? up : nullptr;
        if (!s) continue;
        // Offsets follow write_file: flag at 0, year at 3, ledger at 7, sub-account at 11, name at
        // 21. The deletion has only three parameters, so the name is bound just for the upsert.
        sqlite3_bind_text(s, 1, line.data() + 3, 4, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, line.data() + 7, 4, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, line.data() + 11, 10, SQLITE_STATIC);
        if (s == up) sqlite3_bind_text(s, 4, line.data() + 21, kNameWidth, SQLITE_STATIC);
        check_sqlite(sqlite3_step(s), db, "apply");
        // A statement must be reset before it can take new values for the next line.
        sqlite3_reset(s);
    }
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_finalize(up);
    sqlite3_finalize(del);
    sqlite3_close(db);
}

Outcome outcome_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite3_stmt* q = nullptr;
    check_sqlite(sqlite3_prepare_v2(db,
                                    "SELECT ano_eje || mayor || sub_cta, nombre FROM sub_cta "
                                    "ORDER BY ano_eje, mayor, sub_cta",
                                    -1, &q, nullptr),
                 db, "prepare");
    Outcome o;
    while (sqlite3_step(q) == SQLITE_ROW) {
        ++o.live;
        // The texts are digested before the next step, which makes their pointers invalid. Key
        // first, then name, as in outcome_ours.
        o.digest = bench::digest(
            bench::digest(o.digest, reinterpret_cast<const char*>(sqlite3_column_text(q, 0))),
            reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return o;
}

// --- Measuring ---

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t rows = 1000000, lines = 1000000;
    int repeat = 3;
    fs::path parent;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf(
                "bench_txt [--rows N] [--lines L] [--repeat R] [--dir FOLDER]\n"
                "Applies a TXT update file of L lines (default 1000000; a third each updates,\n"
                "inserts and deletions, shuffled) to a table of N rows (default 1000000) with\n"
                "its primary tag through upd_txt, against SQLite applying the same lines by\n"
                "primary key in one transaction with our cache budget. Each side runs in a\n"
                "process of its own pinned to one core; prints min and median of R runs\n"
                "(default 3) of the times, the ratio ours / SQLite's (target <= 0.5) and each\n"
                "side's peak memory, after checking both tables hold the same rows.\n"
                "Works in a new folder under FOLDER (default the temporary folder), removed "
                "after.\n");
            return 0;
        }
        // The minimum of 3 keeps the moduli in Work away from zero, and with three lines there is
        // one of each kind. An option without its value falls through to the unknown argument
        // branch.
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::max<long long>(3, std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--lines") && i + 1 < argc)
            lines = std::max<long long>(3, std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            parent = argv[++i];
        else {
            std::fprintf(stderr, "bench_txt: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    const Work work(rows, lines);
    const bench::ScratchDir scratch("zorp_bench_txt", parent);
    const std::string file = (scratch.path() / kFile).string();
    write_file(file, work);
    std::vector<double> ours_s, theirs_s, ratio, ours_mb, theirs_mb;
    for (int r = 0; r < repeat; ++r) {
        const std::string ours = (scratch.path() / ("ours" + std::to_string(r))).string();
        const std::string theirs = (scratch.path() / ("sqlite" + std::to_string(r))).string();
        fs::create_directories(theirs);
        bench::in_child([&] {
            bench::pin_to_one_core();
            fill_ours(ours, rows);
        });
        bench::in_child([&] {
            bench::pin_to_one_core();
            fill_sqlite(theirs + "/sub_cta.sqlite", rows);
        });
        // Our side gets its own copy because applying it must remove it; SQLite reads the
        // original. The sync after it, repeated between the two sides, writes out pending data so
        // that it does not burden the next measured run.
        fs::copy_file(file, ours + "/Transfer/" + kFile);
        ::sync();
        const bench::Measured a = bench::in_child([&] {
            bench::pin_to_one_core();
            apply_ours(ours);
        });
        ::sync();
        const bench::Measured b = bench::in_child([&] {
            bench::pin_to_one_core();
            apply_sqlite(theirs + "/sub_cta.sqlite", file);
        });
        const Outcome got_ours = outcome_ours(ours),
                      got_theirs = outcome_sqlite(theirs + "/sub_cta.sqlite");
        // The count alone would not do: with the default sizes 333333 insertions and 333333
        // deletions cancel out, so even an untouched table has the expected 1000000 rows. The
        // digest tells them apart.
        if (got_ours.live != got_theirs.live || got_ours.digest != got_theirs.digest) {
            std::fprintf(stderr, "the tables differ: ours %llu rows, sqlite %llu rows%s\n",
                         (unsigned long long)got_ours.live, (unsigned long long)got_theirs.live,
                         got_ours.digest != got_theirs.digest ? ", other contents" : "");
            return 1;
        }
        fs::remove_all(ours);
        fs::remove_all(theirs);
        ours_s.push_back(a.seconds);
        theirs_s.push_back(b.seconds);
        // Taken round by round, so the median printed is that of the paired ratios, not the ratio
        // of the two medians.
        ratio.push_back(a.seconds / b.seconds);
        ours_mb.push_back(static_cast<double>(a.peak_kb) / 1024);
        theirs_mb.push_back(static_cast<double>(b.peak_kb) / 1024);
    }
    std::printf("TXT file of %llu lines onto %llu rows, %d runs\n", (unsigned long long)lines,
                (unsigned long long)rows, repeat);
    bench::print_cache_note();
    bench::print_row("ours", ours_s, "s");
    bench::print_row("sqlite", theirs_s, "s");
    bench::print_row("ratio", ratio, "(target <= 0.5)");
    bench::print_row("ours peak", ours_mb, "MiB");
    bench::print_row("sqlite peak", theirs_mb, "MiB");
    return 0;
}
