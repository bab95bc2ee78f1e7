// The refresh's note, goal, formulation-project, organisation, investment-project, personnel
// and menu actions over the reference installation's rows for them: each result against what
// the kit's rows give when worked out here, and a second run that changes no byte.
#include "libs/zprutina/refresh.h"

#include "../../support/temp_dir.h"
#include "engine/value/convert.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

namespace zorp::zprutina {
namespace {

const std::vector<std::string> kPlanOrgActions = {"UPD_JUSTIFICACION",
                                                  "UPD_PROYECTO",
                                                  "UPD_NOTA_MODIFICATORIA",
                                                  "UPD_META",
                                                  "UPD_TMP_META",
                                                  "UPD_AREA",
                                                  "UPD_CONVENIO_PROYECTO",
                                                  "DEL_ACT_PROY",
                                                  "UPD_PERSONA_ESTADO",
                                                  "UPD_PP_META",
                                                  "UPD_ACT_PROY_TMP",
                                                  "UPD_MCPP",
                                                  "UPD_HT_EVAL",
                                                  "UPD_TABLAS_MEP",
                                                  "UPD_USERS"};

// A table's rows as the test reads them, straight from the files: "f1|f2|..." with texts
// trimmed, numbers as %.2f (%.4f for four decimals), dates yyyymmdd; deleted rows start "*".
using Lines = std::vector<std::string>;

class Kit {
  public:
    explicit Kit(const std::string& tipo = "E") {
        refinst::Options o;
        o.tipo_unidad = tipo;
        o.with_plan_org_data = true;
        made_ = refinst::make_installation(dir_ / "inst", o);
    }

    using Setup = std::function<void(runtime::Runtime&)>;
    template <typename F>
    void with_objects(F&& f) {
        FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
        ui::ScriptedUi ui{&clock};
        ui.allow_ok_messages();
        FixedDisk disk{kMinimumFreeSpace};
        runtime::Runtime rt{clock, ui, made_.folder};
        ZorpRutina rutina{rt, disk};
        zpcorreo::CorreoUE correoue{rt};
        rt.oZorpRutina = &rutina;
        rt.oCorreoUE = &correoue;
        correoue.load_configuration();
        f(rt, rutina);
        rutina.closetable();
        rt.close_database();
        for (const ui::Message& m : ui.messages()) errors += text::utf8(m.text) + "\n";
    }
    // The whole refresh.
    void refresh() {
        with_objects([&](runtime::Runtime&, ZorpRutina& rutina) {
            rutina.upd_severalprocesses("2");
            not_built = rutina.not_built_actions;
        });
    }
    // One action, after `setup` has set the globals it reads.
    void run(const std::string& action, const Setup& setup = {}) {
        with_objects([&](runtime::Runtime& rt, ZorpRutina& rutina) {
            rutina.opendbc("1");
            if (setup) setup(rt);
            rutina.utility(action, action);
        });
    }

    Lines rows(const std::string& table) {
        Lines out;
        auto db = engine::dbc::Database::open(made_.database, {false, true});
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        auto t = engine::table::Table::open(db.table_file(*db.table(table)), o);
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            std::string line = t.is_deleted(r) ? "*" : "";
            for (int f = 0; f < t.field_count(); ++f) {
                const auto& field = t.fields()[static_cast<std::size_t>(f)];
                if (field.system()) continue;
                line += (f ? "|" : "") + shown(t.get(r, f), field.decimals);
            }
            out.push_back(line);
        }
        return out;
    }
    // Every file of Data with its bytes; a DBF's date of last update aside.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> out;
        for (const path::Entry& e : path::files_in(made_.data)) {
            std::string bytes = files::read(e.path);
            if (text::iequal(path::extension(e.name), ".dbf") && bytes.size() > 4)
                bytes.replace(1, 3, "   ");
            out[e.name] = bytes;
        }
        return out;
    }

    std::vector<std::string> not_built;
    std::string errors;

  private:
    static std::string shown(const engine::Value& v, int decimals) {
        if (v.is_null()) return "";
        if (v.is_text()) return text::utf8(text::trim(v.text()));
        if (v.is_number()) {
            char buf[64];
            std::snprintf(buf, sizeof buf, decimals == 4 ? "%.4f" : "%.2f", v.as_number());
            return buf;
        }
        if (v.type() == engine::Type::Date) {
            if (v.as_date().empty()) return "";
            const auto c = engine::civil(v.as_date());
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
            return buf;
        }
        return "?";
    }
    testing::TempDir dir_;
    refinst::Installation made_;
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bar = line.find('|', at);
        out.push_back(line.substr(at, bar == std::string::npos ? bar : bar - at));
        if (bar == std::string::npos) return out;
        at = bar + 1;
    }
}

Lines live(const Lines& rows) {
    Lines out;
    for (const std::string& r : rows)
        if (r.rfind('*', 0) != 0) out.push_back(r);
    return out;
}

TEST(RefreshPlan, BudgetNotesTakeTheLatestApprovedDocumentAndMissingDocumentsAreCreated) {
    Kit k;
    k.run("UPD_NOTA_MODIFICATORIA");
    EXPECT_EQ(k.errors, "");
    // ano_eje|sec_ejec|sec_ejec2|sec_nota|secuencia|sec_doc|sec_doc_r|monto|estados x4
    EXPECT_EQ(k.rows("Nota_Modificatoria_Sec"),
              (Lines{// latest (000002) rejected: the latest approved one; kind 2 in sec_doc_r
                     "2026|000123|005000|0001|0001|000001|000004|1500.00|P||P|",
                     // only a rejected document: that one
                     "2026|000123|005000|0001|0002|000005||200.00|P||P|",
                     // had its document
                     "2026|000123|005000|0002|0001|000099||300.00|P||P|",
                     // sent: the other states follow
                     "2026|000123|005000|0002|0002|||400.00|A|A|A|A",
                     // second state transmitted
                     "2026|000123|005000|0002|0003|||500.00|A|A|A|A",
                     // last year: not grouped, filled from its link
                     "2025|000123|005000|0001|0001|000010||600.00|A|A|A|A"}));
    const Lines docs = k.rows("Nota_Modificatoria_Doc");
    ASSERT_EQ(docs.size(), 8u);
    // Only the link whose note and sequence exist gets its document.
    EXPECT_EQ(docs[7],
              "2026|000123|000007||000123|0002|0002||Creado por Proceso ZORP [Actualizar "
              "UE/PLIEGO]|||");
    // enviado becomes S unless the send state is blank, "/" or P.
    Lines sent;
    for (const std::string& d : docs) sent.push_back(split(d)[2] + split(d).back());
    EXPECT_EQ(sent, (Lines{"000001S", "000002N", "000003N", "000004N", "000005S", "000006S",
                           "000010S", "000007"}));
    for (const std::string& l : k.rows("Nota_Modificatoria_Doc_Sec"))
        EXPECT_NE(split(l)[6], "R") << l;
}

TEST(RefreshPlan, GoalsGetTheirFirstQuantityAndActiveGoalsTheirWorkingCopies) {
    Kit k;
    // The initial quantity each goal should get, worked out from the modifications: the old
    // quantity of the first one (by sequence) with an old quantity above 0.
    std::map<std::string, std::pair<std::string, std::string>> first;  // goal -> (seq, old)
    for (const std::string& m : k.rows("Meta_Modificacion")) {
        const auto f = split(m);
        if (std::stod(f[4]) <= 0) continue;
        const std::string goal = f[0] + f[1] + f[2];
        if (!first.count(goal) || f[3] < first[goal].first) first[goal] = {f[3], f[4]};
    }
    k.run("UPD_META");
    k.run("UPD_TMP_META");
    EXPECT_EQ(k.errors, "");
    std::map<std::string, std::string> initial, state;
    for (const std::string& m : k.rows("Meta")) {
        const auto f = split(m);
        initial[f[0] + f[1] + f[2]] = f[13];
        state[f[0] + f[1] + f[2]] = f[14];
    }
    EXPECT_EQ(initial.at("20260001230001"), first.at("20260001230001").second);
    EXPECT_EQ(initial.at("20260001230002"), first.at("20260001230002").second);
    EXPECT_EQ(initial.at("20250001230001"), "80.00");  // no modification: its quantity
    EXPECT_EQ(initial.at("20260001230003"), "30.00");
    EXPECT_EQ(state.at("20260001230002"), "A");  // blank becomes active
    EXPECT_EQ(state.at("20260001230003"), "U");
    EXPECT_EQ(state.at("20250001230001"), "A");
    EXPECT_EQ(k.rows("Meta_Encargo"),
              (Lines{"2026|000123|0001|000200|100.00|A|A", "2026|000123|0002|000200|200.00|U|P",
                     "2026|000123|0003|000200|300.00|A|A"}));
    // Working copies of this year's active goals of the unit, the stale one overwritten; the
    // unit of measure falls back on unidad_med.
    EXPECT_EQ(k.rows("Tmp_Meta"),
              (Lines{"2026|000123|0002|03|006|0010|1000001|3000001|00002|0000002|KM|50.00|A|A",
                     "2026|000123|0001|03|006|0010|1000001|3000001|00001|0000001|UND|100.00|A|A"}));
    EXPECT_EQ(k.rows("Componente_Ejec"),
              (Lines{"2026|000123|03|006|0010|1000001|3000002|Otro componente|I|P",
                     "2026|000123|03|006|0010|1000001|3000001||A|A"}));
    EXPECT_EQ(split(k.rows("Meta")[0])[10], "UND");
}

TEST(RefreshPlan, FormulationGoalsGetTheSumOfTheirExpenseLinesAndKeepTheirAmount) {
    Kit k;
    const Lines before = k.rows("Pp_Meta");
    std::map<std::string, double> sums;  // goal key -> sum of its lines
    for (const std::string& g : before) {
        const auto f = split(g);
        if (f[0] == "2026" && f[1] == "000123") sums[f[0] + f[1] + f[2] + f[3]] = 0;
    }
    for (const std::string& line : k.rows("Pp_Formulacion_Gastos")) {
        const auto f = split(line);
        const std::string goal = f[0] + f[1] + f[2] + f[3];
        if (sums.count(goal)) sums[goal] += std::stod(f[6]);
    }
    k.run("UPD_PP_META");
    EXPECT_EQ(k.errors, "");
    const Lines after = k.rows("Pp_Meta");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto b = split(before[i]), a = split(after[i]);
        const std::string goal = a[0] + a[1] + a[2] + a[3];
        EXPECT_EQ(a[5], b[5]) << "the goal's own amount is kept: " << after[i];
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.2f", sums.count(goal) ? sums[goal] : 0.0);
        EXPECT_EQ(a[6], sums.count(goal) ? std::string(expected) : b[6]) << after[i];
    }
    EXPECT_EQ(split(after[0])[6], "1501.05");
}

TEST(RefreshPlan, ShortProjectCodesAreDeactivatedWhenUsedAndRemovedOtherwise) {
    Kit k;
    k.run("DEL_ACT_PROY");
    const Lines names = k.rows("Act_Proy_Nombre");
    EXPECT_EQ(names[0], "2026|123|Usado|I||||");
    EXPECT_EQ(names[1], "*2026|45|Sin uso|A||||");
    EXPECT_EQ(names[2], "2026|1000001|Actividad|A||||");
}

TEST(RefreshPlan, ProjectsAreOfferedToThePliegoFormulationOnce) {
    const auto formulation = [](const char* type) {
        return [type](runtime::Runtime& rt) {
            rt.globals.gcespliego = "S";
            rt.globals.gcano_formulacion = "2007";
            rt.globals.gctipo_presupuesto_vigente = type;
        };
    };
    Kit k;
    // The installer leaves the formulation globals unset: nothing is offered.
    k.run("UPD_ACT_PROY_TMP");
    EXPECT_TRUE(k.rows("Tmp_Act_Proy").empty());
    // Stage 11: the incomplete projects with entities, to be completed.
    k.run("UPD_ACT_PROY_TMP", formulation("11"));
    EXPECT_EQ(k.errors, "");
    EXPECT_EQ(k.rows("Tmp_Act_Proy"),
              (Lines{"2007|000123|11|M|2005678|2005678|Proyecto incompleto||02|03|1|P",
                     "2007|000123|11|M|2009999|2009999|Proyecto de tipo 7|01|02|03|7|P"}));
    EXPECT_EQ(k.rows("Tmp_Act_Proy_x_Entidad"),
              (Lines{"2007|000123|11|2005678|000123|500.00|A|P",
                     "2007|000123|11|2009999|000300|700.00|A|P"}));
    // Stage 21: every project with entities, complete ones accepted; again, nothing new.
    k.run("UPD_ACT_PROY_TMP", formulation("21"));
    const auto once = k.files();
    k.run("UPD_ACT_PROY_TMP", formulation("21"));
    EXPECT_EQ(k.files(), once);
    const Lines offered = k.rows("Tmp_Act_Proy");
    ASSERT_EQ(offered.size(), 5u);
    EXPECT_EQ(offered[2], "2007|000123|21|A|2001234|2001234|Proyecto completo|01|02|03|1|A");
    EXPECT_EQ(offered[3].substr(0, 22), "2007|000123|21|M|20056");
    EXPECT_EQ(k.rows("Tmp_Act_Proy_x_Entidad").size(), 6u);  // 2001234 has two entities
    // A local government offers nothing.
    Kit muni("M");
    muni.run("UPD_ACT_PROY_TMP", formulation("11"));
    EXPECT_TRUE(muni.rows("Tmp_Act_Proy").empty());
}

TEST(RefreshOrg, TheUnitGetsItsDefaultOrganisationAndAgreementRowsRevived) {
    Kit k;
    k.run("UPD_AREA");
    k.run("UPD_CONVENIO_PROYECTO");
    EXPECT_EQ(k.errors, "");
    const std::string last = "Nombre del año anterior";
    const std::string unit = "MUNICIPALIDAD DISTRITAL DE DEMOSTRACION";
    EXPECT_EQ(k.rows("Sub_Unidad"),
              (Lines{"2026|000123|00|" + unit + "|A", "2026|000123|01|Logística|A",
                     "2025|000123|00|" + last + "|A"}));
    // Last year's deleted default row is revived with the year's name.
    EXPECT_EQ(k.rows("Dependencia"),
              (Lines{"2025|000123|00|" + last + "|A", "2026|000123|00|" + unit + "|A"}));
    EXPECT_EQ(k.rows("Centro_Gasto"),
              (Lines{"2025|000123|00|" + last + "|A", "2026|000123|00|" + unit + "|A"}));
    EXPECT_EQ(k.rows("Area"), (Lines{"2025|000123|0000|" + last + "|00|00|00|A",
                                     "2026|000123|0001|Logística|01|01|01|A",
                                     "2026|000123|0000|" + unit + "|00|00|00|A"}));
    EXPECT_EQ(k.rows("Convenio_Organismo"), (Lines{"000|Sin Organismo|A", "001|Organismo uno|A"}));
    EXPECT_EQ(k.rows("Convenio_Organismo_Fondo"),
              (Lines{"001|001|Fondo uno|A", "000|000|Sin Fondo|A"}));
    EXPECT_EQ(k.rows("Convenio_Proyecto"),
              (Lines{"000|000|000|Sin Proyecto|A", "001|001|001|Proyecto uno|A"}));
}

TEST(RefreshOrg, InvestmentProjectsGetDatesAmountsAndDefaultExpenseCodes) {
    Kit k;
    k.run("UPD_JUSTIFICACION");
    k.run("UPD_PROYECTO");
    k.run("UPD_TABLAS_MEP");
    EXPECT_EQ(k.errors, "");
    EXPECT_EQ(k.rows("Justificacion"), (Lines{"000123|2001234|0001|Justificación existente|A",
                                              "000123|2001234|0002||", "000123|2009999|0003||"}));
    // The details take the project lines' amounts; one without a line keeps its own.
    Lines amounts;
    for (const std::string& d : k.rows("Justificacion_Detalle")) {
        const auto f = split(d);
        amounts.push_back(f[10] + "/" + f[11] + "/" + f[12]);
    }
    EXPECT_EQ(amounts, (Lines{"400.00/100.00/3.4500", "80.00/20.00/3.4500", "700.00/0.00/1.0000",
                              "9.00/9.00/9.0000"}));
    // fecha_doc|fecha_entrega|fecha_entrega_zorp: empty dates from the sequence and the
    // document; a date already there is kept, and a missing document blanks none.
    Lines dates;
    for (const std::string& p : k.rows("Proyecto_Detalle")) {
        const auto f = split(p);
        dates.push_back(f[15] + "|" + f[16] + "|" + f[17]);
    }
    EXPECT_EQ(dates, (Lines{"20260203|20260210|20260210", "20260101|20260105|20260210",
                            "20260302|20260305|"}));
    EXPECT_EQ(k.rows("Proyecto_Especifica_Gasto"),
              (Lines{"000123|2001234|6|5|22|00|Nombre propio", "000123|2001234|5|3|11|00|Bienes"}));
    EXPECT_EQ(
        k.rows("Proyecto_Sub_Especifica_Gasto"),
        (Lines{"000123|2001234|5|3|11|00|0000|Bienes", "000123|2001234|6|5|22|00|0000|Obras"}));
    for (const char* t : {"Proyecto_Presupuesto", "Pry_Ht_Informe_Det"})
        EXPECT_EQ(k.rows(t),
                  (Lines{"000123|2001234|0001|00|0000|100.00", "000123|2001234|0002|01||200.00"}))
            << t;
    EXPECT_EQ(split(k.rows("Proyecto_Detalle")[0])[10] + split(k.rows("Proyecto_Detalle")[0])[11],
              "000000");
}

TEST(RefreshOrg, ThePersonnelRegisterIsCorrectedWithTheRowsThatHangFromIt) {
    Kit k;
    k.run("UPD_MCPP");
    EXPECT_EQ(k.errors, "");
    // Birth dates from the 2006 payroll; 1 January 1901 and another year's payroll give none.
    EXPECT_EQ(
        k.rows("Padron_Persona"),
        (Lines{"1|10000001|Ana|19800315|A", "1|10000002|Beto||A", "1|10000003|Carla|19750101|A",
               "*|10000004|Sin tipo de documento||A", "1|10000005|Dora||A"}));
    EXPECT_EQ(k.rows("Personal_Titular"),
              (Lines{"000123|1|10000001|S|A", "000123|1|10000002|N|A", "000123|1|10000003|N|A",
                     "*000123||10000004|N|A"}));
    EXPECT_EQ(k.rows("Personal_Titular_Det"), (Lines{"000123|1|10000001|01|01|01|I|01|20060102|A",
                                                     "*000123|1|10000001|01||01|A||20060501|P",
                                                     "000123|1|10000002|02|02|02|I|03||P",
                                                     "*000123||10000004|01|01|01|A||20060102|A"}));
    EXPECT_EQ(live(k.rows("Personal_Titular_Det_Monto")),
              (Lines{"000123|1|10000001|01|01|01|0001|1000.00",
                     "000123|1|10000001|01|01|01|0002|200.00"}));
}

TEST(RefreshOrg, StatesHalfYearsAndTheRegionalMenus) {
    Kit k("R");
    k.run("UPD_PERSONA_ESTADO");
    k.run("UPD_HT_EVAL");
    k.run("UPD_USERS");
    EXPECT_EQ(k.errors, "");
    EXPECT_EQ(k.rows("Persona"), (Lines{"20100070970|Aprobada|A|A", "20331898008|Pendiente|I|P"}));
    for (const char* t : {"Tmp_Ht_Ev_Gasto", "Tmp_Ht_Ev_Ingreso"}) {
        Lines halves;
        for (const std::string& r : k.rows(t)) halves.push_back(split(r)[0] + split(r)[2]);
        EXPECT_EQ(halves, (Lines{"20052", "20051", "2006"})) << t;
    }
    Lines menus;
    for (const std::string& u : k.rows("Users")) menus.push_back(split(u)[5]);
    EXPECT_EQ(menus, (Lines{"00", "00", "03", "28", "29"}));
    // Done once: a second run finds menus 28 and 29 and changes nothing.
    const auto once = k.files();
    k.run("UPD_USERS");
    EXPECT_EQ(k.files(), once);
    // Not on other installations.
    Kit e("E");
    e.run("UPD_USERS");
    menus.clear();
    for (const std::string& u : e.rows("Users")) menus.push_back(split(u)[5]);
    EXPECT_EQ(menus, (Lines{"00", "00", "03", "21", "22"}));
}

// The whole refresh, as a unit and as a pliego: the actions of this group all run, and a
// second run changes no byte of any table.
TEST(RefreshPlanOrg, ASecondRefreshChangesNoByte) {
    for (const char* tipo : {"E", "M"}) {
        Kit k(tipo);
        k.refresh();
        EXPECT_EQ(k.errors, "") << tipo;
        for (const std::string& a : kPlanOrgActions)
            EXPECT_EQ(std::count(k.not_built.begin(), k.not_built.end(), a), 0) << a;
        const auto before = k.files();
        k.refresh();
        EXPECT_EQ(k.errors, "") << tipo;
        const auto after = k.files();
        ASSERT_EQ(before.size(), after.size());
        for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << tipo << name;
    }
}

}  // namespace
}  // namespace zorp::zprutina
