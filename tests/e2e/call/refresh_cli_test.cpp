// zorp call rutina upd_severalprocesses over the reference installation with every table, as a
// unit and as a pliego: the control rows exist once each, the last numbers, accumulation rows
// and quarterly programming equal what is worked out here from the kit's own rows (read
// straight from the DBF files), and a second run changes no byte.
#include "../../support/dbf_rows.h"
#include "../../support/reference_installation.h"
#include "../../support/run_zorp.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace zorp {
namespace {

namespace fs = std::filesystem;
using testing::read_dbf;
using testing::Row;
using testing::where;

// Proves a refresh of the control, counter, accumulation and programming tables by working out the
// answers independently. The fixture builds one installation per parameter value, and table()
// reads a DBF file from disk at every call, so the same name gives the old rows before run() and
// the new ones after it. The test therefore collects its expected values first, in local maps and
// in PlanOrgExpected, then runs the command, then reads the tables again and compares. It ends by
// taking the bytes of the data folder around a second run.
const std::string kYear = "2026", kUnit = "000123";

// Only `pliego` differs between the two instances of the test, so every count below that depends
// on it comes from this one switch.
refinst::Options kit(bool pliego) {
    refinst::Options o;
    o.tables = refinst::Tables::All;
    o.tipo_unidad = "E";
    o.pliego = pliego;
    o.with_plan_org_data = true;
    o.dictionary_types = {"E"};
    return o;
}

class RefreshCli : public ::testing::TestWithParam<bool> {
  protected:
    // googletest sets the parameter before it constructs the fixture, so GetParam() can be used in
    // this initializer. Each instance gets an installation of its own, and the rows one run writes
    // are not seen by the other.
    testing::ReferenceInstallation ref{kit(GetParam())};
    // Reads the file anew on each call and keeps nothing, so a result taken before run() is a
    // snapshot that the refresh cannot alter. The file name is the lower-case table name:
    // "Pp_Meta" opens pp_meta.dbf.
    std::vector<Row> table(const std::string& name) const {
        return read_dbf(fs::path(ref.made.data) / (text::lower(name) + ".dbf"));
    }
    testing::Outcome run() const {
        return testing::run_zorp("call rutina upd_severalprocesses 2 --installation " + ref.path(),
                                 ref.path());
    }
    // Maps each file name in the data folder to its bytes, so that two calls can be compared file
    // by file. The folder is not searched recursively.
    std::map<std::string, std::string> data_files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(ref.made.data)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A DBF header holds the last update as year, month and day in bytes 1 to 3, and a
            // table rewritten with equal rows may still get a new date. Those bytes are blanked;
            // files with other extensions are compared whole. The size test keeps replace() within
            // a very short file.
            if (text::iequal(e.path().extension().string(), ".dbf") && b.size() > 4)
                b.replace(1, 3, "   ");  // the date of last update
            out[e.path().filename().string()] = b;
        }
        return out;
    }
};

// An empty field counts as 0, because std::stod throws when it finds no digits.
double number(const std::string& s) {
    return s.empty() ? 0 : std::stod(s);
}

// Keeps the rows in file order. PlanOrgExpected depends on that order when several rows share a
// key and the first one counts.
std::vector<Row> live(const std::vector<Row>& rows) {
    std::vector<Row> out;
    for (const Row& r : rows)
        if (!r.deleted) out.push_back(r);
    return out;
}

// The separator follows every value, the last one too, so "1","23" gives "1|23|" and cannot be
// confused with "12","3", which gives "12|3|". Callers append further parts straight after it.
std::string key(const Row& r, const std::vector<std::string>& columns) {
    std::string k;
    for (const std::string& c : columns) k += r[c] + "|";
    return k;
}

// The highest value of `field` among the rows (deleted ones too) that `keep` accepts.
template <class Keep>
std::string highest(const std::vector<Row>& rows, const std::string& field, Keep keep) {
    // Values are compared as text, which ranks numbers properly only when they are padded to one
    // width: "0010" is above "0009", but "9" is above "10". The result is empty when no row is
    // accepted.
    std::string best;
    for (const Row& r : rows)
        if (keep(r) && r[field] > best) best = r[field];
    return best;
}

// What the note, goal and organisation actions should leave, worked out from the kit's rows
// before the run; `check` compares it with the tables after it.
struct PlanOrgExpected {
    // A goal without lines stays here with 0, so check() also demands a distributed amount of 0
    // for it.
    std::map<std::string, double> distributed;  // formulation goal -> sum of its lines
    // Covers the goals of every unit and year in Meta, unlike `distributed`, which holds only
    // those of kUnit in kYear.
    std::map<std::string, double> initial;      // goal -> initial quantity
    std::set<std::string> years;                // the unit's years (Ejecutora)

    // `table` is any callable that takes a table name and returns its rows. The constructor must
    // run before the refresh, which is expected to change some of the columns read here.
    template <class Table>
    explicit PlanOrgExpected(const Table& table) {
        auto of_unit = [](const Row& r) { return r["ano_eje"] == kYear && r["sec_ejec"] == kUnit; };
        const std::vector<std::string> goal = {"ano_eje", "sec_ejec", "tipo_presupuesto",
                                               "sec_meta"};
        for (const Row& g : live(table("Pp_Meta")))
            if (of_unit(g)) distributed[key(g, goal)] = 0;
        // Only lines whose goal was entered by the loop above are added. Without the count() test,
        // operator[] would create entries for goals of other units and years.
        for (const Row& l : live(table("Pp_Formulacion_Gastos")))
            if (distributed.count(key(l, goal))) distributed[key(l, goal)] += number(l["monto"]);
        // A goal's initial quantity: the old quantity of its first modification (by sequence)
        // that has one, else what it had, else its quantity.
        const std::vector<std::string> meta = {"ano_eje", "sec_ejec", "sec_func"};
        for (const Row& m : live(table("Meta"))) {
            // When several live rows share a key the first one decides, and check() likewise looks
            // only at the first.
            if (initial.count(key(m, meta))) continue;
            const double had = number(m["cantidad_inicial"]);
            // For example, an initial quantity of 30 is kept, while 0 with a quantity of 50 gives
            // 50.
            initial[key(m, meta)] = had != 0 ? had : number(m["cantidad"]);
        }
        std::map<std::string, std::string> first;  // goal -> its first sequence
        for (const Row& m : live(table("Meta_Modificacion"))) {
            const std::string k = key(m, meta);
            // A modification with no positive old quantity says nothing about the start and is
            // passed over, as is one whose goal has no live row in Meta.
            if (number(m["cantidad_old"]) <= 0 || !initial.count(k)) continue;
            // The rows may come in any order, so a lower sequence replaces what was taken before.
            // Sequence 0002 with old quantity 40 followed by 0001 with 25 leaves 25. Sequences are
            // compared as text.
            if (!first.count(k) || m["secuencia"] < first[k]) {
                first[k] = m["secuencia"];
                initial[k] = number(m["cantidad_old"]);
            }
        }
        // All the years of the unit are gathered, not just kYear, because the default organisation
        // rows are checked for each of them.
        for (const Row& e : live(table("Ejecutora")))
            if (e["sec_ejec"] == kUnit) years.insert(e["ano_eje"]);
    }

    // Must be given rows read after the refresh; it changes nothing in the object.
    template <class Table>
    void check(const Table& table) const {
        const std::vector<std::string> goal = {"ano_eje", "sec_ejec", "tipo_presupuesto",
                                               "sec_meta"};
        for (const Row& g : live(table("Pp_Meta")))
            if (const auto it = distributed.find(key(g, goal)); it != distributed.end()) {
                // The tolerance is half a unit of the second decimal, enough to absorb the
                // rounding of summed doubles but not a difference of 0.01.
                EXPECT_NEAR(number(g["monto_distribuido"]), it->second, 0.005) << it->first;
            }
        std::set<std::string> seen;
        for (const Row& m : live(table("Meta"))) {
            const std::string k = key(m, {"ano_eje", "sec_ejec", "sec_func"});
            if (seen.insert(k).second) {
                // at() throws if Meta now holds a goal that was absent before the run, so an
                // unexpected new goal fails the test as well.
                EXPECT_NEAR(number(m["cantidad_inicial"]), initial.at(k), 0.005) << k;
            }
        }
        // Every active goal of the unit's year has its working copy.
        std::set<std::string> copies;
        // A goal and its copy are matched by their place in the programme chain, not by sec_func.
        const std::vector<std::string> chain = {"ano_eje",    "sec_ejec",     "funcion",
                                                "programa",   "sub_programa", "act_proy",
                                                "componente", "meta"};
        for (const Row& t : live(table("Tmp_Meta"))) copies.insert(key(t, chain));
        for (const Row& m : live(table("Meta")))
            if (m["ano_eje"] == kYear && m["sec_ejec"] == kUnit && m["estado"] == "A") {
                EXPECT_TRUE(copies.count(key(m, chain))) << key(m, chain);
            }
        // One live default organisation row per year of the unit in each of the four tables.
        for (const auto& [t, code, value] : {std::tuple{"Sub_Unidad", "sub_unidad", "00"},
                                             {"Dependencia", "dependencia", "00"},
                                             {"Centro_Gasto", "centro_gasto", "00"},
                                             {"Area", "sec_area", "0000"}})
            for (const std::string& y : years)
                EXPECT_EQ(
                    where(live(table(t)),
                          {{"ano_eje", y}, {"sec_ejec", kUnit}, {code, value}, {"estado", "A"}})
                        .size(),
                    1u)
                    << t << " " << y;
    }
};

// Everything above the call to run() has to stay above it: the refresh writes to several of the
// tables read there, and an expected value taken later would compare its output with itself.
TEST_P(RefreshCli, RowsNumbersAndProgrammingMatchTheKitAndASecondRunChangesNoByte) {
    const bool pliego = GetParam();
    // What the refresh reads, before it runs.
    auto of_unit = [](const Row& r) { return r["ano_eje"] == kYear && r["sec_ejec"] == kUnit; };
    // Deleted rows take part in these maximums, since the rows are not passed through live(). The
    // names must be the same as those in `counters` further down, where numbers.at() throws for an
    // unknown one.
    std::map<std::string, std::string> numbers = {
        {"expediente", highest(table("Expediente"), "expediente", of_unit)},
        {"rendicion", highest(table("Rendicion"), "rendicion", of_unit)},
        {"nota", highest(table("Nota_Contable"), "nota", of_unit)},
        {"secuencia_oper",
         highest(table("Operacion_Contable_Ejecutora"), "secuencia_oper", of_unit)},
        {"reg_multiple", highest(table("Expediente_Secuencia"), "reg_multiple", of_unit)},
        {"sec_func", highest(table("Meta"), "sec_func", of_unit)},
    };
    const std::string t6 = highest(table("Expediente_T6"), "num_doc", [&](const Row& r) {
        return of_unit(r) && r["cod_doc"] == "099";
    });
    // The counter leaves out the first two characters of the document number, so "26000123" would
    // give "000123". The size test avoids substr() throwing on an empty result.
    numbers["secuencia_t6"] = t6.size() > 2 ? t6.substr(2) : "";
    const std::vector<Row> documents = table("Expediente_Documento");
    // The year is taken from the first four characters of num_doc, not from a year column. An
    // empty number does not match and is skipped.
    auto document = [&](const char* cod) {
        return highest(documents, "num_doc", [&](const Row& r) {
            return r["sec_ejec"] == kUnit && r["cod_doc"] == cod &&
                   r["num_doc"].compare(0, 4, kYear) == 0;
        });
    };
    const std::string abono = document("084");
    // The filter above guarantees a leading "2026", so a number found has at least four characters
    // to cut. "20260012" gives 12, and no document at all gives 0.
    const int last = abono.empty() ? 0 : std::stoi(abono.substr(abono.size() - 4));
    char continued[16];
    std::snprintf(continued, sizeof continued, "%04d", last + 5000);
    // This series runs from 5000 upwards. A last number of 12 becomes "20265012" and no document
    // gives "20265000", while a number already at 5000 or more, such as "20265013", is kept as it
    // is.
    numbers["secuencia_abono"] = last >= 5000 ? abono : kYear + continued;
    numbers["secuencia_trans"] = document("081");
    numbers["secuencia_gsc"] = document("082");

    // The text has the same form as the keys of `per_pair` below, including the final separator,
    // so the two can be looked up against each other.
    std::set<std::string> pairs;
    for (const char* t : {"Gasto", "Ingreso", "Gasto_Acumulado", "Ingreso_Acumulado"})
        for (const Row& r : live(table(t)))
            if (of_unit(r)) pairs.insert(r["origen"] + "|" + r["fuente_financ"] + "|");

    // Quarters with expense accumulations and no programming yet, and what each programming
    // key should hold after the refresh.
    const std::vector<std::string> expense_key = {
        "ano_eje",  "sec_ejec",    "origen",      "fuente_financ",   "tipo_recurso",
        "sec_func", "categ_gasto", "grupo_gasto", "modalidad_gasto", "elemento_gasto"};
    const std::vector<std::string> income_key = {
        "ano_eje",       "sec_ejec",     "origen",           "fuente_financ",   "tipo_recurso",
        "clase_ingreso", "tipo_ingreso", "sub_tipo_ingreso", "elemento_ingreso"};
    // Both sets come from the expense tables alone, yet they decide which quarters are filled for
    // income too.
    std::set<std::string> accumulated, programmed;
    for (const Row& r : live(table("Gasto_Acumulado")))
        if (r["ano_eje"] == kYear) accumulated.insert(r["trimestre"]);
    for (const Row& r : live(table("Programacion_Trimestral_Gasto")))
        if (r["ano_eje"] == kYear) programmed.insert(r["trimestre"]);
    // Integer division maps months 1 to 3 to "1", 4 to 6 to "2" and 10 to 12 to "4": month 4 gives
    // 6 / 3 = 2 and month 12 gives 14 / 3 = 4.
    auto quarter = [](const Row& r) { return std::to_string((std::stoi(r["mes"]) + 2) / 3); };
    // Uses `accumulated` and `programmed` by reference, so both must be filled before the first
    // call.
    auto programming = [&](const char* acc_table, const char* prog_table,
                           const std::vector<std::string>& k) {
        std::map<std::string, double> want;
        // Rows already programmed, of any year, are expected to survive with their amounts, so
        // they are the starting point.
        for (const Row& r : live(table(prog_table)))
            want[key(r, k) + r["trimestre"] + "|" + r["mes"]] += number(r["monto"]);
        for (const Row& r : live(table(acc_table))) {
            const std::string q = quarter(r);
            // A quarter that already had programming gets nothing more, otherwise its amounts
            // would be doubled.
            if (r["ano_eje"] != kYear || !accumulated.count(q) || programmed.count(q)) continue;
            // Several accumulation rows can fall on one key and month; their amounts are added
            // together.
            want[key(r, k) + q + "|" + r["mes"]] += number(r["programacion"]);
        }
        return want;
    };
    const auto expense =
        programming("Gasto_Acumulado", "Programacion_Trimestral_Gasto", expense_key);
    const auto income =
        programming("Ingreso_Acumulado", "Programacion_Trimestral_Ingreso", income_key);

    const PlanOrgExpected plan_org([&](const char* t) { return table(t); });

    const testing::Outcome r = run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A status of 0 is not taken as enough: the output must also be free of messages, of notes
    // about parts that were not built and of the name UPD_SECUENCIA.
    EXPECT_EQ((r.out + r.err).find("[message]"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("not part of this build"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("UPD_SECUENCIA"), std::string::npos) << r.out;

    // Control rows: each key once; level 02 and the liquidation month on the pliego only.
    const std::vector<Row> contable = live(table("Control_Contable"));
    std::set<std::string> keys;
    for (const Row& c : contable)
        EXPECT_TRUE(keys.insert(key(c, {"ano_ctb", "tipo_ue", "sec_ejec", "mes_ctb"})).second);
    EXPECT_EQ(where(contable, {{"tipo_ue", "01"}}).size(), pliego ? 15u : 14u);
    EXPECT_EQ(where(contable, {{"tipo_ue", "02"}}).size(), pliego ? 14u : 0u);
    const std::vector<Row> proceso = live(table("Control_Proceso_Pto"));
    EXPECT_EQ(where(proceso, {{"tipo_ue", "01"}}).size(), 8u);
    EXPECT_EQ(where(proceso, {{"tipo_ue", "02"}}).size(), pliego ? 12u : 0u);
    EXPECT_TRUE(where(proceso, {{"tipo_proceso_pto", "30"}}).empty());
    for (const Row& c : live(table("Control_Presupuesto"))) {
        EXPECT_NE(c["tipo_presupuesto"], "12");
        // Four-digit years compare properly as text: 2025 must be closed with "S", 2026 and later
        // stay open with "N".
        EXPECT_EQ(c["indicador_cierre"], c["ano_eje"] < kYear ? "S" : "N");
    }
    // Counts without live(), so rows merely marked as deleted would make the total too high.
    EXPECT_EQ(table("Control_Presupuesto").size(), pliego ? 7u : 4u);  // packed

    // Last numbers.
    const std::vector<Row> unit =
        where(table("Ejecutora"), {{"ano_eje", kYear}, {"sec_ejec", kUnit}});
    ASSERT_EQ(unit.size(), 1u);
    // Several of these names share their first ten characters: read by position.
    const std::vector<std::string> counters = {
        "expediente",      "rendicion",    "nota",     "secuencia_oper",
        "secuencia_t6",    "reg_multiple", "sec_func", "secuencia_abono",
        "secuencia_trans", "secuencia_gsc"};
    ASSERT_EQ(unit[0].in_order.size(), 25u);
    // The ten counters are the last columns of the table: positions 15 to 24, counted from 0, of
    // the 25 asserted above. The order of `counters` must follow the order of the columns.
    for (std::size_t i = 0; i < counters.size(); ++i)
        EXPECT_EQ(unit[0].in_order[15 + i], numbers.at(counters[i])) << counters[i];
    const std::vector<Row> sequence = table("Ejecutora_Secuencia");
    ASSERT_EQ(sequence.size(), 1u);
    EXPECT_EQ(sequence[0]["nota_proyecto"],
              highest(table("Proyecto_Nota"), "nota_proyecto", of_unit));

    // 48 accumulation rows for every origin and source, each once.
    const std::vector<Row> monthly = live(table("Acumulado_Mensual_Presupuesto"));
    std::map<std::string, int> per_pair;
    keys.clear();
    for (const Row& m : monthly) {
        // The key has neither year nor unit, so a row for another year with the same origin,
        // source and month would count as a duplicate.
        EXPECT_TRUE(keys.insert(key(m, {"origen", "fuente_financ", "trimestre", "mes"})).second);
        ++per_pair[m["origen"] + "|" + m["fuente_financ"] + "|"];
    }
    // The sizes are compared before the loop because per_pair[p] inserts a missing pair with 0 and
    // would change the size.
    EXPECT_EQ(per_pair.size(), pairs.size());
    for (const std::string& p : pairs) EXPECT_EQ(per_pair[p], 48) << p;

    // The programming rows and their amounts.
    auto holds = [&](const char* prog_table, const std::vector<std::string>& k,
                     const std::map<std::string, double>& want) {
        std::map<std::string, double> got;
        for (const Row& p : live(table(prog_table)))
            got[key(p, k) + p["trimestre"] + "|" + p["mes"]] += number(p["monto"]);
        // Comes before the lookups for the same reason: got[k2] adds missing keys. Equal sizes
        // also rule out programming rows that nobody expected.
        ASSERT_EQ(got.size(), want.size()) << prog_table;
        for (const auto& [k2, v] : want) EXPECT_NEAR(got[k2], v, 0.005) << prog_table << " " << k2;
    };
    holds("Programacion_Trimestral_Gasto", expense_key, expense);
    holds("Programacion_Trimestral_Ingreso", income_key, income);
    plan_org.check([&](const char* t) { return table(t); });

    // Again: nothing changes.
    const auto before = data_files();
    ASSERT_EQ(run().status, 0);
    const auto after = data_files();
    // With equal sizes and every earlier name found again by at(), no file can have been added or
    // removed.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
}

// Bool() supplies false and then true, which become the test name endings Unit and Pliego.
INSTANTIATE_TEST_SUITE_P(UnitAndPliego, RefreshCli, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pliego" : "Unit"; });

}  // namespace
}  // namespace zorp
