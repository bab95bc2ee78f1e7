// zorp call rutina procesarxml over the reference installation of a regional unit, with its
// formulation file (RAF), its functional-chain file (CFF) and its ceilings file (NOV): what the
// tables hold afterwards is computed here by hand from the files' own rows and the tables as
// they were, read straight from the XML and DBF bytes, for a unit and a pliego installation.
#include "../../support/dbf_rows.h"
#include "../../support/reference_installation.h"
#include "../../support/run_zorp.h"
#include "tools/refinst/reference_files.h"

#include "platform/files.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace zorp {
namespace {

namespace fs = std::filesystem;
using testing::read_dbf;
using testing::Row;
using testing::where;

using Fields = std::map<std::string, std::string>;

// The rows of one cursor in a data file in attribute layout, values trimmed.
std::vector<Fields> file_rows(const std::string& xml, const std::string& element) {
    std::vector<Fields> out;
    const std::string open = "<" + element + " ";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::size_t end = xml.find('>', at);
        Fields f;
        for (std::size_t p = at + open.size(); p < end;) {
            const std::size_t eq = xml.find("=\"", p);
            if (eq == std::string::npos || eq > end) break;
            const std::size_t close = xml.find('"', eq + 2);
            f[std::string(text::trim(xml.substr(p, eq - p)))] =
                std::string(text::trim(xml.substr(eq + 2, close - eq - 2)));
            p = close + 1;
        }
        out.push_back(f);
    }
    return out;
}

double amount(const std::string& s) {
    return std::strtod(s.c_str(), nullptr);
}

std::string cents(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", std::round(v * 100) / 100);
    return b;
}

std::vector<Row> live(const std::vector<Row>& rows, const Fields& match) {
    std::vector<Row> out;
    for (const Row& r : where(rows, match))
        if (!r.deleted) out.push_back(r);
    return out;
}

// The DBF names of the long columns whose first ten characters another column shares.
constexpr const char* kGoalChain = "sec_compo2";       // Pp_Meta.sec_componente_ejec
constexpr const char* kChainNumber = "sec_compon";     // Tmp_Componente_Ejec.sec_componente_ejec
constexpr const char* kChainComponent = "sec_compo2";  // Tmp_Componente_Ejec.sec_componente
constexpr const char* kExpense = "monto_dis2";         // monto_distribuido_gasto
constexpr const char* kIncome = "monto_dis3";          // monto_distribuido_ingreso

constexpr const char* kYear = "2026";
constexpr const char* kUnit = "000123";

refinst::Options regional(bool pliego) {
    refinst::Options o;
    o.tables = refinst::Tables::All;
    o.with_reference_files = true;
    o.tipo_unidad = "R";
    o.pliego = pliego;
    return o;
}

class Formulation : public ::testing::TestWithParam<bool> {
  protected:
    testing::ReferenceInstallation ref{regional(GetParam())};
    const refinst::ReferenceFileNames names = refinst::reference_file_names(ref.options());
    fs::path receive() const { return fs::path(ref.path()) / refinst::kReferenceReceiveFolder; }
    std::vector<Row> table(const std::string& name) const {
        return read_dbf(fs::path(ref.made.data) / (text::lower(name) + ".dbf"));
    }
};

TEST_P(Formulation, TheFilesGiveTheStagesTotalsCeilingsAndSheetsAHandComputationGives) {
    const bool pliego = GetParam();
    const std::string raf = files::read((receive() / names.formulation).string());
    const auto goals = file_rows(raf, "c_pp_meta");
    const auto lines = file_rows(raf, "c_pp_formulacion_gastos");
    const auto incomes = file_rows(raf, "c_pp_formulacion_ingresos");
    ASSERT_EQ(goals.size(), 4u);
    ASSERT_EQ(lines.size(), 5u);
    const std::string sheet_tables[] = {
        "Pp_Proy_Comp_Cab",    "Pp_Proy_Comp_Fte", "Pp_Proy_Comp_Det", "Pp_Proy_Entidad_Cab",
        "Pp_Proy_Entidad_Det", "Pp_Resultado_Cab", "Pp_Resultado_Obj", "Pp_Resultado_Ind"};
    std::map<std::string, std::vector<Row>> sheets_before;
    for (const std::string& t : sheet_tables) sheets_before[t] = table(t);
    const auto names_of_projects = table("Act_Proy_Nombre");
    const auto names_of_components = table("Componente_Nombre");

    const testing::Outcome r =
        testing::run_zorp("call rutina procesarxml --installation " + ref.path(), ref.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& f : {names.formulation, names.chains, names.ceilings})
        EXPECT_TRUE(fs::exists(receive() / (f.substr(0, 40) + ".XMQ"))) << f << r.out;

    // Goals under 12 and 21, numbered by chain in the order chains first appear.
    std::map<std::string, std::string> chain_number;
    auto chain_of = [](const Fields& g) {
        return g.at("funcion") + g.at("programa") + g.at("sub_programa") + g.at("sec_act_proy") +
               g.at("sec_componente");
    };
    for (const Fields& g : goals) chain_number.emplace(chain_of(g), "");
    int next = 0;
    for (const Fields& g : goals) {
        std::string& n = chain_number[chain_of(g)];
        if (n.empty()) {
            char b[16];
            std::snprintf(b, sizeof b, "%04d", ++next);
            n = b;
        }
    }
    const auto metas = table("Pp_Meta");
    const auto projects = table("Tmp_Act_Proy");
    const auto components = table("Tmp_Componente");
    const auto chains = table("Tmp_Componente_Ejec");
    for (const char* type : {"12", "21"}) {
        SCOPED_TRACE(type);
        const Fields stage = {{"ano_eje", kYear}, {"sec_ejec", kUnit}, {"tipo_presupuesto", type}};
        EXPECT_EQ(live(metas, stage).size(), goals.size());  // the earlier stage 21 is gone
        std::set<std::string> project_codes, component_codes;
        for (const Fields& g : goals) {
            Fields k = stage;
            k["sec_meta"] = g.at("sec_meta");
            const auto m = live(metas, k);
            ASSERT_EQ(m.size(), 1u) << g.at("sec_meta");
            EXPECT_EQ(m[0][kGoalChain], chain_number[chain_of(g)]) << g.at("sec_meta");
            project_codes.insert(g.at("sec_act_proy"));
            component_codes.insert(g.at("sec_componente"));
        }
        // One working row per project and component, named from the name tables.
        EXPECT_EQ(live(projects, stage).size(), project_codes.size());
        for (const std::string& p : project_codes) {
            Fields k = stage;
            k["sec_act_proy"] = p;
            const auto row = live(projects, k);
            ASSERT_EQ(row.size(), 1u) << p;
            const auto name = live(names_of_projects, {{"ano_eje", kYear}, {"act_proy", p}});
            EXPECT_EQ(row[0]["nombre"], name.empty() ? "" : name[0]["nombre"]);
            EXPECT_EQ(row[0]["tipo_act_proy"], p.substr(0, 1));
            EXPECT_EQ(row[0]["estado"], "A");
        }
        for (const std::string& c : component_codes) {
            Fields k = stage;
            k["sec_componente"] = c;
            const auto row = live(components, k);
            ASSERT_EQ(row.size(), 1u) << c;
            EXPECT_EQ(row[0]["nombre"], live(names_of_components,
                                             {{"ano_eje", kYear}, {"componente", c}})[0]["nombre"]);
        }
        if (std::string(type) == "12") {
            EXPECT_EQ(live(chains, stage).size(), chain_number.size());
        }

        // Expense lines with their goal's chain; the totals by generic and by activity.
        const auto stored = table("Pp_Formulacion_Gastos");
        std::map<std::string, double> generic, activity;
        for (const Fields& l : lines) {
            Fields goal;
            for (const Fields& g : goals)
                if (g.at("sec_meta") == l.at("sec_meta")) goal = g;
            const std::string source =
                l.at("origen") + l.at("fuente_financ") + l.at("tipo_recurso");
            const std::string project = goal.empty()
                                            ? ""
                                            : goal.at("funcion") + goal.at("programa") +
                                                  goal.at("sub_programa") + goal.at("act_proy");
            generic[source + l.at("categ_gasto") + l.at("grupo_gasto")] += amount(l.at("monto"));
            activity[source + project + l.at("categ_gasto") + l.at("grupo_gasto")] +=
                amount(l.at("monto"));
            Fields k = stage;
            k["sec_meta"] = l.at("sec_meta");
            k["elemento_gasto"] = l.at("elemento_gasto");
            const auto row = live(stored, k);
            ASSERT_EQ(row.size(), 1u) << l.at("sec_meta");
            EXPECT_EQ(row[0]["monto_inicial"], cents(amount(l.at("monto"))));
            EXPECT_EQ(row[0]["act_proy"], goal.empty() ? "" : goal.at("act_proy"));
        }
        EXPECT_EQ(live(stored, stage).size(), lines.size());
        const auto generic_rows = live(table("Pp_Formula_Generica_Gto"), stage);
        EXPECT_EQ(generic_rows.size(), generic.size());
        for (const Row& g : generic_rows)
            EXPECT_EQ(g["monto"],
                      cents(generic[g["origen"] + g["fuente_financ"] + g["tipo_recurso"] +
                                    g["categ_gasto"] + g["grupo_gasto"]]));
        const auto activity_rows = live(table("Pp_Formula_Acumulado_Act_Proy"), stage);
        EXPECT_EQ(activity_rows.size(), activity.size());
        for (const Row& a : activity_rows)
            EXPECT_EQ(a["monto"],
                      cents(activity[a["origen"] + a["fuente_financ"] + a["tipo_recurso"] +
                                     a["funcion"] + a["programa"] + a["sub_programa"] +
                                     a["act_proy"] + a["categ_gasto"] + a["grupo_gasto"]]));
        EXPECT_EQ(live(table("Pp_Formulacion_Ingresos"), stage).size(), incomes.size());
    }
    // Stage 11 was not the file's.
    EXPECT_EQ(
        live(metas, {{"ano_eje", kYear}, {"sec_ejec", kUnit}, {"tipo_presupuesto", "11"}}).size(),
        1u);

    // The follow-on stage's ceilings hold the sums of their lines (by the line's project type
    // in the table by type); the received stage keeps what the file sent.
    std::map<std::string, double> expense, income, expense_by_type;
    for (const Fields& l : lines) {
        std::string type = " ";
        for (const Fields& g : goals)
            if (g.at("sec_meta") == l.at("sec_meta")) type = g.at("act_proy").substr(0, 1);
        const std::string source = l.at("origen") + l.at("fuente_financ") + l.at("tipo_recurso");
        expense[source] += amount(l.at("monto"));
        expense_by_type[source + std::string(text::trim(type))] += amount(l.at("monto"));
    }
    for (const Fields& i : incomes)
        income[i.at("origen") + i.at("fuente_financ") + i.at("tipo_recurso")] +=
            amount(i.at("monto"));
    const Fields follow_on = {{"ano_eje", kYear}, {"sec_ejec", kUnit}, {"tipo_presupuesto", "21"}};
    const auto plan = live(table("Pp_Formulacion"), follow_on);
    ASSERT_EQ(plan.size(), 4u);
    for (const Row& c : plan) {
        const std::string source = c["origen"] + c["fuente_financ"] + c["tipo_recurso"];
        EXPECT_EQ(c[kExpense], cents(expense[source])) << source;
        EXPECT_EQ(c[kIncome], cents(income[source])) << source;
    }
    EXPECT_EQ(
        live(table("Pp_Formulacion"),
             {{"tipo_presupuesto", "21"}, {"origen", "01"}, {"tipo_recurso", "00"}})[0][kExpense],
        "60.00");
    for (const Row& c : live(table("Pp_Formulacion_Tap"), follow_on)) {
        const std::string key =
            c["origen"] + c["fuente_financ"] + c["tipo_recurso"] + c["tipo_act_proy"];
        EXPECT_EQ(c[kExpense], cents(expense_by_type[key])) << key;
    }
    EXPECT_EQ(
        live(table("Pp_Formulacion"),
             {{"tipo_presupuesto", "12"}, {"origen", "01"}, {"tipo_recurso", "00"}})[0][kExpense],
        "999.00");

    // The functional chains of the CFF and NOV files continue after the stage's highest live
    // chain: the existing chain keeps its number, the unnamed project is not chained, and the
    // deleted chain that held 0003 gave that number up.
    const auto all_chains = table("Tmp_Componente_Ejec");
    const auto chained = live(all_chains, follow_on);
    EXPECT_EQ(chained.size(), chain_number.size() + 2);
    EXPECT_EQ(live(all_chains,
                   {{"tipo_presupuesto", "21"}, {kChainComponent, "3000003"}})[0][kChainNumber],
              "0003");
    EXPECT_EQ(live(all_chains, {{"tipo_presupuesto", "21"},
                                {"funcion", "05"},
                                {kChainComponent, "3000001"}})[0][kChainNumber],
              "0004");
    EXPECT_TRUE(live(all_chains, {{"act_proy", "9999999"}}).empty());
    const auto given_up = where(all_chains, {{kChainComponent, "3000009"}});
    ASSERT_EQ(given_up.size(), 1u);
    EXPECT_TRUE(given_up[0].deleted);
    EXPECT_NE(given_up[0][kChainNumber], "0003");
    EXPECT_EQ(live(table("Tmp_Componente"),
                   {{"tipo_presupuesto", "21"}, {"sec_componente", "3000003"}})[0]["nombre"],
              "Supervision");

    // The sheets of stage 11 under stage 21: the unit's project sheets when stage 21 has a goal
    // for their project, the pliego's results on a pliego installation, none twice.
    std::set<std::string> goal_projects;
    for (const Fields& g : goals)
        goal_projects.insert(g.at("funcion") + g.at("programa") + g.at("sub_programa") +
                             g.at("act_proy"));
    for (std::size_t t = 0; t < std::size(sheet_tables); ++t) {
        SCOPED_TRACE(sheet_tables[t]);
        const bool needs_goal = t < 5;
        const auto before = sheets_before[sheet_tables[t]];
        const auto after = table(sheet_tables[t]);
        std::size_t expected = before.size();
        for (const Row& s : before) {
            if (s.deleted || s["ano_eje"] != kYear || s["sec_ejec"] != kUnit ||
                s["tipo_presupuesto"] != "11")
                continue;
            if (s["tipo_ue"] == "02" && !pliego) continue;
            if (needs_goal && !goal_projects.count(s["funcion"] + s["programa"] +
                                                   s["sub_programa"] + s["act_proy"]))
                continue;
            // The copy has the sheet's fields under 21, its memo fields left empty.
            Row copy = s;
            copy.v["tipo_presu"] = "21";
            for (const char* memo : {"observacio", "detalle"}) copy.v.erase(memo);
            bool already = false;
            for (const Row& b : before)
                if (!b.deleted && b["tipo_presupuesto"] == "21" && b["tipo_ue"] == s["tipo_ue"] &&
                    b["act_proy"] == s["act_proy"] && b["sec_cabecera"] == s["sec_cabecera"])
                    already = true;
            if (already) continue;
            ++expected;
            int found = 0;
            for (Row a : after) {
                for (const char* memo : {"observacio", "detalle"}) a.v.erase(memo);
                found += !a.deleted && a.v == copy.v;
            }
            EXPECT_EQ(found, 1) << s["descripcion"];
        }
        EXPECT_EQ(after.size(), expected);
    }
    // The edited copy kept its edits.
    EXPECT_EQ(live(table("Pp_Proy_Comp_Cab"),
                   {{"tipo_presupuesto", "21"}, {"act_proy", "2000002"}})[0]["descripcion"],
              "Ficha de estudios editada");
}

INSTANTIATE_TEST_SUITE_P(UnitAndPliego, Formulation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Pliego" : "Unit";
                         });

// The unit type decides the follow-on stage (E: 12 then 31) and whether the loaders run (not
// on a local government, M): the file's ceiling 01/00/00 keeps what the file sent (999) unless
// the accumulation replaces it with the sum of its lines (10 + 20 + 30).
struct UnitType {
    const char* letter;
    const char* follow_on;
    bool loaders;
};

void PrintTo(const UnitType& u, std::ostream* os) {
    *os << u.letter;
}

class FormulationByUnitType : public ::testing::TestWithParam<UnitType> {};

TEST_P(FormulationByUnitType, TheFollowOnStageAndTheLoadersFollowTheUnitType) {
    const UnitType u = GetParam();
    refinst::Options o = regional(false);
    o.tipo_unidad = u.letter;
    testing::ReferenceInstallation ref{o};
    const auto data = fs::path(ref.made.data);
    auto table = [&](const char* name) { return read_dbf(data / (text::lower(name) + ".dbf")); };
    const std::size_t sheets_before = table("Pp_Proy_Comp_Cab").size();

    const testing::Outcome r =
        testing::run_zorp("call rutina procesarxml --installation " + ref.path(), ref.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const auto metas = table("Pp_Meta");
    auto goals_of = [&](const char* type) {
        return live(metas, {{"ano_eje", kYear}, {"sec_ejec", kUnit}, {"tipo_presupuesto", type}})
            .size();
    };
    EXPECT_EQ(goals_of("12"), 4u);
    EXPECT_EQ(goals_of(u.follow_on), 4u);
    // Stage 21 of the database is only replaced when it is the follow-on stage.
    if (std::string(u.follow_on) != "21") {
        EXPECT_EQ(goals_of("21"), 1u);
    }

    const auto ceiling =
        live(table("Pp_Formulacion"),
             {{"tipo_presupuesto", u.follow_on}, {"origen", "01"}, {"tipo_recurso", "00"}});
    ASSERT_EQ(ceiling.size(), 1u);
    EXPECT_EQ(ceiling[0][kExpense], u.loaders ? "60.00" : "999.00");
    EXPECT_EQ(ceiling[0][kIncome], u.loaders ? "150.00" : "999.00");
    if (!u.loaders) {
        EXPECT_EQ(table("Pp_Proy_Comp_Cab").size(), sheets_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FormulationByUnitType,
                         ::testing::Values(UnitType{"E", "31", true}, UnitType{"M", "21", false}),
                         [](const ::testing::TestParamInfo<UnitType>& i) {
                             return std::string(i.param.letter);
                         });

// A pliego installation receiving another unit's formulation: that unit's goals, expense and
// income lines stay under the received stage only (its follow-on stage is cleared, not
// rebuilt), the file's other tables go under both stages, and the installation's own stages
// are left alone.
TEST(FormulationOfAnotherUnit, StaysInTheReceivedStageButForItsOtherTables) {
    testing::ReferenceInstallation ref{regional(true)};
    const refinst::ReferenceFileNames names = refinst::reference_file_names(ref.options());
    const std::string file =
        (fs::path(ref.path()) / refinst::kReferenceReceiveFolder / names.formulation).string();
    constexpr const char* kOther = "000124";
    std::string raf = files::read(file);
    // The rows' unit, not the sender's in the control row.
    const std::size_t rows = raf.find("<c_pp_meta ");
    ASSERT_NE(rows, std::string::npos);
    for (std::size_t at = raf.find("sec_ejec=\"000123\"", rows); at != std::string::npos;
         at = raf.find("sec_ejec=\"000123\"", at))
        raf.replace(at + 10, 6, kOther);
    files::write(file, raf);

    const testing::Outcome r =
        testing::run_zorp("call rutina procesarxml --installation " + ref.path(), ref.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto data = fs::path(ref.made.data);
    auto count = [&](const char* table, const char* unit, const char* type) {
        return live(read_dbf(data / (text::lower(table) + ".dbf")),
                    {{"ano_eje", kYear}, {"sec_ejec", unit}, {"tipo_presupuesto", type}})
            .size();
    };
    const struct {
        const char* table;
        std::size_t received, follow_on;
    } cases[] = {{"Pp_Meta", 4, 0},
                 {"Pp_Formulacion_Gastos", 5, 0},
                 {"Pp_Formulacion_Ingresos", 3, 0},
                 {"Pp_Formulacion", 4, 4},
                 {"Pp_Formulacion_Tap", 4, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(count(c.table, kOther, "12"), c.received) << c.table;
        EXPECT_EQ(count(c.table, kOther, "21"), c.follow_on) << c.table;
    }
    // The follow-on ceilings have no lines to distribute.
    for (const Row& c : live(read_dbf(data / "pp_formulacion.dbf"),
                             {{"sec_ejec", kOther}, {"tipo_presupuesto", "21"}}))
        EXPECT_EQ(c[kExpense], "0.00");
    EXPECT_EQ(count("Pp_Meta", kUnit, "21"), 1u);
}

}  // namespace
}  // namespace zorp
