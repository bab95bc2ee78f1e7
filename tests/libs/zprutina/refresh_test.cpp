// The unit data refresh over the reference installation with every table: the rows each action
// makes or repairs, the name dispatch, and a second run that changes no byte.
#include "libs/zprutina/refresh.h"
#include "libs/zprutina/zorpmnt.h"

#include "../../support/temp_dir.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>

namespace zorp::zprutina {
namespace {

class Refreshed {
  public:
    explicit Refreshed(const std::string& tipo, bool pliego = false) {
        refinst::Options o;
        o.tables = refinst::Tables::All;
        o.tipo_unidad = tipo;
        o.pliego = pliego;
        o.dictionary_types = {tipo};
        made_ = refinst::make_installation(dir_ / "inst", o);
    }

    void refresh() {
        with_objects([&](runtime::Runtime&, ZorpRutina& rutina) {
            rutina.upd_severalprocesses("2");
            not_built_ = rutina.not_built_actions;
            rutina.closetable();
        });
    }
    template <typename F>
    void with_objects(F&& f) {
        db_.reset();
        FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
        ui::ScriptedUi ui{&clock};
        ui.allow_ok_messages();
        for (int i = 0; i < continue_after_errors_; ++i)
            ui.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
        FixedDisk disk{kMinimumFreeSpace};
        runtime::Runtime rt{clock, ui, made_.folder};
        ZorpRutina rutina{rt, disk};
        zpcorreo::CorreoUE correoue{rt};
        rt.oZorpRutina = &rutina;
        rt.oCorreoUE = &correoue;
        correoue.load_configuration();
        f(rt, rutina);
        rt.close_database();
        for (const ui::Message& m : ui.messages()) errors_ += text::utf8(m.text) + "\n";
        ui.verify();
    }

    // Takes tables out of the container (their files stay in Data).
    void remove_from_container(const std::vector<std::string>& tables) {
        db_.reset();
        engine::dbc::Database db = engine::dbc::Database::open(made_.database);
        for (const std::string& t : tables) db.remove_table(t);
        db.close();
    }

    // Every file of Data with its bytes; a DBF's date of last update (bytes 1 to 3) aside.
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
    // The table's rows as "f1|f2|..." (texts trimmed, numbers with two decimals, a null as
    // "null"); deleted rows only when asked, marked "*".
    std::vector<std::string> rows(const std::string& table, bool with_deleted = false) {
        std::vector<std::string> out;
        if (!db_) db_.emplace(engine::dbc::Database::open(made_.database, {false, true}));
        engine::dbc::Database& db = *db_;
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        auto t = engine::table::Table::open(db.table_file(*db.table(table)), o);
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            if (t.is_deleted(r) && !with_deleted) continue;
            std::string line = t.is_deleted(r) ? "*" : "";
            bool first = true;
            for (int f = 0; f < t.field_count(); ++f) {
                if (t.fields()[static_cast<std::size_t>(f)].system()) continue;
                const engine::Value v = t.get(r, f);
                char number[48] = "";
                if (v.is_number()) std::snprintf(number, sizeof number, "%.2f", v.as_number());
                line += (first ? "" : "|") + (v.is_null()   ? std::string("null")
                                              : v.is_text() ? std::string(text::trim(v.text()))
                                                            : std::string(number));
                first = false;
            }
            out.push_back(line);
        }
        return out;
    }
    std::size_t count(const std::string& table, const std::string& prefix) {
        std::size_t n = 0;
        for (const std::string& r : rows(table)) n += r.rfind(prefix, 0) == 0;
        return n;
    }
    // The live rows starting with `prefix`.
    std::vector<std::string> starting(const std::string& table, const std::string& prefix,
                                      bool with_deleted = false) {
        std::vector<std::string> out;
        for (const std::string& r : rows(table, with_deleted))
            if (r.rfind(prefix, 0) == 0 || r.rfind("*" + prefix, 0) == 0) out.push_back(r);
        return out;
    }

    std::vector<std::string> not_built_;
    std::string errors_;
    int continue_after_errors_ = 0;  // error reports the handler's user answers OK

  private:
    testing::TempDir dir_;
    refinst::Installation made_;
    std::optional<engine::dbc::Database> db_;  // read-only, for rows()
};

std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "|0.00";
    return s;
}

TEST(Refresh, UnitInstallationRowsNumbersAndLinesAndASecondRunChangesNoByte) {
    Refreshed r("E");
    r.refresh();
    EXPECT_EQ(r.errors_, "");

    // Control rows: level 01 only, each once (month 00 was there already).
    EXPECT_EQ(r.rows("Mes").size(), 15u);
    EXPECT_EQ(r.rows("Mes")[9], "09|Setiembre|A");
    EXPECT_EQ(r.count("Control_Contable", "2026|01|000123|"), 14u);
    EXPECT_EQ(r.count("Control_Contable", "2026|02|"), 0u);
    EXPECT_EQ(r.count("Control_Mpp", "2026|01|000123|"), 12u);
    EXPECT_EQ(
        r.rows("Control_Presupuesto"),
        (std::vector<std::string>{"2006|01|000123|21|S|01|P||", "2026|01|000123|11|N|01|P||",
                                  "2026|01|000123|21|N|01|P||", "2026|01|000123|31|N|01|P||"}));
    EXPECT_EQ(r.rows("Control_Proceso_Pto").size(), 8u);
    EXPECT_EQ(r.rows("Control_Coa").size(), 12u);
    EXPECT_EQ(r.rows("Control_Deuda"), std::vector<std::string>{"000123|I|P"});
    EXPECT_EQ(r.rows("Control_Techo_Formulacion"),
              (std::vector<std::string>{"2006|000123|P", "2026|000123|P"}));

    // Null amounts became zeros; the two new columns of investing entities were filled.
    for (const char* table : {"Gasto", "Ingreso"})
        for (const std::string& row : r.rows(table))
            EXPECT_EQ(row.find("null"), std::string::npos) << table << ": " << row;
    EXPECT_EQ(r.starting("Entidad_Inversionista", "2026|9000"),
              (std::vector<std::string>{"2026|900001|Entidad|A|100.00|100.00|40.00|40.00",
                                        "2026|900002|Entidad dos|A|5.00|7.00|0.00|0.00"}));

    // Last numbers: a deleted note and a deleted expedient count; the T6 number loses its
    // first two characters; payment orders continue from 5000, transfers ending in 5007 stay.
    EXPECT_EQ(r.rows("Ejecutora_Secuencia").size(), 1u);
    EXPECT_EQ(r.rows("Ejecutora_Secuencia")[0].substr(0, 19), "2026|000123|000007|");
    const std::string unit = r.starting("Ejecutora", "2026|000123|").at(0);
    for (const char* part : {"|0000900000|", "|00123|", "|20265123|20265007|"})
        EXPECT_NE(unit.find(part), std::string::npos) << part << " in " << unit;
    EXPECT_EQ(unit.substr(unit.size() - 1), "|");  // no expense order of the year: blank

    // Annex lines of month 13: an active master's line kept with its amounts, a deleted one
    // revived with its amounts, a new one with zeros, a deactivated master's line deleted.
    EXPECT_EQ(
        r.starting("Tmp_Anexo_Financiero_Det", "2026|01|000123|0001|13|", true),
        (std::vector<std::string>{"2026|01|000123|0001|13|AF1|A01|001|0001|10.00|1.50" + zeros(9),
                                  "2026|01|000123|0001|13|AF1|A01|002|0002|20.00|2.50" + zeros(9),
                                  "*2026|01|000123|0001|13|AF9|A09|009|0009|30.00" + zeros(10),
                                  "2026|01|000123|0001|13|AF2|A02|001|0003" + zeros(11)}));
    EXPECT_EQ(r.rows("Tmp_Estado_Financiero_Det"),
              std::vector<std::string>{"2026|01|000123|0001|13|EF1|0001" + zeros(5)});
    EXPECT_EQ(r.count("Tmp_Ejecucion_Presupuesto_Det", "2026|01|000123|0001|EP1|0001|"), 1u);
    // Not a local government, not 2005: the budget statement lines of 2003-2005 as they were.
    EXPECT_EQ(
        r.count("Tmp_Ejecucion_Presupuesto_Det", "2004|01|000123|0001|EP4|0001|15.00|0.00|0.00"),
        1u);
    EXPECT_EQ(r.count("Tmp_Ejecucion_Presupuesto_Det", "2005|01|000123|0001|EP4|0099|"), 1u);

    // 48 accumulation rows for each origin and source of the year's execution.
    EXPECT_EQ(r.count("Acumulado_Mensual_Presupuesto", "2026|000123|01|00|") % 48, 0u);
    EXPECT_EQ(r.rows("Acumulado_Mensual_Presupuesto").size() % 48, 0u);
    EXPECT_EQ(r.count("Acumulado_Mensual_Presupuesto", "2026|000123|01|00|1|01|12.00"), 1u);

    // Programming: quarter 2 built from its accumulations, quarter 1 left as it was.
    EXPECT_EQ(r.starting("Programacion_Trimestral_Gasto", "2026|000123|01|00|01|0001|"),
              (std::vector<std::string>{"2026|000123|01|00|01|0001|2|3|01|01|1|02|100.00||",
                                        "2026|000123|01|00|01|0001|2|3|01|01|2|05|200.00||",
                                        "2026|000123|01|00|01|0001|2|3|01|02|2|06|50.00||"}));
    EXPECT_EQ(r.starting("Programacion_Trimestral_Ingreso", "2026|000123|02|"),
              std::vector<std::string>{"2026|000123|02|09|03|1|3|01|01|2|05|70.00||"});

    // Element groups for every element after 2004, the one there already not repeated.
    EXPECT_EQ(r.count("Elemento_Grupo_Gasto", "2026|2|1|01|"), 1u);
    EXPECT_EQ(r.count("Elemento_Grupo_Gasto", "2026|2|3|01|"), 1u);
    EXPECT_EQ(r.count("Elemento_Grupo_Gasto", "2026|0|0|00|"), 1u);
    EXPECT_EQ(r.starting("Tipo_Recurso", "2026|00|00|0|"),
              std::vector<std::string>{"2026|00|00|0|Recursos ordinarios|A|0"});
    EXPECT_EQ(r.starting("Cta_Cte", "2026|000123|001|"),
              std::vector<std::string>{"2026|000123|001|000-111|Cuenta sin estado|A|0.00"});

    // The actions of the later groups are named, not done.
    EXPECT_EQ(r.not_built_.size(), 15u);
    EXPECT_EQ(r.not_built_.front(), "UPD_JUSTIFICACION");

    const auto before = r.files();
    r.refresh();
    EXPECT_EQ(r.errors_, "");
    const auto after = r.files();
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
}

TEST(Refresh, LocalGovernmentDispatchPliegoLevelAndOldStatementLines) {
    Refreshed r("M");
    // A prefix of a name, and an unknown name, run nothing; the exact name its own action.
    r.with_objects([&](runtime::Runtime&, ZorpRutina& rutina) {
        rutina.opendbc("1");
        rutina.utility("UPD_CONTROL_PRESUPUESTO", "Actualizando Control_Presupuesto");
        rutina.utility("UPD_CONTROL", "x");
        rutina.utility("UPD_ACT_PROY", "x");
        EXPECT_TRUE(rutina.not_built_actions.empty());
        rutina.closetable();
    });
    EXPECT_EQ(r.errors_, "");
    EXPECT_EQ(r.rows("Control_Presupuesto_Mes").size(), 0u);
    EXPECT_EQ(r.count("Control_Presupuesto", "2026|01|000123|"), 3u);  // type 12 packed away
    EXPECT_EQ(r.rows("Control_Presupuesto", true).size(), 4u);

    r.refresh();
    EXPECT_EQ(r.errors_, "");
    // The local government's row becomes a pliego's: level 02 rows; its closing month was
    // empty and became 12, so no liquidation month.
    EXPECT_EQ(r.count("Control_Contable", "2026|02|"), 14u);
    EXPECT_EQ(r.count("Control_Contable", "2026|01|000123|14"), 0u);
    EXPECT_EQ(r.count("Control_Proceso_Pto", "2026|02|"), 12u);
    EXPECT_EQ(r.count("Tmp_Anexo_Financiero_Det", "2026|02|000123|0001|13|"), 3u);
    // EP4 lines of 2004 take their first amount as the third; those of 2003 do not, because a
    // line of that year already has a third amount.
    EXPECT_EQ(
        r.starting("Tmp_Ejecucion_Presupuesto_Det", "2004|01|000123|0001|EP4|"),
        (std::vector<std::string>{"2004|01|000123|0001|EP4|0001|15.00|0.00|15.00|0.00|0.00",
                                  "2004|01|000123|0001|EP4|0002|25.00|0.00|25.00|0.00|0.00"}));
    EXPECT_EQ(
        r.count("Tmp_Ejecucion_Presupuesto_Det", "2003|01|000123|0001|EP4|0001|35.00|0.00|0.00"),
        1u);
}

// A table the installation lacks skips its action without a word; a step that fails inside an
// action goes to the error handler, and OK goes on with the action's next step.
TEST(Refresh, AMissingTableSkipsItsActionAndAFailedStepGoesOnWithTheNext) {
    Refreshed r("E");
    const auto before = r.files();
    r.remove_from_container({"Control_Mpp", "Proyecto_Nota"});
    r.continue_after_errors_ = 1;
    r.refresh();

    // One report: the query over Proyecto_Nota in UPD_SECUENCIA.
    std::size_t reports = 0;
    for (std::size_t at = r.errors_.find("Línea de Contenido"); at != std::string::npos;
         at = r.errors_.find("Línea de Contenido", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << r.errors_;
    EXPECT_NE(r.errors_.find("SELECT MAX(nota_proyecto) FROM Proyecto_Nota"), std::string::npos)
        << r.errors_;
    EXPECT_EQ(r.files().at("control_mpp.dbf"), before.at("control_mpp.dbf"));
    // The failed step wrote nothing; the steps after it did their work, and so did the actions
    // after it.
    EXPECT_EQ(r.rows("Ejecutora_Secuencia").at(0).substr(0, 13), "2026|000123||");
    const std::string unit = r.starting("Ejecutora", "2026|000123|").at(0);
    EXPECT_NE(unit.find("|0000900000|"), std::string::npos) << unit;
    EXPECT_EQ(r.count("Acumulado_Mensual_Presupuesto", "2026|000123|01|00|1|01|"), 1u);
}

}  // namespace
}  // namespace zorp::zprutina
