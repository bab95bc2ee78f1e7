// The formulation accumulation (CorreoUE::acumula_mfp) over a stage of --lines expense lines,
// --lines / 10 income lines (at most 9999), --ceilings ceilings by source of funds (and as many by
// source and project type) and --ceilings / 10 goals, against SQLite computing the same grouped
// sums and updates (the stage's ceilings zeroed, then set from the grouped lines, the typed ones
// through the lines' goals) in one transaction, in the same run, on the same file system. Both
// commit durably (our journal with fsync; SQLite's rollback journal with its default synchronous
// mode), SQLite's page cache gets our budget, and each side runs in a process of its own from
// the same rows; both results are checked against the sums computed here.
#include "common/bench_fair.h"
#include "engine/session/session.h"
#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/xml.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/tables.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp;

namespace {

constexpr const char* kYear = "2026";
constexpr const char* kUnit = "000123";
constexpr const char* kStage = "21";

// The width is a minimum, so digits(7, 4) gives "0007" while a longer number keeps all its digits
// and would no longer fit a fixed code. Callers therefore cap the value or take a remainder first.
std::string digits(long v, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*ld", width, v);
    return b;
}

// The stage's rows, the same for both sides.
struct Work {
    // Both loaders and expected() derive every row from its index alone, so changing a formula
    // here changes all three alike. ceilings and goals must be above zero, since rows are dealt
    // out by remainders of them.
    int lines, incomes, ceilings, goals;
    // Ceiling c: origen, fuente_financ, tipo_recurso; its project type alternates.
    std::string source(int c) const {
        // Packs the three two-character codes into six characters, which callers cut at 0, 2 and
        // 4. Ceiling 12345 gives "12", "34" and "05". Codes stay unique below 100000 ceilings,
        // which the primary keys on the SQLite side rely on; ceiling 100000 would repeat the code
        // of ceiling 0.
        return digits(c / 1000 % 100, 2) + digits(c / 10 % 100, 2) + digits(c % 10, 2);
    }
    char ceiling_type(int c) const { return c % 2 ? '2' : '1'; }
    int line_ceiling(int i) const { return i % ceilings; }
    int line_goal(int i) const { return i % goals; }
    double line_amount(int i) const { return static_cast<double>(i % 997) + 0.25; }
    int income_ceiling(int i) const { return (i * 7) % ceilings; }
    double income_amount(int i) const { return static_cast<double>(i % 89) + 0.5; }
    // Goal g's project: its type is 1 or 2; every 50th goal is missing (its lines count only
    // for the ceiling by source, under the blank type).
    bool goal_exists(int g) const { return g % 50 != 49; }
    // Goal 3 has type 2 and goal 4 has type 1. The type becomes the first character of the goal's
    // project code in both loaders.
    char goal_type(int g) const { return g % 3 ? '1' : '2'; }
};

// What each side's ceilings hold afterwards: the sums of their distributed amounts.
struct Sums {
    double expense = 0, income = 0, typed_expense = 0;
};

Sums expected(const Work& w) {
    Sums s;
    for (int i = 0; i < w.lines; ++i) {
        s.expense += w.line_amount(i);
        const int g = w.line_goal(i), c = w.line_ceiling(i);
        if (w.goal_exists(g) && w.goal_type(g) == w.ceiling_type(c))
            s.typed_expense += w.line_amount(i);
    }
    for (int i = 0; i < w.incomes; ++i) s.income += w.income_amount(i);
    return s;
}

// --- Ours: a database container with the five formulation tables ---------------------------

class SilentUi final : public ui::Ui {
  public:
    // Answers at once so that nothing waits for a person, and writes to stderr to keep the results
    // on stdout apart.
    ui::Answer message(const ui::Message& m) override {
        std::fprintf(stderr, "message: %s: %s\n", m.title.c_str(), m.text.c_str());
        return ui::Answer::Ok;
    }
    // Only a status that waits for a key is shown; the others are dropped. The view need not end
    // in a null character, hence the explicit length in the format.
    void status(std::string_view t, ui::Wait w, std::chrono::milliseconds) override {
        if (w == ui::Wait::Key) std::fprintf(stderr, "status: %.*s\n", int(t.size()), t.data());
    }
    void clear_status() override {}
    std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                           std::string_view) override {
        return std::nullopt;
    }
    // Returns without sleeping, so no pause counts in the measured time.
    void pause(std::chrono::milliseconds, bool) override {}
    void clear_screen() override {}
};

// Appends rows (texts in column order; numbers by the field's type) to a table of the
// container, its tags kept (the table opened alone, exclusive, as the loader of the files).
void append(const std::string& file, const std::function<bool(std::vector<std::string>&)>& next) {
    engine::table::Table t = engine::table::Table::open(file);
    std::string image = t.blank_record();
    std::vector<std::string> row;
    while (next(row)) {
        // Each row starts from a fresh blank record, so columns beyond the end of a short row stay
        // blank and nothing carries over from the row before.
        image = t.blank_record();
        for (std::size_t f = 0; f < row.size(); ++f) {
            // The texts must follow the table's field order, because position f picks the field.
            // Only type N is parsed as a number; every other type is stored as characters.
            const char type = t.fields()[f].type;
            t.put(image.data(), static_cast<int>(f),
                  type == 'N' ? engine::Value::numeric(std::strtod(row[f].c_str(), nullptr))
                              : engine::Value::character(row[f]));
        }
        t.append_record(image.data());
    }
    t.close();
}

// Creates the empty container first, then appends to each table file directly. The order of values
// in every row below has to match the field order of the table definitions.
void fill_ours(const std::string& folder, const Work& w) {
    refinst::Options o;
    std::vector<refinst::TableDef> all, tables;
    refinst::formulation_tables(o, all);
    for (refinst::TableDef& d : all)
        if (d.name == "Pp_Formulacion" || d.name == "Pp_Formulacion_Tap" || d.name == "Pp_Meta" ||
            d.name == "Pp_Formulacion_Gastos" || d.name == "Pp_Formulacion_Ingresos") {
            // Drops whatever rows the definition carries, so that the table holds only the rows
            // generated from Work.
            d.rows = {};
            tables.push_back(std::move(d));
        }
    {
        // The inner block ends the runtime before append() opens the same table files exclusively.
        FixedClock clock(o.stamp);
        SilentUi ui;
        runtime::Runtime rt(clock, ui, folder);
        fs::create_directories(fs::path(folder) / "Data");
        refinst::write_database(rt, (fs::path(folder) / "Data" / "ZORP.DBC").string(), tables, {},
                                o);
    }
    const fs::path data = fs::path(folder) / "Data";
    const std::string y = kYear, u = kUnit, t = kStage;
    int n = 0;
    // Turns a row formula into the callback append() expects, which returns false after limit
    // rows. limit and f are copied because the parameters are gone once this returns, while n is
    // shared by reference and reset here. Use one generator to its end before making the next, or
    // the two would share a count.
    auto counted = [&](int limit, const std::function<void(std::vector<std::string>&, int)>& f) {
        n = 0;
        return [&, limit, f](std::vector<std::string>& row) {
            if (n >= limit) return false;
            f(row, n++);
            return true;
        };
    };
    append((data / "pp_formulacion.dbf").string(),
           counted(w.ceilings, [&](std::vector<std::string>& row, int c) {
               const std::string s = w.source(c);
               // The two 5s are leftover amounts put there on purpose, the same as on the SQLite
               // side: the accumulation has to clear them even where no line refers to the
               // ceiling, or they end up in the checked sums.
               row = {y,   u,   t,  s.substr(0, 2), s.substr(2, 2), s.substr(4, 2), "1000", "0",
                      "5", "5", "A"};
           }));
    append((data / "pp_formulacion_tap.dbf").string(),
           counted(w.ceilings, [&](std::vector<std::string>& row, int c) {
               const std::string s = w.source(c);
               row = {y,
                      u,
                      t,
                      s.substr(0, 2),
                      s.substr(2, 2),
                      s.substr(4, 2),
                      std::string(1, w.ceiling_type(c)),
                      "1000",
                      "0",
                      "5",
                      "5",
                      "A"};
           }));
    // Goals keep a counter of their own, because an index without a goal gives no row: after goal
    // 48 comes goal 50.
    int g = 0;
    append((data / "pp_meta.dbf").string(), [&](std::vector<std::string>& row) {
        while (g < w.goals && !w.goal_exists(g)) ++g;
        // The skipping loop can itself reach the end, so the limit is tested after it.
        if (g >= w.goals) return false;
        row = {y,    u,     t,      digits(g, 4),
               "03", "006", "0010", std::string(1, w.goal_type(g)) + "000001"};
        ++g;
        return true;
    });
    append((data / "pp_formulacion_gastos.dbf").string(),
           counted(w.lines, [&](std::vector<std::string>& row, int i) {
               const std::string s = w.source(w.line_ceiling(i));
               row = {y,
                      u,
                      t,
                      digits(w.line_goal(i), 4),
                      s.substr(0, 2),
                      s.substr(2, 2),
                      s.substr(4, 2),
                      "5",
                      "1",
                      digits(i / (w.ceilings * 10) % 100, 2),
                      digits(i / w.ceilings % 10, 2),
                      "",
                      "",
                      "",
                      "",
                      std::to_string(w.line_amount(i)),
                      "0",
                      "A"};
           }));
    append((data / "pp_formulacion_ingresos.dbf").string(),
           counted(w.incomes, [&](std::vector<std::string>& row, int i) {
               const std::string s = w.source(w.income_ceiling(i));
               row = {y,
                      u,
                      t,
                      digits(i, 4),
                      s.substr(0, 2),
                      s.substr(2, 2),
                      s.substr(4, 2),
                      "1",
                      "1",
                      std::to_string(w.income_amount(i)),
                      "A"};
           }));
}

// Reads the result back from the files through a session of its own, so it sees what the
// accumulating process left on disk and not that process's memory.
Sums sums_ours(const std::string& folder) {
    engine::session::Session s;
    s.set_database_folder((fs::path(folder) / "Data").string());
    Sums out;
    for (const char* name : {"pp_formulacion", "pp_formulacion_tap"}) {
        engine::table::Table& t =
            s.use((fs::path(folder) / "Data" / (std::string(name) + ".dbf")).string()).table();
        // The table is verified before its amounts are trusted: correct sums from a damaged table
        // must not pass as a good run.
        const auto problems = t.check();
        if (!problems.empty()) {
            std::fprintf(stderr, "%s is damaged: %s\n", name, problems.front().c_str());
            std::exit(1);
        }
        const int fg = t.field("monto_dis2"), fi = t.field("monto_dis3");
        // Record numbers start at 1, so the last one equals the record count.
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            if (std::string(name) == "pp_formulacion") {
                out.expense += t.get(r, fg).as_number();
                out.income += t.get(r, fi).as_number();
            } else {
                out.typed_expense += t.get(r, fg).as_number();
            }
        }
    }
    return out;
}

// This is the whole measured step on our side, opening the database included, as the SQLite step
// includes opening its file.
void accumulate_ours(const std::string& folder) {
    SilentUi ui;
    runtime::Runtime rt(real_clock(), ui, folder);
    rt.open_database((fs::path(folder) / "Data" / "ZORP.DBC").string());
    zpcorreo::Xml xml(rt);
    zpcorreo::CorreoUE correo(rt);
    // The runtime gets plain pointers to these two locals, so they must be set before the call and
    // are valid only until this function returns. Both are declared after rt and so are destroyed
    // before it.
    rt.oCorreoXML = &xml;
    rt.oCorreoUE = &correo;
    // The key is year, unit and stage run together: "202600012321".
    correo.acumula_mfp(std::string(kYear) + kUnit + kStage);
}

// --- SQLite ---------------------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
    // One helper serves open, prepare, exec and step, so the row and done codes of a step count as
    // success too. An exit in a measured child ends with a non-zero status, which in_child turns
    // into the end of the benchmark.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}
void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

std::string sqlite_path(const std::string& folder) {
    return (fs::path(folder) / "formulacion.sqlite").string();
}

// The same list in the same order serves the primary keys, the indexes and the grouping. source()
// in fill_sqlite binds its values in this order as well.
constexpr const char* kSourceCols =
    "ano_eje, sec_ejec, tipo_presupuesto, origen, fuente_financ, "
    "tipo_recurso";

void fill_sqlite(const std::string& folder, const Work& w) {
    sqlite3* db = nullptr;
    check(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    const std::string src = kSourceCols;
    exec(db, "CREATE TABLE pp_formulacion (" + src +
                 ", monto_asignado REAL, monto_distribuido_gasto REAL, "
                 "monto_distribuido_ingreso REAL, PRIMARY KEY (" +
                 src + "))");
    exec(db, "CREATE TABLE pp_formulacion_tap (" + src +
                 ", tipo_act_proy TEXT, monto_asignado REAL, monto_distribuido_gasto REAL, "
                 "monto_distribuido_ingreso REAL, PRIMARY KEY (" +
                 src + ", tipo_act_proy))");
    exec(db,
         "CREATE TABLE pp_meta (ano_eje, sec_ejec, tipo_presupuesto, sec_meta, act_proy, "
         "PRIMARY KEY (ano_eje, sec_ejec, tipo_presupuesto, sec_meta))");
    exec(db, "CREATE TABLE gastos (" + src + ", sec_meta TEXT, monto REAL)");
    // The index has the columns of the GROUP BY in the same order, so SQLite can read the lines
    // already grouped.
    exec(db, "CREATE INDEX fp_gasto ON gastos (" + src + ")");
    exec(db, "CREATE TABLE ingresos (" + src + ", monto REAL)");
    exec(db, "CREATE INDEX fp_ingreso ON ingresos (" + src + ")");
    // One transaction for the whole load, since otherwise each INSERT would be a durable commit of
    // its own.
    exec(db, "BEGIN");
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
        return st;
    };
    // SQLite must copy the text, because most callers pass temporaries that are gone before the
    // step runs.
    auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
        sqlite3_bind_text(st, i, v.c_str(), -1, SQLITE_TRANSIENT);
    };
    // Fills parameters 1 to 6; callers add their own from 7 on. The year and codes are bound as
    // text on purpose: these columns have no declared type, so a number stored there would not
    // equal the quoted literals in the accumulation's WHERE.
    auto source = [&](sqlite3_stmt* st, const std::string& s) {
        text(st, 1, kYear);
        text(st, 2, kUnit);
        text(st, 3, kStage);
        text(st, 4, s.substr(0, 2));
        text(st, 5, s.substr(2, 2));
        text(st, 6, s.substr(4, 2));
    };
    auto step = [&](sqlite3_stmt* st) {
        check(sqlite3_step(st), db, "insert");
        // A statement must be reset before it can be bound again. The reset keeps the old
        // bindings, so each row has to bind every parameter anew.
        sqlite3_reset(st);
    };
    sqlite3_stmt* plan = prepare("INSERT INTO pp_formulacion VALUES (?,?,?,?,?,?,1000,5,5)");
    sqlite3_stmt* typed = prepare("INSERT INTO pp_formulacion_tap VALUES (?,?,?,?,?,?,?,1000,5,5)");
    for (int c = 0; c < w.ceilings; ++c) {
        source(plan, w.source(c));
        step(plan);
        source(typed, w.source(c));
        text(typed, 7, std::string(1, w.ceiling_type(c)));
        step(typed);
    }
    sqlite3_stmt* goal = prepare("INSERT INTO pp_meta VALUES (?,?,?,?,?)");
    for (int g = 0; g < w.goals; ++g) {
        if (!w.goal_exists(g)) continue;
        text(goal, 1, kYear);
        text(goal, 2, kUnit);
        text(goal, 3, kStage);
        text(goal, 4, digits(g, 4));
        text(goal, 5, std::string(1, w.goal_type(g)) + "000001");
        step(goal);
    }
    sqlite3_stmt* line = prepare("INSERT INTO gastos VALUES (?,?,?,?,?,?,?,?)");
    for (int i = 0; i < w.lines; ++i) {
        source(line, w.source(w.line_ceiling(i)));
        text(line, 7, digits(w.line_goal(i), 4));
        sqlite3_bind_double(line, 8, w.line_amount(i));
        step(line);
    }
    sqlite3_stmt* income = prepare("INSERT INTO ingresos VALUES (?,?,?,?,?,?,?)");
    for (int i = 0; i < w.incomes; ++i) {
        source(income, w.source(w.income_ceiling(i)));
        sqlite3_bind_double(income, 7, w.income_amount(i));
        step(income);
    }
    // All statements are finalized before the close, which SQLite refuses while any is still open.
    for (sqlite3_stmt* st : {plan, typed, goal, line, income}) sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

void accumulate_sqlite(const std::string& folder) {
    sqlite3* db = nullptr;
    check(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    // The cache size belongs to the connection, so it is set here in the measured one and not when
    // the file is filled.
    exec(db, bench::peer_cache_pragma());
    const std::string stage = std::string("ano_eje = '") + kYear + "' AND sec_ejec = '" + kUnit +
                              "' AND tipo_presupuesto = '" + kStage + "'";
    const std::string on =
        "t.ano_eje = s.ano_eje AND t.sec_ejec = s.sec_ejec AND "
        "t.tipo_presupuesto = s.tipo_presupuesto AND t.origen = s.origen AND "
        "t.fuente_financ = s.fuente_financ AND t.tipo_recurso = s.tipo_recurso";
    exec(db, "BEGIN");
    // The updates below touch only ceilings that have a group. With the default sizes 9999
    // ceilings get an income line, and the other 40001 would keep their old 5 without this step.
    for (const char* t : {"pp_formulacion", "pp_formulacion_tap"})
        exec(db, std::string("UPDATE ") + t +
                     " SET monto_distribuido_gasto = 0, monto_distribuido_ingreso = 0 WHERE " +
                     stage);
    exec(db, std::string("WITH s AS (SELECT ") + kSourceCols +
                 ", sum(monto) AS m FROM gastos WHERE " + stage + " GROUP BY " + kSourceCols +
                 ") UPDATE pp_formulacion AS t SET monto_distribuido_gasto = s.m FROM s WHERE " +
                 on);
    exec(db, std::string("WITH s AS (SELECT ") + kSourceCols +
                 ", sum(monto) AS m FROM ingresos WHERE " + stage + " GROUP BY " + kSourceCols +
                 ") UPDATE pp_formulacion AS t SET monto_distribuido_ingreso = s.m FROM s WHERE " +
                 on);
    // The LEFT JOIN keeps lines whose goal does not exist and gives them a blank type. The type is
    // the seventh grouping column, so one source can yield several sums; the final condition picks
    // the one matching the ceiling's type, and blank sums match none.
    exec(db,
         "WITH s AS (SELECT g.ano_eje, g.sec_ejec, g.tipo_presupuesto, g.origen, "
         "g.fuente_financ, g.tipo_recurso, coalesce(substr(m.act_proy, 1, 1), ' ') AS tipo, "
         "sum(g.monto) AS m FROM gastos g LEFT JOIN pp_meta m ON m.ano_eje = g.ano_eje AND "
         "m.sec_ejec = g.sec_ejec AND m.tipo_presupuesto = g.tipo_presupuesto AND "
         "m.sec_meta = g.sec_meta WHERE g.ano_eje = '" +
             std::string(kYear) + "' AND g.sec_ejec = '" + kUnit + "' AND g.tipo_presupuesto = '" +
             kStage +
             "' GROUP BY 1, 2, 3, 4, 5, 6, 7) UPDATE pp_formulacion_tap AS t SET "
             "monto_distribuido_gasto = s.m FROM s WHERE " +
             on + " AND t.tipo_act_proy = s.tipo");
    exec(db, "COMMIT");
    sqlite3_close(db);
}

Sums sums_sqlite(const std::string& folder) {
    sqlite3* db = nullptr;
    check(sqlite3_open(sqlite_path(folder).c_str(), &db), db, "open");
    Sums s;
    sqlite3_stmt* q = nullptr;
    // total() gives 0.0 over no rows where sum() would give NULL. The three columns come in the
    // order of the fields of Sums.
    check(sqlite3_prepare_v2(db,
                             "SELECT (SELECT total(monto_distribuido_gasto) FROM pp_formulacion), "
                             "(SELECT total(monto_distribuido_ingreso) FROM pp_formulacion), "
                             "(SELECT total(monto_distribuido_gasto) FROM pp_formulacion_tap)",
                             -1, &q, nullptr),
          db, "sums");
    check(sqlite3_step(q), db, "sums");
    s = {sqlite3_column_double(q, 0), sqlite3_column_double(q, 1), sqlite3_column_double(q, 2)};
    sqlite3_finalize(q);
    sqlite3_close(db);
    return s;
}

bool same(const Sums& a, const Sums& b) {
    auto near = [](double x, double y) {
        // The tolerance is relative to the wanted value b, with a floor for small totals: 2000000
        // allows a difference of 2, and 0 allows 0.000001.
        return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
    };
    return near(a.expense, b.expense) && near(a.income, b.income) &&
           near(a.typed_expense, b.typed_expense);
}

}  // namespace

int main(int argc, char** argv) {
    Work w{500000, 50000, 50000, 5000};
    int repeat = 3;
    fs::path parent;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::printf(
                "bench_acumula [--lines N] [--ceilings C] [--repeat R] [--dir FOLDER]\n"
                "The formulation accumulation over a stage of N expense lines (default 500000),\n"
                "N/10 income lines (at most 9999), C ceilings (default 50000) by source and C by "
                "source and\n"
                "project type, and C/10 goals: ours (acumula_mfp through its second instances,\n"
                "one durable transaction) against SQLite's grouped sums and UPDATE ... FROM in\n"
                "one transaction with our cache budget. Each side runs in a process of its own\n"
                "from fresh files; prints the min and median of R runs (default 3), the ratio\n"
                "ours / SQLite's and each side's peak memory, after checking both sides' sums\n"
                "against the sums computed from the rows. Works in a new folder under FOLDER\n"
                "(default the temporary folder), removed after.\n");
            return 0;
        }
        // Every option from here on takes a value, so the last argument cannot start one. Unknown
        // arguments are passed over.
        if (i + 1 >= argc) break;
        if (!std::strcmp(argv[i], "--lines"))
            w.lines = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--ceilings"))
            w.ceilings = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir"))
            parent = argv[++i];
    }
    w.incomes = std::min(w.lines / 10, 9999);  // sec_ingreso has four digits
    // Income and goal counts follow from the options and replace the defaults set above. At least
    // one goal is kept because lines are dealt out by a remainder of it, and at most 9999 because
    // its code has four digits: 100000 ceilings would ask for 10000.
    w.goals = std::max(1, w.ceilings / 10);
    if (w.goals > 9999) w.goals = 9999;
    // Done before any measured step, so that the child processes of both sides inherit the same
    // single core.
    bench::pin_to_one_core();
    bench::ScratchDir scratch("bench_acumula", parent);
    std::printf("acumula_mfp: %d expense lines, %d income lines, %d + %d ceilings, %d goals\n",
                w.lines, w.incomes, w.ceilings, w.ceilings, w.goals);
    bench::print_cache_note();
    const Sums want = expected(w);
    // These folders are filled once and only copied afterwards. The accumulation rewrites the
    // ceilings, so each run needs a fresh copy that still holds the old 5s; copying happens
    // outside the measured time.
    const std::string pristine_ours = (scratch.path() / "ours").string();
    const std::string pristine_peer = (scratch.path() / "peer").string();
    fs::create_directories(pristine_ours);
    fs::create_directories(pristine_peer);
    fill_ours(pristine_ours, w);
    fill_sqlite(pristine_peer, w);

    std::vector<double> ours, peer;
    long ours_kb = 0, peer_kb = 0;
    for (int r = 0; r < repeat; ++r) {
        const std::string a = (scratch.path() / ("ours_" + std::to_string(r))).string();
        const std::string b = (scratch.path() / ("peer_" + std::to_string(r))).string();
        fs::copy(pristine_ours, a, fs::copy_options::recursive);
        fs::copy(pristine_peer, b, fs::copy_options::recursive);
        const bench::Measured mo = bench::in_child([&] { accumulate_ours(a); });
        const bench::Measured mp = bench::in_child([&] { accumulate_sqlite(b); });
        // The check runs in this process after both children have ended, so it adds nothing to
        // their time or peak memory.
        if (!same(sums_ours(a), want) || !same(sums_sqlite(b), want)) {
            // Both sides are summed again for the message, since the test above may have stopped
            // before it reached SQLite.
            const Sums o = sums_ours(a), p = sums_sqlite(b);
            std::fprintf(stderr,
                         "sums differ: want %.2f %.2f %.2f, ours %.2f %.2f %.2f, sqlite %.2f "
                         "%.2f %.2f\n",
                         want.expense, want.income, want.typed_expense, o.expense, o.income,
                         o.typed_expense, p.expense, p.income, p.typed_expense);
            return 1;
        }
        ours.push_back(mo.seconds);
        peer.push_back(mp.seconds);
        // Memory is reported as the highest peak of all runs, unlike the times, which give the
        // minimum and median.
        ours_kb = std::max(ours_kb, mo.peak_kb);
        peer_kb = std::max(peer_kb, mp.peak_kb);
        fs::remove_all(a);
        fs::remove_all(b);
    }
    // After sorting, the front is the minimum and the element at size / 2 the median; with four
    // runs that is the third, not an average. At least one run is needed for either to exist.
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    std::printf("  ours    min %8.3f  median %8.3f s  peak %ld MiB\n", ours.front(),
                ours[ours.size() / 2], ours_kb / 1024);
    std::printf("  sqlite  min %8.3f  median %8.3f s  peak %ld MiB\n", peer.front(),
                peer[peer.size() / 2], peer_kb / 1024);
    // Below 1 means ours is faster: 0.30 s against 0.60 s prints 0.50, which meets the target.
    std::printf("  ratio ours/sqlite (median) %.2f  (target at most 0.6)\n",
                ours[ours.size() / 2] / peer[peer.size() / 2]);
    return 0;
}
