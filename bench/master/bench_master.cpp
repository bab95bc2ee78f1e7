// The common-data load of one large reference file, against SQLite doing the same upserts from
// the same rows in one transaction, in the same run, on the same file system. Ours starts from
// the reference installation whose Persona holds --rows rows (every eighth marked deleted) and
// runs procesarxml over a file of --rows Persona rows, half of them keys the table has (some of
// them deleted rows, which the merge revives), half new keys: the file read into its received
// cursor, every row stored by its primary key, the commit, the registry row marked, the file
// renamed. SQLite starts from a table holding the same live rows, parses the same file with a
// DOM parser and runs INSERT ... ON CONFLICT DO UPDATE for every row in one transaction, its
// page cache given our budget. Each side runs in a process of its own pinned to one core; both
// tables are checked afterwards (live rows, a digest of every column). Our peak memory is
// printed beside the received cursor's size (its rows times their width).
#include "common/bench_fair.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/procesarxml.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp;
using Steady = std::chrono::steady_clock;

namespace {

// A common file (unit 005000) of no submodule, attribute layout (reading code 100).
constexpr const char* kFile = "FTDMA0050000112345678901234567890100000M.XML";
// Goes into both the installation's options and the control row of the file, so the two agree on
// the unit type; change it here and nowhere else.
constexpr const char* kUnitType = "M";
// Persona: ruc C(11), nombre C(80), estado C(1), tipo_persona C(1), direccion C(80).
constexpr int kRecordWidth = 1 + 11 + 80 + 1 + 1 + 80;
// The received cursor's own columns beyond the table's: archivo C(40), estado_envio_tul C(1).
constexpr int kCursorWidth = kRecordWidth + 40 + 1;

// Key n as the table's ruc; the table holds the even keys 0, 2, ..., 2(rows-1). The leading 9
// keeps them apart from the installation's own few rows (marked deleted by the fill; a key
// they shared would show as tables that differ).
std::string ruc_of(std::uint64_t n) {
    // The zero padding gives 11 characters for any n below 10^10, exactly the width of ruc:
    // ruc_of(32) is "90000000032". Equal lengths also make text order the same as numeric order.
    char b[16];
    std::snprintf(b, sizeof b, "9%010llu", static_cast<unsigned long long>(n));
    return b;
}
// Takes a key, not a row index. The table's keys are even, so a test on multiples of 16 picks rows
// 0, 8, 16 and so on. Both fills must use this same test, or the two sides start from different
// live rows.
bool deleted_at_start(std::uint64_t n) {
    return n % 16 == 0;
}

// Row j of the file: even j a present key (scattered: 7919 is prime to any row count that is
// not its multiple), odd j a new odd key.
std::uint64_t key_of_line(std::uint64_t j, std::uint64_t rows) {
    const std::uint64_t h = j / 2;
    return j % 2 == 0 ? 2 * ((h * 7919) % rows) : 2 * h + 1;
}

// The one source of column values for the file and for both starting tables, so a difference found
// at the end comes from the loads and not from the data.
struct Person {
    std::string ruc, nombre, estado, tipo, direccion;
};
// The values depend on the key alone. Name and address differ from what existing() gives for the
// same key, and tipo is "J" for multiples of 3, so a row the load failed to overwrite changes the
// digest.
Person received(std::uint64_t n) {
    return {ruc_of(n), "Persona recibida " + std::to_string(n), "A", n % 3 ? "N" : "J",
            "Calle " + std::to_string(n % 977) + " numero " + std::to_string(n)};
}
Person existing(std::uint64_t n) {
    return {ruc_of(n), "Persona existente " + std::to_string(n), "A", "N",
            "Av. Antigua " + std::to_string(n)};
}

// Writes the control row first and then the Persona rows. Values go into the attributes without
// escaping, so received() must not produce quotes, ampersands or angle brackets.
void write_file(const std::string& path, std::uint64_t rows) {
    // The tag derived from the file name stands in the control row's archivo, while the full name
    // stands in arc_envio. The Persona rows leave their own archivo empty.
    const std::string tag = zpcorreo::row_tag(kFile);
    std::ofstream out(path, std::ios::binary);
    out << zpcorreo::kDeclaration << "\n<" << zpcorreo::kDataSetRoot << ">\n";
    out << "  <c_control_transmision ano_eje=\"2026\" sec_ejec=\"005000\" archivo=\"" << tag
        << "\" modulo=\"TM\" submodulo=\"\" ambiente=\"01\" sec_area=\"0001\" "
           "fecha=\"04/01/2026\" hora=\"08:00:00\" arc_envio=\""
        << kFile << "\" estado_envio=\"0\" tipo_unidad=\"" << kUnitType << "\" />\n";
    for (std::uint64_t j = 0; j < rows; ++j) {
        const Person p = received(key_of_line(j, rows));
        out << "  <c_persona ruc=\"" << p.ruc << "\" nombre=\"" << p.nombre << "\" estado=\""
            << p.estado << "\" tipo_persona=\"" << p.tipo << "\" direccion=\"" << p.direccion
            << "\" archivo=\"\" />\n";
    }
    out << "</" << zpcorreo::kDataSetRoot << ">\n";
}

// Answers Cancel to every message (none is expected) and counts them.
class QuietUi final : public ui::Ui {
  public:
    // load_ours reads this after the load: a single message makes the run fail, even if the file
    // was renamed.
    int messages = 0;
    ui::Answer message(const ui::Message& m) override {
        std::fprintf(stderr, "message: %s: %s\n", m.title.c_str(), m.text.c_str());
        ++messages;
        return ui::Answer::Ok;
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

// --- Ours ---

// The reference installation with Persona holding the rows; returns the receive folder.
std::string fill_ours(const std::string& root, std::uint64_t rows) {
    refinst::Options o;
    o.tables = refinst::Tables::All;
    o.tipo_unidad = kUnitType;
    o.with_menu_catalogue = false;
    const refinst::Installation made = refinst::make_installation(root, o);
    // A fixed clock, so the installation is filled at the same date and time on every run of the
    // benchmark.
    FixedClock clock{LocalDateTime{{2026, 1, 5}, 9, 0, 0, 0}};
    QuietUi ui;
    runtime::Runtime rt{clock, ui, root};
    zprutina::ZorpRutina rutina{rt};
    zpcorreo::CorreoUE correoue{rt};
    // The configuration is loaded before the receive folder is asked for and before the database
    // is opened; load_ours starts with the same two calls.
    rutina.varmain();
    correoue.load_configuration();
    const std::string receive = zpcorreo::receive_folder(rt);
    rt.open_database(made.database);
    zpcorreo::Xml xml{rt};
    const auto member = rt.database()->table("Persona");
    if (!member) throw Error(err::kFileNotFound, "the installation has no Persona");
    runtime::Area& a = xml.open_member("Persona", *member, false);
    a.work_area().set_buffering(engine::session::Buffering::None);
    // The rows the installation generated give way to the benchmark's.
    for (std::uint32_t r = 1; r <= a.work_area().record_count(); ++r) a.set_deleted(r, true);
    // Column positions are looked up once here, not for each inserted row.
    const int f_ruc = a.column("ruc"), f_nombre = a.column("nombre"), f_estado = a.column("estado"),
              f_tipo = a.column("tipo_persona"), f_dir = a.column("direccion");
    // One transaction spans all the inserts and the deletion marks that go with them; it is ended
    // before the table and the database are closed.
    rt.session().begin_transaction();
    for (std::uint64_t i = 0; i < rows; ++i) {
        const Person p = existing(2 * i);
        // The insert returns the new row's record number, which the deletion mark below needs. A
        // deleted row is therefore written in full first and keeps its key and values in the
        // table.
        const std::uint32_t r = a.insert({{f_ruc, engine::Value::character(p.ruc)},
                                          {f_nombre, engine::Value::character(p.nombre)},
                                          {f_estado, engine::Value::character(p.estado)},
                                          {f_tipo, engine::Value::character(p.tipo)},
                                          {f_dir, engine::Value::character(p.direccion)}});
        if (deleted_at_start(2 * i)) a.set_deleted(r, true);
    }
    rt.session().end_transaction();
    rt.close("Persona");
    rt.close_database();
    return receive;
}

// The timed body for our side. Start-up, configuration and closing the database all count in its
// time, as opening and closing the connection do for SQLite.
void load_ours(const std::string& root, const std::string& receive) {
    FixedClock clock{LocalDateTime{{2026, 1, 5}, 10, 0, 0, 0}};
    QuietUi ui;
    runtime::Runtime rt{clock, ui, root};
    zprutina::ZorpRutina rutina{rt};
    zpcorreo::Xml xml{rt};
    zpcorreo::CorreoUE correoue{rt};
    // The runtime is given the addresses of objects on this stack frame. They are set before
    // procesarxml runs and must stay alive until it returns.
    rt.oZorpRutina = &rutina;
    rt.oCorreoXML = &xml;
    rt.oCorreoUE = &correoue;
    rutina.varmain();
    correoue.load_configuration();
    rutina.procesarxml();
    rt.close_database();
    // The first 40 characters of kFile are the name without ".XML", so this is the name the file
    // bears once it is loaded. Its presence is the proof that the file was taken; the throw below
    // turns into a failed step in in_child.
    const std::string loaded = receive + std::string(kFile).substr(0, 40) + ".XMQ";
    if (ui.messages != 0 || !fs::exists(loaded))
        throw Error(err::kGeneric, "the reference file was not loaded");
}

// What the two sides are compared by. The digest is chained from row to row, so both sides must
// feed it the same rows in the same order and with the same separators.
struct Outcome {
    std::uint64_t live = 0, digest = 0;
};

// Character fields come back padded with blanks to their width, while SQLite keeps the text as it
// was bound. Without the trim the digests could not match.
std::string trimmed(const engine::Value& v) {
    return std::string(text::rtrim(v.text()));
}

// Reads the table file directly, without the runtime, and runs in the parent after the timed child
// has ended. The structure check comes first, so a damaged table is reported as such and not as a
// difference in contents.
Outcome outcome_ours(const std::string& root) {
    engine::session::Session session;
    const std::string data = root + "/Data";
    session.set_database_folder(data);
    engine::table::Table& t = session.use(data + "/persona.dbf").table();
    const auto problems = t.check();
    if (!problems.empty()) {
        std::fprintf(stderr, "our table is damaged: %s\n", problems.front().c_str());
        std::exit(1);
    }
    // The key comes first and the other four follow in the order of outcome_sqlite's SELECT.
    // Reordering one without the other changes the digest.
    const int f[] = {t.field_index("ruc"), t.field_index("nombre"), t.field_index("estado"),
                     t.field_index("tipo_persona"), t.field_index("direccion")};
    std::map<std::string, std::string> rows;  // in key order, as SQLite's primary key gives them
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        if (t.is_deleted(r)) continue;
        std::string rest;
        // A bar follows every value, the last one too, just as the SELECT on the SQLite side ends
        // with '|'.
        for (int i = 1; i < 5; ++i) rest += trimmed(t.get(r, f[i])) + "|";
        // emplace refuses a key that is already there, which would mean that the merge added a
        // second live row instead of updating the first.
        if (!rows.emplace(trimmed(t.get(r, f[0])), rest).second) {
            std::fprintf(stderr, "our table holds a key twice\n");
            std::exit(1);
        }
    }
    Outcome o;
    for (const auto& [k, v] : rows) {
        ++o.live;
        // The key goes in first and then the joined columns, each step starting from the digest so
        // far.
        o.digest = bench::digest(bench::digest(o.digest, k), v);
    }
    return o;
}

// --- SQLite ---

void check_sqlite(int rc, sqlite3* db, const char* what) {
    // One check serves all the calls: exec and prepare succeed with SQLITE_OK, a step with
    // SQLITE_DONE or SQLITE_ROW. Exiting here within a child leaves the pipe without a result,
    // which in_child reports as a failed step.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void fill_sqlite(const std::string& path, std::uint64_t rows) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    check_sqlite(sqlite3_exec(db,
                              "CREATE TABLE persona (ruc TEXT PRIMARY KEY, nombre TEXT, estado "
                              "TEXT, tipo_persona TEXT, direccion TEXT)",
                              nullptr, nullptr, nullptr),
                 db, "create");
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* ins = nullptr;
    check_sqlite(
        sqlite3_prepare_v2(db, "INSERT INTO persona VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr), db,
        "prepare");
    for (std::uint64_t i = 0; i < rows; ++i) {
        // Rows that our table holds as deleted are left out here, so a key that our side revives
        // is a plain insert for SQLite.
        if (deleted_at_start(2 * i)) continue;
        const Person p = existing(2 * i);
        int c = 0;
        // The list follows the column order of CREATE TABLE, and the counter is raised before use
        // because SQLite numbers parameters from 1.
        for (const std::string* s : {&p.ruc, &p.nombre, &p.estado, &p.tipo, &p.direccion})
            sqlite3_bind_text(ins, ++c, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        check_sqlite(sqlite3_step(ins), db, "load");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

void load_sqlite(const std::string& path, const std::string& file) {
    // The document is declared before the statement and outlives it, which the SQLITE_STATIC
    // bindings below depend on: SQLite keeps pointers into it and makes no copies.
    pugi::xml_document doc;
    if (!doc.load_file(file.c_str())) {
        std::fprintf(stderr, "sqlite side: the file does not parse\n");
        std::exit(1);
    }
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    // Set before the transaction begins, so the whole load runs under this cache size.
    check_sqlite(sqlite3_exec(db, bench::peer_cache_pragma().c_str(), nullptr, nullptr, nullptr),
                 db, "cache");
    sqlite3_stmt* up = nullptr;
    // ON CONFLICT names no target and so covers any uniqueness conflict; the primary key on ruc is
    // the only one the table has. "excluded" stands for the row that was about to be inserted.
    check_sqlite(sqlite3_prepare_v2(db,
                                    "INSERT INTO persona VALUES (?, ?, ?, ?, ?) ON CONFLICT DO "
                                    "UPDATE SET nombre = excluded.nombre, estado = "
                                    "excluded.estado, tipo_persona = excluded.tipo_persona, "
                                    "direccion = excluded.direccion",
                                    -1, &up, nullptr),
                 db, "prepare");
    // Attribute names in the table's column order, since the INSERT lists no columns and the
    // parameters are bound by position.
    static const char* const kColumns[] = {"ruc", "nombre", "estado", "tipo_persona", "direccion"};
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    // Choosing children by name passes over the control row, which is also a child of the root.
    for (pugi::xml_node row : doc.document_element().children("c_persona")) {
        int c = 0;
        for (const char* column : kColumns)
            sqlite3_bind_text(up, ++c, row.attribute(column).value(), -1, SQLITE_STATIC);
        check_sqlite(sqlite3_step(up), db, "upsert");
        sqlite3_reset(up);
    }
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_finalize(up);
    sqlite3_close(db);
}

Outcome outcome_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite3_stmt* q = nullptr;
    // Joining with || gives NULL as soon as one part is NULL; both loaders bind text to every
    // column, so this does not arise. The order by ruc is a byte comparison, the same as that of
    // the std::map in outcome_ours.
    check_sqlite(sqlite3_prepare_v2(db,
                                    "SELECT ruc, nombre || '|' || estado || '|' || tipo_persona "
                                    "|| '|' || direccion || '|' FROM persona ORDER BY ruc",
                                    -1, &q, nullptr),
                 db, "prepare");
    Outcome o;
    while (sqlite3_step(q) == SQLITE_ROW) {
        ++o.live;
        o.digest = bench::digest(
            bench::digest(o.digest, reinterpret_cast<const char*>(sqlite3_column_text(q, 0))),
            reinterpret_cast<const char*>(sqlite3_column_text(q, 1)));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return o;
}

// --- Measuring ---

struct Measured {
    double seconds = 0;
    long peak_kb = 0;
};

// Runs `body` in a child process pinned to one core; its wall time and peak memory. `out`
// (at most 4 KiB) comes back from the child.
Measured in_child(const std::function<void(std::string& out)>& body, std::string* out = nullptr) {
    // The child sends its seconds, then a length, then that many bytes of text; the parent reads
    // them in the same order.
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        // Pinned before the clock starts, so the move to the core is not part of the time.
        bench::pin_to_one_core();
        int rc = 0;
        std::string text;
        const auto start = Steady::now();
        // An Error must not leave the child's branch, or the child would carry on with the
        // parent's code. It is printed and becomes exit code 1.
        try {
            body(text);
        } catch (const Error& e) {
            std::fprintf(stderr, "bench_master: error %d: %s %s\n", e.number(), e.message().c_str(),
                         e.details().c_str());
            rc = 1;
        }
        const double s = std::chrono::duration<double>(Steady::now() - start).count();
        text.resize(std::min<std::size_t>(text.size(), 4096));
        const std::uint32_t n = static_cast<std::uint32_t>(text.size());
        if (::write(pipe_fd[1], &s, sizeof s) != sizeof s ||
            ::write(pipe_fd[1], &n, sizeof n) != sizeof n ||
            ::write(pipe_fd[1], text.data(), n) != static_cast<ssize_t>(n))
            rc = 1;
        // _exit does not flush stdio buffers, so whatever the body printed is pushed out first.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    ::close(pipe_fd[1]);
    Measured m;
    std::uint32_t n = 0;
    // A child that ended early closes its end of the pipe, so the read comes up short and got
    // turns false. The length then stays 0 and no text is read.
    bool got = ::read(pipe_fd[0], &m.seconds, sizeof m.seconds) == sizeof m.seconds &&
               ::read(pipe_fd[0], &n, sizeof n) == sizeof n;
    std::string text(n, '\0');
    // A pipe may hand over fewer bytes than asked for, so reading goes on until all n are there;
    // end of file or an error clears got and ends the loop.
    for (std::size_t at = 0; got && at < n;) {
        const ssize_t k = ::read(pipe_fd[0], text.data() + at, n - at);
        if (k <= 0) got = false;
        at += static_cast<std::size_t>(std::max<ssize_t>(k, 0));
    }
    ::close(pipe_fd[0]);
    int status = 0;
    // wait4 fills in the usage of this one child, where getrusage for children would mix all the
    // steps so far. Linux gives ru_maxrss in KiB.
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    // All three must hold: a complete result, a normal exit and code 0. Otherwise the whole
    // benchmark stops, so no figure comes from a step that failed.
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_master: a step failed\n");
        std::exit(1);
    }
    if (out) *out = text;
    m.peak_kb = ru.ru_maxrss;
    return m;
}

// Sorts its own copy, leaving the caller's order alone. The list must not be empty. For an even
// count the median is the upper of the two middle values: of 4 runs, the third smallest.
void print_row(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-14s min %9.3f  median %9.3f %s\n", what, v.front(), v[v.size() / 2], unit);
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t rows = 1000000;
    int repeat = 3;
    fs::path parent;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf(
                "bench_master [--rows N] [--repeat R] [--dir FOLDER]\n"
                "Runs procesarxml over a reference file of N Persona rows (default 1000000;\n"
                "half present keys, some of them deleted rows, half new) onto the reference\n"
                "installation whose Persona holds N rows, against SQLite parsing the same file\n"
                "and upserting every row by primary key in one transaction with our cache\n"
                "budget. Each side runs in a process of its own pinned to one core; prints min\n"
                "and median of R runs (default 3) of the times, the ratio ours / SQLite's\n"
                "(target <= 0.6), each side's peak memory and the received cursor's size, after\n"
                "checking both tables hold the same rows. Works in a new folder under FOLDER\n"
                "(default the temporary folder), removed after.\n");
            return 0;
        }
        // Text that is not a number reads as 0 and is raised to the minimum, 4 rows here and 1 run
        // below; print_row relies on there being at least one run.
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::max<long long>(4, std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            parent = argv[++i];
        else {
            std::fprintf(stderr, "bench_master: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    // key_of_line needs a row count that 7919 does not divide. With exactly 7919 rows, (h * 7919)
    // % rows would be 0 for every h and each even line would carry key 0; one more row avoids
    // that.
    if (rows % 7919 == 0) ++rows;
    const bench::ScratchDir scratch("zorp_bench_master", parent);
    const fs::path pristine = scratch.path() / "pristine";
    // Written once for all runs. SQLite parses this file in place, while our side gets a copy each
    // time because the load renames it.
    const std::string file = (scratch.path() / kFile).string();
    write_file(file, rows);
    std::string receive;
    // The fill happens in a child, so nothing it opens or allocates remains in this process; the
    // receive folder's path comes back through the pipe.
    in_child([&](std::string& out) { out = fill_ours(pristine.string(), rows); }, &receive);
    // The path points into the pristine tree. Made relative to it, it can be applied to the copy
    // used by each run.
    const std::string relative = fs::relative(receive, pristine).string();
    const std::string theirs_start = (scratch.path() / "sqlite_start.sqlite").string();
    in_child([&](std::string&) { fill_sqlite(theirs_start, rows); });

    std::vector<double> ours_s, theirs_s, ratio, ours_mb, theirs_mb;
    for (int r = 0; r < repeat; ++r) {
        const fs::path ours = scratch.path() / ("ours" + std::to_string(r));
        const std::string theirs = (scratch.path() / ("sqlite" + std::to_string(r))).string();
        // The load changes the installation, so every run begins with a new copy of the same
        // starting state, and SQLite's likewise.
        copy_tree(pristine, ours);
        fs::copy_file(theirs_start, theirs);
        const std::string our_receive = (ours / relative).string() + "/";
        fs::create_directories(our_receive);
        fs::copy_file(file, our_receive + kFile);
        ::sync();
        // A sync comes before each of the two loads, so pages left over from the copying, or from
        // our load when SQLite's turn comes, are not written back during the measured time.
        const Measured a = in_child([&](std::string&) { load_ours(ours.string(), our_receive); });
        ::sync();
        const Measured b = in_child([&](std::string&) { load_sqlite(theirs, file); });
        const Outcome got_ours = outcome_ours(ours.string()), got_theirs = outcome_sqlite(theirs);
        // With 16 rows, 14 start live; the file updates 7 of those, revives key 0 and adds 8 odd
        // keys, so both sides must end with 23 rows. The digest catches tables whose counts agree
        // but whose values do not.
        if (got_ours.live != got_theirs.live || got_ours.digest != got_theirs.digest) {
            std::fprintf(stderr, "the tables differ: ours %llu rows, sqlite %llu rows%s\n",
                         (unsigned long long)got_ours.live, (unsigned long long)got_theirs.live,
                         got_ours.digest != got_theirs.digest ? ", other contents" : "");
            return 1;
        }
        // Removed before the next run, so the disk holds one pair of working copies at a time.
        fs::remove_all(ours);
        fs::remove(theirs);
        ours_s.push_back(a.seconds);
        theirs_s.push_back(b.seconds);
        // Each ratio pairs the two loads of the same run, so its median need not equal the
        // quotient of the two medians.
        ratio.push_back(a.seconds / b.seconds);
        ours_mb.push_back(static_cast<double>(a.peak_kb) / 1024);
        theirs_mb.push_back(static_cast<double>(b.peak_kb) / 1024);
    }
    // Rows 0, 8, 16 and so on start deleted, hence the rounding up: 10 rows have 2 deleted ones,
    // and (10 + 7) / 8 is 2.
    std::printf("reference file of %llu rows onto %llu rows (%llu deleted), %d runs\n",
                (unsigned long long)rows, (unsigned long long)rows,
                (unsigned long long)((rows + 7) / 8), repeat);
    bench::print_cache_note();
    print_row("ours", ours_s, "s");
    print_row("sqlite", theirs_s, "s");
    print_row("ratio", ratio, "(target <= 0.6)");
    print_row("ours peak", ours_mb, "MiB");
    // Computed, not measured: at 215 bytes a row, 1000000 rows make about 205.0 MiB.
    std::printf("  %-14s %9.1f MiB (target: ours peak <= cursor + 64)\n", "cursor",
                static_cast<double>(rows) * kCursorWidth / (1 << 20));
    print_row("sqlite peak", theirs_mb, "MiB");
    return 0;
}
