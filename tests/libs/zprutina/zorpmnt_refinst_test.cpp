// The schema maintenance over the reference installation: what the news filter and the all
// filter change, and the tables it handles by name.
#include "libs/zprutina/zorpmnt.h"

#include "../../support/temp_dir.h"
#include "engine/dbc/tags.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/error_report.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

namespace zorp::zprutina {
namespace {

// An installation made and maintained with `filter_mode`; then read back from its files.
class Maintained {
  public:
    Maintained(const char* filter_mode, refinst::Options options = {},
               const std::function<void(const refinst::Installation&)>& before = {}) {
        made_ = refinst::make_installation(dir_ / "inst", options);
        if (before) before(made_);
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
        rutina.admin_password = [] { return std::string("inicial"); };
        rutina.opendbc("1");
        rutina.zorpmnt("1", filter_mode);
        rutina.closetable();
        rt.close_database();
        db_.emplace(engine::dbc::Database::open(made_.database, {false, true}));
    }

    bool has(const std::string& table) { return db_->contains(table); }
    // "name type width" of each column.
    std::string columns(const std::string& table) {
        std::string out;
        auto t = open(table);
        const auto names = db_->fields(table);
        for (int f = 0; f < t.field_count(); ++f) {
            const auto& fd = t.fields()[static_cast<std::size_t>(f)];
            if (fd.system()) continue;
            out += (out.empty() ? "" : ", ") + names[static_cast<std::size_t>(f)].name + " " +
                   fd.type + std::to_string(fd.width);
        }
        return out;
    }
    std::uint32_t rows(const std::string& table) { return open(table).record_count(); }
    std::string tags(const std::string& table) {
        auto t = open(table);
        std::string out;
        for (const auto& tg : engine::dbc::tags::list(t)) out += (out.empty() ? "" : " ") + tg.name;
        return out;
    }
    // Every row ("*" first when deleted): texts trimmed, other values in their literal form,
    // joined by "|".
    std::vector<std::string> values(const std::string& table) {
        auto t = open(table);
        std::vector<std::string> out;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            std::string line = t.is_deleted(r) ? "*" : "";
            for (int f = 0; f < t.field_count(); ++f) {
                if (t.fields()[static_cast<std::size_t>(f)].system()) continue;
                const engine::Value v = t.get(r, f);
                line += std::string(line.empty() || line == "*" ? "" : "|") +
                        (v.is_text() ? std::string(text::trim(v.text())) : engine::debug_text(v));
            }
            out.push_back(line);
        }
        return out;
    }

  private:
    engine::table::Table open(const std::string& table) {
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        return engine::table::Table::open(db_->table_file(*db_->table(table)), o);
    }

    testing::TempDir dir_;
    refinst::Installation made_;
    std::optional<engine::dbc::Database> db_;
};

TEST(ZorpmntReferenceInstallation, TheNewsFilterActsOnTheRowsFromAugust2006) {
    Maintained m("2");
    // Retired tables go; the one whose new definition predates the news is not made again.
    EXPECT_FALSE(m.has("Menu_Antiguo"));
    EXPECT_FALSE(m.has("Tmp_Reporte"));
    EXPECT_FALSE(m.has("Tmp_Inactiva"));
    EXPECT_TRUE(m.has("Persona_Cci_Ejec"));
    EXPECT_TRUE(m.has("Operacion_Temp"));
    // CREDITO with cod_credito is dropped and created anew, empty.
    EXPECT_EQ(m.columns("Credito"),
              "ano_eje C4, sec_ejec C6, sec_credito C4, cod_credito C10, organismo C3, "
              "monto N16, fecha D8, tasa N8");
    EXPECT_EQ(m.rows("Credito"), 0u);
    // The old tipo_cambio is dropped and made without organismo; its rows reach
    // Tipo_Cambio_Mep once per organismo and date.
    EXPECT_EQ(m.columns("Tipo_Cambio"), "fecha D8, moneda C2, tipo_compra N10, tipo_venta N10");
    EXPECT_EQ(m.rows("Tipo_Cambio"), 0u);
    const std::vector<std::string> rates = m.values("Tipo_Cambio_Mep");
    EXPECT_EQ(rates.size(), 4u);
    for (const char* key :
         {"001|{^2005-12-30}", "001|{^2006-01-02}", "002|{^2006-01-02}", "002|{^2006-01-03}"})
        EXPECT_EQ(std::count_if(rates.begin(), rates.end(),
                                [&](const std::string& r) { return r.rfind(key, 0) == 0; }),
                  1)
            << key;
    // The suppliers' old structure goes with its companions; the new ones are empty.
    EXPECT_EQ(m.columns("Proveedor_Servicio"), "ruc C11, nombre C60, tipo_servicio C2, estado C1");
    EXPECT_EQ(m.rows("Pago_Servicio") + m.rows("Expediente_Pago_Servicio"), 0u);
    // Column changes of the news only; the existing, the absent and the inactive change
    // nothing; the dropped column's two tags went first.
    EXPECT_NE(m.columns("Ejecutora").find("nombre C100"), std::string::npos);
    EXPECT_NE(m.columns("Ejecutora").find(", ruc C11"), std::string::npos);
    EXPECT_NE(m.columns("Movimiento_Ctb").find(", doc_ref C12"), std::string::npos);
    EXPECT_EQ(m.rows("Movimiento_Ctb"), 1u);
    const std::string users = m.columns("Users");
    EXPECT_NE(users.find("cuser_id C10"), std::string::npos) << users;
    EXPECT_NE(users.find("fecha_clave D8"), std::string::npos);
    EXPECT_EQ(users.find("telefono"), std::string::npos);
    EXPECT_EQ(users.find("inactiva"), std::string::npos);
    EXPECT_EQ(m.columns("Periodo_Ejecucion"),
              "ano_eje C4, mes_eje C2, fecha_apertura D8, "
              "fecha_cierre D8");
    EXPECT_EQ(m.tags("Periodo_Ejecucion"), "PERIODO");
    EXPECT_EQ(m.rows("Periodo_Ejecucion"), 2u);
    // The empty Par_Ope gets its initial row; the administrator exists already.
    EXPECT_EQ(m.values("Par_Ope"), std::vector<std::string>{"2006|01|"});
    std::size_t admins = 0;
    for (const std::string& r : m.values("Users")) admins += r.rfind("GXDRCNRU|", 0) == 0;
    EXPECT_EQ(admins, 1u);
}

TEST(ZorpmntReferenceInstallation, TheAllFilterActsOnEveryRow) {
    Maintained m("1");
    EXPECT_EQ(m.columns("Tmp_Reporte"), "reporte C8, linea N5, texto C160");
    EXPECT_EQ(m.rows("Tmp_Reporte"), 0u);
    EXPECT_NE(m.columns("Users").find("telefono C20"), std::string::npos);
    EXPECT_FALSE(m.has("Tmp_Inactiva"));
}

TEST(ZorpmntReferenceInstallation, CreditoWithoutCodCreditoAndParOpeWithADeletedRecord) {
    refinst::Options o;
    o.credito_with_cod_credito = false;
    Maintained m("2", o, [](const refinst::Installation& made) {
        auto db = engine::dbc::Database::open(made.database);
        auto t = engine::table::Table::open(db.table_file(*db.table("Par_Ope")));
        const std::uint32_t r = t.append_blank();
        t.set(r, 0, engine::Value::character("2005"));
        t.set_deleted(r, true);
    });
    EXPECT_EQ(m.rows("Credito"), 3u);
    EXPECT_EQ(m.tags("Credito"), "");
    EXPECT_EQ(m.columns("Credito").find("cod_credito"), std::string::npos);
    EXPECT_EQ(m.values("Par_Ope"), std::vector<std::string>{"*2005||"});
}

}  // namespace
}  // namespace zorp::zprutina
