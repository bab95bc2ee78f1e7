// The unit data refresh over the reference installation with the control tables added: the
// rows each action makes, the pliego level, and a second run that changes no byte.
#include "libs/zprutina/refresh.h"
#include "libs/zprutina/zorpmnt.h"

#include "../../support/temp_dir.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <map>

namespace zorp::zprutina {
namespace {

// The control tables the refresh fills, as an installation of this version has them.
const char* const kControlTables[] = {
    "CREATE TABLE Mes (mes_eje C(2), nombre C(20), estado C(1))",
    "CREATE TABLE Control_Contable (ano_ctb C(4), tipo_ue C(2), sec_ejec C(6), mes_ctb C(2), "
    "sec_area C(4), indicador_cierre C(1), indicador_pre_cierre C(1), estado_envio C(1))",
    "CREATE TABLE Control_Mpp (ano_eje C(4), tipo_ue C(2), sec_ejec C(6), mes_eje C(2))",
    "CREATE TABLE Control_Presupuesto (ano_eje C(4), tipo_ue C(2), sec_ejec C(6), "
    "tipo_presupuesto C(2), indicador_cierre C(1), ambiente C(2), estado_envio C(1))",
    "CREATE TABLE Control_Techo_Formulacion (ano_eje C(4), sec_ejec C(6), estado_envio C(1))",
    "CREATE TABLE Control_Techo_Formulacion_Tap (ano_eje C(4), sec_ejec C(6), "
    "tipo_presupuesto C(2), estado_envio C(1))",
    "CREATE TABLE Pp_Proy_Control_Ficha (ano_eje C(4), tipo_ue C(2), sec_ejec C(6), "
    "tipo_presupuesto C(2), estado_envio C(1))",
    "CREATE TABLE Control_Presupuesto_Mes (ano_eje C(4), tipo_ue C(2), sec_ejec C(6), "
    "mes_eje C(2), fase_pto C(3), estado_envio C(1))",
    "CREATE TABLE Control_Proceso_Pto (ano_eje C(4), tipo_ue C(2), sec_ejec C(6), "
    "sec_ejec2 C(6), trimestre C(1), tipo_proceso_pto C(2), indicador_cierre C(1), "
    "indicador_apertura C(1), estado C(1), estado_envio C(1))",
    "CREATE TABLE Control_Mcpp (sec_ejec C(6), ind_cierre C(1), ind_apertura C(1))",
    "CREATE TABLE Tmp_Control_Evaluacion (ano_eje C(4), sec_ejec C(6), semestre C(1), "
    "estado_envio C(1), indicador_cierre C(1))",
    "CREATE TABLE Control_Deuda (sec_ejec C(6), tipo_deuda C(1), estado_envio C(1))",
    "CREATE TABLE Control_Coa (ano_coa C(4), sec_ejec C(6), sec_area C(4), mes_coa C(2), "
    "indicador_cierre C(1), estado_envio C(1))",
};

class Refreshed {
  public:
    // `pliego`: the unit's Ejecutora row carries es_pliego "S" and mes_cierre "13".
    // The unit is a local government (whose rows the refresh marks as pliegos) unless `tipo`
    // says otherwise.
    explicit Refreshed(bool pliego, const std::string& tipo = "M") {
        refinst::Options o;
        o.tipo_unidad = tipo;
        made_ = refinst::make_installation(dir_ / "inst", o);
        with_objects([&](runtime::Runtime& rt, ZorpRutina& rutina) {
            rutina.opendbc("1");
            for (const char* s : kControlTables) schema::run_statement(rt, nullptr, s);
            for (const char* s : {"ALTER TABLE Ejecutora ADD COLUMN es_pliego C(1)",
                                  "ALTER TABLE Ejecutora ADD COLUMN mes_cierre C(2)"})
                schema::run_statement(rt, nullptr, s);
            rutina.closetable();
            ASSERT_TRUE(rutina.opentable("Ejecutora"));
            runtime::Area& e = *rt.area("Ejecutora");
            for (std::uint32_t r : refresh::visible_rows(e))
                if (refresh::text_of(e, r, "sec_ejec") == rt.globals.gcsec_ejec && pliego) {
                    e.set(r, e.column("es_pliego"), engine::Value::character("S"));
                    e.set(r, e.column("mes_cierre"), engine::Value::character("13"));
                }
            // A budget type that does not belong, deleted and packed away by the refresh.
            rutina.closetable();
            ASSERT_TRUE(rutina.opentable("Control_Presupuesto"));
            rt.area("Control_Presupuesto")
                ->insert({{0, engine::Value::character(rt.globals.gcano_eje)},
                          {3, engine::Value::character("12")}});
            rutina.closetable();
            rt.close_database();
        });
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
        rt.close_database();
        for (const ui::Message& m : ui.messages()) errors_ += text::utf8(m.text) + "\n";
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
    // The table's visible rows as "f1|f2|..." (texts trimmed).
    std::vector<std::string> rows(const std::string& table) {
        std::vector<std::string> out;
        auto db = engine::dbc::Database::open(made_.database, {false, true});
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        auto t = engine::table::Table::open(db.table_file(*db.table(table)), o);
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            if (t.is_deleted(r)) continue;
            std::string line;
            for (int f = 0; f < t.field_count(); ++f) {
                if (t.fields()[static_cast<std::size_t>(f)].system()) continue;
                const engine::Value v = t.get(r, f);
                line += (f ? "|" : "") +
                        (v.is_text() ? std::string(text::trim(v.text())) : std::string("?"));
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

    std::vector<std::string> not_built_;
    std::string errors_;

  private:
    testing::TempDir dir_;
    refinst::Installation made_;
};

TEST(Refresh, UnitInstallationGetsLevel01RowsOnceAndASecondRunChangesNoByte) {
    Refreshed r(/*pliego=*/false, "E");
    r.refresh();
    EXPECT_EQ(r.errors_, "");
    EXPECT_EQ(r.rows("Mes").size(), 15u);
    EXPECT_EQ(r.rows("Mes")[9], "09|Setiembre|A");
    EXPECT_EQ(r.count("Control_Contable", "2026|01|000123|"), 14u);
    EXPECT_EQ(r.count("Control_Contable", "2026|02|"), 0u);
    EXPECT_EQ(r.rows("Control_Contable")[0], "2026|01|000123|00|0000|N|N|P");
    EXPECT_EQ(r.count("Control_Mpp", "2026|01|000123|"), 12u);
    EXPECT_EQ(r.rows("Control_Presupuesto"),
              (std::vector<std::string>{"2026|01|000123|11|N|01|P", "2026|01|000123|21|N|01|P",
                                        "2026|01|000123|31|N|01|P"}));
    EXPECT_EQ(r.rows("Control_Proceso_Pto").size(), 8u);
    EXPECT_EQ(r.rows("Control_Coa").size(), 12u);
    EXPECT_EQ(r.rows("Control_Deuda"), std::vector<std::string>{"000123|I|P"});
    EXPECT_EQ(r.rows("Tmp_Control_Evaluacion").size(), 2u);
    EXPECT_EQ(r.rows("Control_Presupuesto_Mes").size(), 12u);
    EXPECT_EQ(r.count("Periodo_Ejecucion", "2026|"), 1u);  // the year had its row
    // The actions of the later groups are named, not done.
    EXPECT_EQ(r.not_built_.size(), 10u);
    EXPECT_EQ(r.not_built_.front(), "UPD_EJECUCION_MPP");

    const auto before = r.files();
    r.refresh();
    EXPECT_EQ(r.errors_, "");
    const auto after = r.files();
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
}

TEST(Refresh, PliegoInstallationAddsLevel02AndTheLiquidationMonth) {
    Refreshed r(/*pliego=*/true, "E");
    r.refresh();
    EXPECT_EQ(r.errors_, "");
    // 14 months a level, and month 14 for the unit (closing month 13).
    EXPECT_EQ(r.count("Control_Contable", "2026|01|"), 15u);
    EXPECT_EQ(r.count("Control_Contable", "2026|02|"), 14u);
    EXPECT_EQ(r.count("Control_Proceso_Pto", "2026|01|"), 8u);
    EXPECT_EQ(r.count("Control_Proceso_Pto", "2026|02|"), 12u);
    EXPECT_EQ(r.count("Control_Proceso_Pto", "2026|02|000123|000123|1|30"), 0u);
    EXPECT_EQ(r.count("Control_Presupuesto", "2026|02|000123|"), 3u);
    EXPECT_EQ(r.count("Pp_Proy_Control_Ficha", "2026|02|"), 3u);
    EXPECT_EQ(r.count("Control_Mpp", "2026|02|"), 12u);
}

TEST(Refresh, ALocalGovernmentBecomesAPliego) {
    Refreshed r(/*pliego=*/false, "M");
    r.refresh();
    EXPECT_EQ(r.errors_, "");
    EXPECT_EQ(r.count("Control_Contable", "2026|02|"), 14u);
    // The closing month was empty and became 12: no liquidation month.
    EXPECT_EQ(r.count("Control_Contable", "2026|01|000123|14"), 0u);
}

TEST(Refresh, UtilityDispatchesOnTheExactName) {
    Refreshed r(false, "E");
    r.with_objects([&](runtime::Runtime& rt, ZorpRutina& rutina) {
        rutina.opendbc("1");
        // A prefix of a name, and an unknown name, run nothing.
        rutina.utility("UPD_CONTROL_PRESUPUESTO", "Actualizando Control_Presupuesto");
        rutina.utility("UPD_CONTROL", "x");
        rutina.utility("UPD_ACT_PROY", "x");
        EXPECT_TRUE(rutina.not_built_actions.empty());
        rutina.closetable();
        (void)rt;
    });
    EXPECT_EQ(r.rows("Control_Presupuesto_Mes").size(), 0u);
    EXPECT_EQ(r.rows("Control_Presupuesto").size(), 3u);  // its own action, type 12 gone
}

}  // namespace
}  // namespace zorp::zprutina
