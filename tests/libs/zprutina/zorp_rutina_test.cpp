/*
 * Runs ZorpRutina over a temporary installation with a fixed clock, a settable amount of free disk
 * space and scripted answers to its messages. SetUp leaves a small database on disk, and a test
 * that needs tables calls opendbc before opentable. The routines work on one shared Runtime, so
 * their effects are read back from its globals, areas, session and database, or from the files in
 * the installation. An expected message is queued before the call that shows it, and a call that
 * ends the program surfaces as a ProgramEnd exception.
 */
#include "libs/zprutina/zorp_rutina.h"

#include "../../support/temp_dir.h"
#include "engine/dbc/ddl.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

namespace zorp::zprutina {
namespace {

class ZorpRutinaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The database and table objects are locals of SetUp, gone before a test opens the same
        // files exclusively.
        const std::string data = dir_.dir("Data");
        auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
        engine::dbc::Catalog cat{&db, data};
        // nombre_ejecutora has 16 characters, more than the ten a DBF field descriptor holds, so
        // finding a column by that name depends on the long name.
        engine::dbc::create_table(
            cat, "Ejecutora",
            {{"sec_ejec", 'C', 6, 0, false, {}}, {"nombre_ejecutora", 'C', 30, 0, false, {}}});
        // Has no primary key, so opentable finds no tag to order it by.
        engine::dbc::create_table(cat, "Sin_Clave", {{"codigo", 'C', 4, 0, false, {}}});
        auto t = engine::table::Table::open(cat.table_path("Ejecutora"));
        engine::dbc::add_primary_key(cat, t, "Ejecutora", "sec_ejec", "sec_ejec");
    }

    std::string rows_of(const char* alias) {
        runtime::Area* a = rt_.area(alias);
        return a ? std::to_string(a->table().record_count()) : "closed";
    }

    // Declaration order matters: the runtime takes the clock, the interface and the folder, and
    // the routines take the runtime and the disk, so each must be built after what it uses.
    testing::TempDir dir_;
    FixedClock clock_{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    ui::ScriptedUi ui_{&clock_};
    FixedDisk disk_{kMinimumFreeSpace};
    runtime::Runtime rt_{clock_, ui_, dir_.path()};
    ZorpRutina rutina_{rt_, disk_};
};

TEST_F(ZorpRutinaTest, VarmainAndReleasevarmainKeepWhatTheyMust) {
    dir_.file("SYS/SYS_CONT.OVR");
    // A leftover value, so that an empty gcano_eje afterwards proves varmain replaced it.
    rt_.globals.gcano_eje = "2026";
    rutina_.varmain({"ON", "ON", "", "ZORP", ""});
    // A reference, so the checks after releasevarmain read the changed globals and not a snapshot.
    const runtime::SystemGlobals& g = rt_.globals;
    EXPECT_TRUE(g.gcano_eje.empty());  // created anew
    EXPECT_TRUE(g.glindicador_ovr);    // found without case
    EXPECT_EQ(g.gcolddir, dir_.path());
    EXPECT_EQ(g.gcoldcaption, "ZORP");
    EXPECT_EQ(g.gcrutacli, dir_.path() + "/");
    EXPECT_EQ(g.gcversion, cp1252("Versión 4.9.9"));

    // Set by hand to show that releasevarmain keeps this global while it clears others such as
    // gcversion.
    rt_.globals.gctipo_ue = "07";
    rutina_.releasevarmain();
    EXPECT_TRUE(g.gcversion.empty());
    EXPECT_FALSE(g.glindicador_ovr);
    EXPECT_EQ(g.gcmenu_id, "");
    EXPECT_EQ(g.gctipo_ue, "07");
    EXPECT_EQ(g.gctipo_pliego, "02");
    EXPECT_EQ(g.gdfecha_creacion_ini, (LocalDateTime{{2006, 8, 1}, 0, 0, 0, 0}));
}

TEST_F(ZorpRutinaTest, OpentableOrdersByThePrimaryTagOrOpensTheOverride) {
    rutina_.opendbc("1");
    ASSERT_NE(rt_.database(), nullptr);
    EXPECT_TRUE(rt_.database()->exclusive());

    // The lower-case name must still find the member created as Ejecutora.
    ASSERT_TRUE(rutina_.opentable("ejecutora"));
    runtime::Area* a = rt_.area("ejecutora");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(text::iequal(a->order(), "sec_ejec"));
    EXPECT_TRUE(a->work_area().exclusive());
    EXPECT_EQ(a->column("nombre_ejecutora"), 1);  // the long name
    EXPECT_EQ(rt_.session().current(), &a->work_area());

    ASSERT_TRUE(rutina_.opentable("Sin_Clave", "otra"));
    EXPECT_EQ(rt_.area("otra")->order(), "");

    // Not a member: the override file under c_ + name, SYS_CONT in capitals under its own.
    EXPECT_FALSE(rutina_.opentable("Sys_Dbf"));
    {
        // The inner block destroys both table objects before opentable opens the same files.
        auto t = engine::table::Table::create(dir_.dir("SYS") + "/Sys_Dbf.ovr",
                                              {{"table_name", 'C', 20, 0}});
        auto u = engine::table::Table::create(dir_ / "SYS/SYS_CONT.OVR", {{"ano_ini", 'C', 4, 0}});
    }
    EXPECT_TRUE(rutina_.opentable("Sys_Dbf"));
    EXPECT_NE(rt_.area("c_Sys_Dbf"), nullptr);
    EXPECT_TRUE(rutina_.opentable("SYS_CONT"));
    EXPECT_NE(rt_.area("SYS_CONT"), nullptr);

    rutina_.closetable();
    EXPECT_TRUE(rt_.aliases().empty());
    EXPECT_NE(rt_.database(), nullptr);  // the database stays open
}

TEST_F(ZorpRutinaTest, CopyfileMovesOnlyAnExistingSource) {
    const std::string to = dir_.file("Dll/destino.dll", "old");
    rutina_.copyfile("transfer/nada.dll", "Dll/destino.dll");
    EXPECT_EQ(files::read(to), "old");
    dir_.file("transfer/nuevo.dll", "new");
    rutina_.copyfile("transfer/nuevo.dll", "Dll/destino.dll");
    EXPECT_EQ(files::read(to), "new");
    EXPECT_FALSE(path::exists(dir_ / "transfer/nuevo.dll"));
}

TEST_F(ZorpRutinaTest, CheckspaceEndsTheProgramOneByteShortOfTenMegabytes) {
    rutina_.checkspace();  // exactly 10,485,760 bytes: enough
    EXPECT_TRUE(ui_.messages().empty());
    // Opened first so that the null database below shows checkspace closed it before ending the
    // program.
    rutina_.opendbc("1");
    disk_.set_default(kMinimumFreeSpace - 1);
    ui_.expect_message("Sistema no se puede ejecutar...", "Espacio Insuficiente", ui::Answer::Ok);
    EXPECT_THROW(rutina_.checkspace(), ProgramEnd);
    EXPECT_EQ(rt_.database(), nullptr);
    EXPECT_TRUE(rt_.globals.gcversion.empty());
}

TEST_F(ZorpRutinaTest, ErrorHandlerOkContinuesAScanAndCancelRollsBackAndEnds) {
    rutina_.opendbc("1");
    ASSERT_TRUE(rutina_.opentable("Ejecutora"));
    runtime::Area& a = *rt_.area("Ejecutora");
    for (const char* code : {"000001", "000002", "000003"})
        a.insert({{0, engine::Value::character(code)}});

    // OK inside a scan: the failing row's step is skipped, the scan goes on.
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    Statements run = rutina_.statements();
    int visited = 0;
    std::uint32_t r = 0;
    run.loop(
        "SCAN", [&] { return ++r <= 3; },
        [&] {
            // Thrown before the increment: r takes the values 1, 2 and 3, and only rows 1 and 3
            // are counted, giving 2.
            if (r == 2) throw Error(err::kGeneric, "falla", "fila 2");
            ++visited;
        });
    EXPECT_EQ(visited, 2);
    const std::string report = ui_.messages().back().text;
    EXPECT_NE(report.find("[  Tabla : ] Ejecutora\r\n"), std::string::npos);
    EXPECT_NE(report.find("[  Detalles: ] fila 2\r\n"), std::string::npos);
    EXPECT_NE(report.find("[  Fecha : ] 01/12/2026 09:30:00"), std::string::npos);

    // Cancel: every open transaction rolled back, innermost first, then the program ends.
    rt_.session().begin_transaction();
    // Made at the outer level, with a second transaction begun after it, so the blank name in
    // record 1 is restored only if both levels are rolled back.
    a.replace(1, {{1, engine::Value::character("cambiado")}});
    rt_.session().begin_transaction();
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Cancel);
    EXPECT_THROW(run("REPLACE", [] { throw Error(err::kGeneric, "falla"); }), ProgramEnd);
    EXPECT_EQ(rt_.session().level(), 0);
    EXPECT_EQ(text::trim(a.table().get(1, 1).text()), "");
    ui_.verify();
}

TEST_F(ZorpRutinaTest, InstallXmlWaitsForADeliveredComponentWithinItsBound) {
    EXPECT_TRUE(rutina_.install_xml());  // linked in: present
    rutina_.parser_present = [] { return false; };
    ui_.expect_message("Alerta", ui::Answer::Ok);
    EXPECT_FALSE(rutina_.install_xml());  // nothing delivered

    dir_.file("MSXML_2/msxml2.msi");
    dir_.file("MSXML_2/msxml2.bat", "exit 0\n");
    dir_.file("MSXML_2/msxml2.txt");  // never removed: the wait ends at its bound
    rutina_.component_wait = std::chrono::seconds(30);
    const std::int64_t start = clock_.monotonic_ms();
    ui_.expect_message("Alerta", ui::Answer::Ok);
    // Still true although the wait ran out and parser_present keeps answering false; the queued
    // Alerta is shown on the way.
    EXPECT_TRUE(rutina_.install_xml());
    // The 30 s bound plus 15 s spent elsewhere in the call gives at least 45,000 ms; the limit
    // below 46,000 lets the wait overshoot by less than a second.
    EXPECT_GE(clock_.monotonic_ms() - start, 30'000 + 15'000);
    EXPECT_LT(clock_.monotonic_ms() - start, 31'000 + 15'000);
}

}  // namespace
}  // namespace zorp::zprutina
