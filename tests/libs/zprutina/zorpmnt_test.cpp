/*
 * Runs the schema maintenance over the small fixture database and checks the resulting tables,
 * tags, rows and messages. Before each test a new folder gets the database and its dictionary, the
 * configuration is loaded and the database opened; the test then calls zorpmnt and reads the
 * tables back through the runtime. The scripted user interface supplies the answers and records
 * the messages, so errors can be expected and counted. Tests that compare whole runs close the
 * tables and the database before each dump and open the database again for the next run.
 */
#include "libs/zprutina/zorpmnt.h"

#include "libs/zpcorreo/correoue.h"

#include "../../support/temp_dir.h"
#include "platform/error_report.h"
#include "ui/scripted.h"
#include "zorpmnt_fixture.h"

#include <gtest/gtest.h>

namespace zorp::zprutina {
namespace {

const std::string kErrorTitle(kErrorReportTitle);

class ZorpmntTest : public ::testing::Test {
  protected:
    // The order matters: load_configuration reads the files that write_dictionary has just made,
    // and opendbc needs the database on disk. The assertion stops the set-up when the
    // configuration fails, so the database is not opened on a half-made installation.
    void SetUp() override {
        fixture::build_database(dir_.path());
        fixture::write_dictionary(dir_.path());
        rutina_.admin_password = [] { return std::string(fixture::kAdminPassword); };
        rt_.oZorpRutina = &rutina_;
        rt_.oCorreoUE = &correoue_;
        ASSERT_TRUE(correoue_.load_configuration());
        ui_.allow_ok_messages();
        rutina_.opendbc("1");
    }

    // A table's columns as "name type(width,decimals)", rows and tags, read from the files.
    std::string columns(const std::string& table) {
        // A missing table gives "absent" instead of a failure, so tests can check for dropped and
        // never created tables with the same call.
        std::string out;
        auto* db = rt_.database();
        const auto m = db->table(table);
        if (!m) return "absent";
        auto t = engine::table::Table::open(db->table_file(*m));
        const auto names = db->fields(m->name);
        for (int f = 0; f < t.field_count(); ++f) {
            const auto& fd = t.fields()[static_cast<std::size_t>(f)];
            // Decimals are left out: a column N(12,2) shows as N12. The name is the one kept by
            // the database, not the one in the table file.
            out += (out.empty() ? "" : " ") + names[static_cast<std::size_t>(f)].name + " " +
                   fd.type + std::to_string(fd.width);
        }
        return out;
    }
    // The table must exist, here and in tags and value: the lookup is used without a check.
    // Deleted records are counted.
    std::uint32_t rows(const std::string& table) {
        auto* db = rt_.database();
        return engine::table::Table::open(db->table_file(*db->table(table))).record_count();
    }
    std::string tags(const std::string& table) {
        auto* db = rt_.database();
        auto t = engine::table::Table::open(db->table_file(*db->table(table)));
        std::string out;
        for (const auto& tg : engine::dbc::tags::list(t)) out += (out.empty() ? "" : " ") + tg.name;
        return out;
    }
    std::string value(const std::string& table, std::uint32_t row, const std::string& column) {
        auto* db = rt_.database();
        auto t = engine::table::Table::open(db->table_file(*db->table(table)));
        // Only for columns holding text; the padding blanks are cut off before comparing.
        return std::string(text::trim(t.get(row, t.field_index(column)).text()));
    }

    // The order of these members is needed: the runtime is built from the clock, the user
    // interface and the folder, and the two objects below it from the runtime. They are destroyed
    // in reverse, so nothing outlives what it refers to.
    testing::TempDir dir_;
    FixedClock clock_{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    ui::ScriptedUi ui_{&clock_};
    // Exactly the minimum of free space, which must be enough for a run to go ahead.
    FixedDisk disk_{kMinimumFreeSpace};
    runtime::Runtime rt_{clock_, ui_, dir_.path()};
    ZorpRutina rutina_{rt_, disk_};
    zpcorreo::CorreoUE correoue_{rt_};
};

// The second argument of zorpmnt chooses the filter: "2" takes the recent rows only, "1" all of
// them, and "3" asks the user.
TEST_F(ZorpmntTest, NewsFilterMaintainsTheDatabaseAsTheDictionarySays) {
    rutina_.zorpmnt("1", "2");

    // Dropped and created anew from the dictionary (its row is new), empty.
    EXPECT_EQ(columns("Old_Tabla"), "codigo C4 monto N12 alta D8 indicador_precierre L1");
    EXPECT_EQ(rows("Old_Tabla"), 0u);
    // The old-dated table is not created under the news filter; inactive and column-less
    // rows never are.
    for (const char* t : {"Nueva", "Inactiva", "Sin_Campos", "Ausente"})
        EXPECT_EQ(columns(t), "absent") << t;
    // CREDITO without cod_credito keeps its rows and loses its tags.
    EXPECT_EQ(rows("CREDITO"), 2u);
    EXPECT_EQ(tags("CREDITO"), "");
    // The old supplier tables are gone.
    EXPECT_EQ(columns("Proveedor_Servicio"), "absent");
    EXPECT_EQ(columns("Pago_Servicio"), "absent");
    // tipo_cambio is made anew (empty); its rows reach Tipo_Cambio_Mep once each.
    EXPECT_EQ(columns("tipo_cambio"), "fecha D8 importe N10");
    EXPECT_EQ(rows("tipo_cambio"), 0u);
    // One row was there, and of the three in tipo_cambio one has the same organismo and date: 1 +
    // 2 = 3.
    EXPECT_EQ(rows("Tipo_Cambio_Mep"), 3u);
    EXPECT_EQ(tags("Tipo_Cambio_Mep"), "INX1");
    EXPECT_FALSE(path::find(dir_ / "DATA", ".tipo_cambio.kept"));
    // Column changes: telefono added, nombre widened, zona dropped with the two tags whose
    // keys use it (the key part compared whole: UPPER(nombre) stays); the existing codigo,
    // the missing fantasma, the old-dated and the inactive rows change nothing.
    EXPECT_EQ(columns("Clientes"), "codigo C4 nombre C40 nota M4 telefono C12");
    // Of the four tags, cod_zona and zona_cod went with the column. The names come back in upper
    // case although the fixture made them in lower case.
    EXPECT_EQ(tags("Clientes"), "CODIGO NOMBRE");
    EXPECT_EQ(value("Clientes", 2, "nombre"), "Beto");
    EXPECT_EQ(value("Clientes", 1, "nota"), "primera nota");
    // Initial rows: Par_Ope holds a (deleted) record, so it gets none; the administrator.
    EXPECT_EQ(rows("Par_Ope"), 1u);
    EXPECT_EQ(rows("Users"), 2u);
    EXPECT_EQ(value("Users", 2, "cuser_id"), "GXDRCNRU");
    // The unit is the one from Sys_Cont.XML, read by load_configuration in the set-up.
    EXPECT_EQ(value("Users", 2, "sec_ejec"), "000123");
    EXPECT_TRUE(crypto::compare_password(fixture::kAdminPassword, value("Users", 2, "cpassword")));
    // Shows that the comparison before it can fail, and so that it proves something.
    EXPECT_FALSE(crypto::compare_password("otra", value("Users", 2, "cpassword")));
    // No message under the news filter; every table closed.
    EXPECT_TRUE(ui_.messages().empty());
    EXPECT_TRUE(rt_.aliases().empty());
}

TEST_F(ZorpmntTest, AllFilterAndTheQuestionChooseTheRowsThatAct) {
    struct Case {
        const char* mode;
        std::optional<ui::Answer> question;
        bool all;
    };
    // Answering Yes in mode "3" must act like mode "1", and answering No like mode "2". Each case
    // builds its own installation, since a run changes the database for good.
    for (const Case& k : {Case{"1", std::nullopt, true}, Case{"3", ui::Answer::Yes, true},
                          Case{"3", ui::Answer::No, false}}) {
        SCOPED_TRACE(std::string(k.mode) + (k.question ? " asked" : ""));
        testing::TempDir dir;
        fixture::build_database(dir.path());
        fixture::write_dictionary(dir.path());
        ui::ScriptedUi ui(&clock_);
        ui.allow_ok_messages();
        if (k.question) ui.expect_message("Actualización", "Creando Estructuras...", *k.question);
        runtime::Runtime rt(clock_, ui, dir.path());
        ZorpRutina rutina(rt, disk_);
        zpcorreo::CorreoUE correoue(rt);
        rt.oCorreoUE = &correoue;
        // This test does not load the configuration, so the unit type that picks Sys_DbfM.XML and
        // Sys_ModiM.XML is set by hand.
        rt.globals.gctipo_unidad = "M";
        rutina.admin_password = [] { return std::string(fixture::kAdminPassword); };
        rutina.opendbc("1");
        rutina.zorpmnt("1", k.mode);
        // Nothing pending means that the question was really asked in mode "3".
        EXPECT_EQ(ui.pending(), 0u);
        // Nueva is active but old-dated, so its presence tells which filter was used for creating
        // tables; the column viejo tells the same for the column changes.
        EXPECT_EQ(rt.database()->contains("Nueva"), k.all);
        const auto fields = rt.database()->fields("Clientes");
        EXPECT_EQ(std::any_of(fields.begin(), fields.end(),
                              [](const auto& f) { return f.name == "viejo"; }),
                  k.all);
        // The check for an empty list comes first because back() on an empty vector is undefined.
        // The closing message is expected in mode "1" only, not after answering Yes in mode "3".
        const bool finished =
            !ui.events("message").empty() &&
            ui.events("message").back().text == "La Actualización de la versión ha culminado";
        EXPECT_EQ(finished, std::string(k.mode) == "1");
    }
}

// Old_Tabla and tipo_cambio are dropped and created again, but they were already empty after the
// first run, so the dump stays equal. It would differ if the second run added another
// administrator, carried a rate twice or added telefono again.
TEST_F(ZorpmntTest, RunningAgainChangesNothing) {
    rutina_.zorpmnt("1", "2");
    rutina_.closetable();
    rt_.close_database();
    const std::string once = fixture::dump(dir_.path());
    rutina_.opendbc("1");
    rutina_.zorpmnt("1", "2");
    rutina_.closetable();
    rt_.close_database();
    EXPECT_EQ(fixture::dump(dir_.path()), once);
}

TEST_F(ZorpmntTest, RefusedStatementsGoToTheHandlerAndTheOtherTablesAreMaintained) {
    // A type the engine cannot read, a column name that would be two columns, a default that
    // would add one, a type text that would be a second change.
    fixture::StructureTable flds = fixture::dictionary_flds();
    flds.rows[6][2] = "X";                              // Nueva.clave
    flds.rows[4][6] = "{^2006-01-01}, organismo C(3)";  // tipo_cambio.fecha
    fixture::StructureTable modi = fixture::dictionary_modi();
    modi.rows[0][3] = "C(12), ADD COLUMN extra C(1)";  // Clientes.telefono
    modi.rows[5][3] = "C(40); DROP TABLE Users";       // Clientes.nombre
    fixture::write_dictionary(dir_.path(), flds, modi);
    // One error for each altered row. An error refuses its own statement and the run goes on, so
    // all four appear in a single run.
    for (int i = 0; i < 4; ++i) ui_.expect_message(kErrorTitle, ui::Answer::Ok);
    // All rows must act here, as Nueva is old-dated and would not be tried under the news filter.
    // This is also why viejo appears in Clientes below.
    rutina_.zorpmnt("1", "1");
    EXPECT_EQ(ui_.pending(), 0u);
    const auto errors = ui_.events("message");
    std::string reports;
    // Picks out the error reports, because mode "1" also ends with its closing message.
    for (const auto& e : errors)
        if (e.title == kErrorTitle) reports += e.text;
    EXPECT_NE(reports.find("CREATE TABLE Nueva.DBF (clave X(5) NOT NULL DEFAULT \"00000\")"),
              std::string::npos)
        << reports;
    EXPECT_NE(reports.find("tipo_cambio.DBF"), std::string::npos);
    EXPECT_NE(reports.find("ALTER TABLE Clientes ADD COLUMN telefono C(12), ADD COLUMN extra"),
              std::string::npos);
    EXPECT_NE(reports.find("ALTER TABLE Clientes ALTER COLUMN nombre C(40); DROP TABLE Users"),
              std::string::npos);
    EXPECT_EQ(columns("Nueva"), "absent");
    // The old table was dropped before its creation was refused, and the drop is not undone. Its
    // rows are not lost: they reach Tipo_Cambio_Mep all the same, as the last check shows.
    EXPECT_EQ(columns("tipo_cambio"), "absent");
    // Neither half of an altered type text took effect: there is no telefono or extra, and nombre
    // keeps its width of 20. The zona drop and the viejo addition still went through.
    EXPECT_EQ(columns("Clientes"), "codigo C4 nombre C20 nota M4 viejo C3");
    EXPECT_EQ(columns("Users").substr(0, 11), "cuser_id C8");
    // The rest went on.
    EXPECT_EQ(columns("Old_Tabla"), "codigo C4 monto N12 alta D8 indicador_precierre L1");
    EXPECT_EQ(rows("Tipo_Cambio_Mep"), 3u);
}

TEST_F(ZorpmntTest, AMissingDictionaryGoesToTheHandler) {
    // The set-up has already loaded the configuration, so the lack of these files shows up while
    // zorpmnt runs.
    files::remove(dir_ / "SYS/Sys_DbfM.XML");
    files::remove(dir_ / "SYS/Sys_ModiM.XML");
    for (int i = 0; i < 5; ++i) ui_.expect_message(kErrorTitle, ui::Answer::Ok);
    rutina_.zorpmnt("1", "2");
    EXPECT_EQ(ui_.pending(), 0u);
    EXPECT_NE(ui_.events("message")[0].text.find("c_Sys_Drop"), std::string::npos);
    EXPECT_EQ(rows("CREDITO"), 2u);
    // With no list of tables to drop, CREDITO is not touched and keeps the tag that a normal run
    // removes.
    EXPECT_EQ(tags("CREDITO"), "COD");
}

TEST_F(ZorpmntTest, DryRunListsTheStatementsInOrderAndChangesNothing) {
    rutina_.closetable();
    rt_.close_database();
    const std::string before = fixture::dump(dir_.path());
    rutina_.opendbc("1");
    SchemaPreview preview;
    // With a preview set, zorpmnt collects its statements there instead of carrying them out.
    rutina_.preview = &preview;
    rutina_.zorpmnt("1", "2");
    rutina_.closetable();
    rt_.close_database();
    EXPECT_EQ(fixture::dump(dir_.path()), before);
    // Drops come first, then creations, then column changes. Old_Tabla and tipo_cambio must be
    // gone before they can be created again, and the tags whose keys use zona are deleted before
    // the column is dropped.
    const std::vector<std::string> expected = {
        "DROP TABLE Old_Tabla",
        "USE CREDITO EXCLUSIVE",
        "DELETE TAG ALL",
        "USE",
        "DROP TABLE tipo_cambio",
        "DROP TABLE Pago_Servicio",
        "DROP TABLE Proveedor_Servicio",
        "CREATE TABLE Old_Tabla.DBF (codigo C(4) NOT NULL,monto N(12,2) NULL DEFAULT 0,alta D "
        "NULL,indicador_precierre L(1) NOT NULL)",
        "CREATE TABLE tipo_cambio.DBF (fecha D NOT NULL,importe N(10,4) NOT NULL)",
        "ALTER TABLE Clientes ADD COLUMN telefono C(12)",
        "ALTER TABLE Clientes ALTER COLUMN nombre C(40)",
        "USE Clientes EXCLUSIVE",
        "DELETE TAG cod_zona",
        "DELETE TAG zona_cod",
        "USE",
        "ALTER TABLE Clientes DROP COLUMN zona",
    };
    // Stops the test when the list is too short, before the loop reads it by index. More
    // statements may follow these sixteen.
    ASSERT_GE(preview.statements.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(text::iequal(preview.statements[i], expected[i]))
            << i << ": " << preview.statements[i];
    // Then the rows carried and made sure of, as comments of the script.
    EXPECT_TRUE(text::iequal(preview.statements[expected.size() + 1],
                             "INDEX ON organismo+DTOS(fecha) TAG INX1"));
}

}  // namespace
}  // namespace zorp::zprutina
