#include "libs/zprutina/regenerate.h"

#include "engine/io/fault.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/clock.h"
#include "platform/error_report.h"
#include "platform/path.h"
#include "regenerate_fixture.h"
#include "support/temp_dir.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace zorp::zprutina {
namespace {

namespace fs = std::filesystem;
using namespace zprutina::testing;

const char* kProcedures =
    "PROCEDURE __RI_DELETE_Padre\r\n  && restrict\r\nENDPROC\r\n"
    "PROCEDURE __RI_UPDATE_Padre\r\nENDPROC\r\n"
    "PROCEDURE __RI_INSERT_Hijo\r\nENDPROC\r\n"
    "PROCEDURE __RI_UPDATE_Hijox\r\nENDPROC\r\n";

class RegenerateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        make_database(dir_.path());
        make_dictionary(rt_);
        ui_.allow_ok_messages();
    }

    std::string tags(const std::string& table) {
        rt_.close_database();
        return tags_of(dir_.path(), table);
    }
    std::string package() { return dir_ / "Correo/zorp.trg"; }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& e : ui_.events("message")) out.push_back(e.text);
        return out;
    }
    engine::statements::Outcome exec(const std::string& statement) {
        engine::statements::Executor x(rt_.session(), rt_.database(), "");
        auto o = x.run(statement);
        return o;
    }
    int error_of(const std::string& statement) {
        try {
            exec(statement);
        } catch (const zorp::Error& e) {
            return e.number();
        }
        return 0;
    }

    zorp::testing::TempDir dir_;
    FixedClock clock_{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    ui::ScriptedUi ui_{&clock_};
    FixedDisk disk_{kMinimumFreeSpace};
    runtime::Runtime rt_{clock_, ui_, dir_.path()};
    ZorpRutina rutina_{rt_, disk_};
};

// Both rebuild styles over one dictionary: the full one leaves exactly the dictionary's tags;
// the incremental one replaces the primary key of another name and leaves the rows dated
// before the news alone. A table without index rows keeps its tag in both.
TEST_F(RegenerateTest, FullAndIncrementalRebuildsOfTheTags) {
    struct Case {
        const char* mode;
        const char* padre;
        const char* hijo;
    } cases[] = {
        {"1", "antiguo nombre+codigo, codigo codigo P, nombre nombre D",
         "codigo codigo, id id, sinpadre STR(id)"},
        {"2", "codigo codigo P, nombre nombre D",
         "codigo codigo, id id, otro id, sinpadre STR(id)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        zorp::testing::TempDir dir;
        make_database(dir.path());
        ui::ScriptedUi ui(&clock_);
        runtime::Runtime rt(clock_, ui, dir.path());
        ZorpRutina rutina(rt, disk_);
        make_dictionary(rt);
        rutina.regeneratedata("5", c.mode);
        rt.close_database();
        EXPECT_EQ(tags_of(dir.path(), "Padre"), c.padre);
        EXPECT_EQ(tags_of(dir.path(), "Hijo"), c.hijo);
        EXPECT_EQ(tags_of(dir.path(), "Suelto"), "suelto codigo");
        EXPECT_TRUE(ui.events("message").empty());  // action 5 shows nothing
        EXPECT_FALSE(rt.is_open("c_Sys_File"));     // every table and cursor closed
    }
}

// The descending tag orders its keys from the highest.
TEST_F(RegenerateTest, ADescendingTagOrdersFromTheHighestKey) {
    rutina_.regeneratedata("5", "1");
    rutina_.opendbc("1");
    ASSERT_TRUE(rutina_.opentable("Padre", "", "nombre"));
    runtime::Area* a = rt_.area("Padre");
    std::vector<std::string> names;
    for (a->work_area().go_top(); !a->work_area().eof(); a->work_area().skip())
        names.emplace_back(text::rtrim(a->work_area().get("nombre").text()));
    EXPECT_EQ(names, (std::vector<std::string>{"uno", "tres", "dos"}));
}

// The main mode: tags, then relations only where every condition holds, triggers by the
// procedures of the package file (which goes), every relation restricting; and the engine
// enforces the rules.
TEST_F(RegenerateTest, ActionOneBuildsRelationsAndTriggersThatTheEngineEnforces) {
    dir_.file("Correo/zorp.trg", trigger_package(kProcedures, "compiled\x01\x02"));
    rutina_.regeneratedata("1", "1");
    EXPECT_EQ(messages(),
              std::vector<std::string>{"La Generación de Indices de las tablas ha culminado"});
    EXPECT_FALSE(path::exists(package()));

    rutina_.opendbc("1");
    engine::dbc::Database& db = *rt_.database();
    const auto relations = db.relations();
    ASSERT_EQ(relations.size(), 1u);
    EXPECT_EQ(relations[0].child, "Hijo");
    EXPECT_EQ(relations[0].child_tag, "codigo");
    EXPECT_EQ(relations[0].parent, "Padre");
    EXPECT_EQ(relations[0].riinfo, "RRR   ");
    const std::string source = db.stored_procedures_source();
    EXPECT_EQ(source.size(), 1'299'933u);
    EXPECT_EQ(source.substr(0, std::string(kProcedures).size()), kProcedures);
    EXPECT_EQ(db.table("Padre")->triggers,
              (std::array<std::string, 3>{"", "__RI_UPDATE_Padre()", "__RI_DELETE_Padre()"}));
    // The update procedure of Hijo is only the beginning of a longer name.
    EXPECT_EQ(db.table("Hijo")->triggers,
              (std::array<std::string, 3>{"__RI_INSERT_Hijo()", "", ""}));
    EXPECT_EQ(db.table("Suelto")->triggers, (std::array<std::string, 3>{}));

    EXPECT_EQ(error_of("DELETE FROM Padre WHERE codigo = 'A1'"), err::kTriggerFailed);
    EXPECT_EQ(error_of("INSERT INTO Hijo (id, codigo) VALUES (9, 'ZZ')"), err::kTriggerFailed);
    EXPECT_EQ(exec("DELETE FROM Padre WHERE codigo = 'C3'").rows_affected, 1u);  // no children
    auto left = exec("SELECT codigo FROM Padre WHERE NOT DELETED() ORDER BY codigo");
    EXPECT_EQ(left.result->rows.size(), 2u);
}

// Without a package file the procedures already in the database decide; a second run finds
// the first one's procedures there.
TEST_F(RegenerateTest, ASecondRunUsesTheProceduresInTheDatabase) {
    dir_.file("Correo/zorp.trg", trigger_package(kProcedures, "obj"));
    rutina_.regeneratedata("1", "1");
    make_dictionary(rt_);
    rutina_.regeneratedata("1", "1");
    rutina_.opendbc("1");
    EXPECT_EQ(rt_.database()->table("Padre")->triggers[2], "__RI_DELETE_Padre()");
    EXPECT_EQ(rt_.database()->relations().at(0).riinfo, "RRR   ");
}

// A package file shorter than its layout is an error naming it; the container and the file
// stay as they were.
TEST_F(RegenerateTest, AShortPackageFileChangesNothing) {
    dir_.file("Correo/zorp.trg", std::string(5000, 'x'));
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    rutina_.regeneratedata("1", "1");
    EXPECT_EQ(ui_.pending(), 0u);
    bool named = false;
    for (const auto& m : messages()) named |= m.find("zorp.trg") != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_TRUE(path::exists(package()));
    rutina_.opendbc("1");
    EXPECT_EQ(rt_.database()->stored_procedures_source(), "");
    EXPECT_EQ(rt_.database()->table("Padre")->triggers, (std::array<std::string, 3>{}));
}

// Tags the engine refuses to build go to the error handler; answered OK, the other tags and
// tables are still regenerated.
TEST_F(RegenerateTest, RefusedTagsGoToTheHandlerAndTheRestIsBuilt) {
    auto indexes = default_indexes();
    indexes.push_back({"Padre.DBF", "roto", "nombre+", "", "", "A"});
    indexes.insert(indexes.begin() + 4, {"Hijo.DBF", "dup", "codigo", "", "P", "A"});
    make_dictionary(rt_, indexes);
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    rutina_.regeneratedata("5", "1");
    EXPECT_EQ(ui_.pending(), 0u);
    EXPECT_EQ(tags("Padre"), "antiguo nombre+codigo, codigo codigo P, nombre nombre D");
    EXPECT_EQ(tags("Hijo"), "codigo codigo, id id, sinpadre STR(id)");
}

TEST_F(RegenerateTest, ReindexAndPackWithTheirMessages) {
    rutina_.opendbc("1");
    exec("SET DELETED OFF");
    exec("DELETE FROM Hijo WHERE id = 2");
    rt_.close_database();
    for (const char* action : {"2", "3", "9"}) {
        make_dictionary(rt_);
        rutina_.regeneratedata(action, "1");
    }
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"La Reindexación de las tablas ha culminado",
                                        "La Eliminación Física de las tablas ha culminado"}));
    rutina_.opendbc("1");
    EXPECT_EQ(exec("SELECT id FROM Hijo").result->rows.size(), 2u);
    rt_.close("Hijo");
    EXPECT_EQ(tags("Padre"), "pk_vieja codigo P, viejo nombre");
}

// The question decides when the filter mode is neither 1 nor 2: Yes a full rebuild.
TEST_F(RegenerateTest, TheQuestionChoosesTheRebuild) {
    ui_.expect_message("Actualización", ui::Answer::No);
    rutina_.regeneratedata("1", "");
    EXPECT_EQ(ui_.pending(), 0u);
    EXPECT_EQ(tags("Padre"), "codigo codigo P, nombre nombre D");  // incremental: news only
    EXPECT_TRUE(messages().size() == 1);                           // only the question
}

// A dry run lists what it would delete and create, seeing its own changes (the relation needs
// the parent tag the rebuild would make), and changes nothing.
TEST_F(RegenerateTest, ADryRunListsTheChangesAndMakesNone) {
    dir_.file("Correo/zorp.trg", trigger_package(kProcedures, "obj"));
    RegenerationPlan plan;
    rutina_.regeneration_plan = &plan;
    rutina_.regeneratedata("1", "1");
    const auto has = [&](const std::string& line) {
        return std::find(plan.changes.begin(), plan.changes.end(), line) != plan.changes.end();
    };
    EXPECT_TRUE(has("delete all tags of Padre"));
    EXPECT_TRUE(has("create primary key codigo of Padre on codigo"));
    EXPECT_TRUE(has("create tag nombre of Padre on nombre descending"));
    EXPECT_TRUE(has("create relation Hijo.codigo -> Padre on codigo"));
    EXPECT_TRUE(has("delete INSERT trigger of Padre"));
    EXPECT_TRUE(has("create DELETE trigger of Padre: __RI_DELETE_Padre()"));
    EXPECT_FALSE(has("create UPDATE trigger of Hijo: __RI_UPDATE_Hijo()"));
    EXPECT_TRUE(has("rules RRR of relation Hijo.codigo -> Padre"));
    EXPECT_TRUE(path::exists(package()));
    EXPECT_EQ(tags("Padre"), "pk_vieja codigo P, viejo nombre");
    rutina_.opendbc("1");
    EXPECT_TRUE(rt_.database()->relations().empty());
    EXPECT_EQ(rt_.database()->table("Padre")->triggers[0], "__RI_INSERT_Padre()");
}

TEST_F(RegenerateTest, ValidatedbcRemovesMissingTablesAndMovesForeignFiles) {
    rutina_.validatedbc();
    EXPECT_EQ(messages(), std::vector<std::string>{"Validación de la Base de Datos culminado"});
    rutina_.opendbc("1");
    engine::dbc::Database& db = *rt_.database();
    EXPECT_FALSE(db.contains("Perdida"));
    EXPECT_TRUE(db.contains("Padre"));
    for (const auto& row : db.rows()) EXPECT_FALSE(row.deleted) << row.name;  // packed
    // Nothing is left of Perdida: no row hangs from an object that is gone.
    for (const auto& row : db.rows())
        if (row.parent > 1) {
            EXPECT_NE(db.object(row.parent), nullptr) << row.type << " " << row.name;
        }
    EXPECT_TRUE(path::find(dir_.path(), "TEMP/libre.dbf").has_value());
    EXPECT_FALSE(path::find(dir_.path(), "Data/libre.dbf").has_value());
    EXPECT_TRUE(path::find(dir_.path(), "Data/libre.fpt").has_value());  // only the DBF moves
    EXPECT_TRUE(path::find(dir_.path(), "Data/padre.dbf").has_value());
}

// A process killed at any write of a full rebuild leaves tables that a second run brings to
// the same tags as an uninterrupted run.
TEST_F(RegenerateTest, AKilledFullRebuildRerunGivesTheSameTags) {
    class DyingUi final : public ui::Ui {
      public:
        ui::Answer message(const ui::Message&) override { std::_Exit(9); }
        using Ui::message;
        void status(std::string_view, ui::Wait, std::chrono::milliseconds) override {}
        void clear_status() override {}
        std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                               std::string_view) override {
            return std::nullopt;
        }
        void pause(std::chrono::milliseconds, bool) override {}
        void clear_screen() override {}
    };
    // The killed run dies at its first error; the others must meet none.
    auto rebuild = [&](const std::string& folder, bool dies) {
        DyingUi dying;
        ui::ScriptedUi scripted;
        runtime::Runtime rt(clock_, dies ? static_cast<ui::Ui&>(dying) : scripted, folder);
        ZorpRutina rutina(rt, disk_);
        make_dictionary(rt);
        rutina.regeneratedata("5", "1");
    };
    const std::string expected_padre = "antiguo nombre+codigo, codigo codigo P, nombre nombre D";
    const std::string expected_hijo = "codigo codigo, id id, sinpadre STR(id)";

    engine::io::fault::reset();
    rebuild(dir_.path(), false);
    const long writes = engine::io::fault::count(engine::io::fault::Op::Write);
    engine::io::fault::reset();
    ASSERT_GT(writes, 10);
    int killed = 0;
    for (long nth = 1; nth <= writes; nth += std::max(1L, writes / 25)) {
        SCOPED_TRACE(nth);
        zorp::testing::TempDir dir;
        make_database(dir.path());
        const pid_t pid = ::fork();
        if (pid == 0) {
            engine::io::fault::arm(engine::io::fault::Op::Write, nth, EIO);
            try {
                rebuild(dir.path(), true);
            } catch (...) {
            }
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        killed += WIFEXITED(status) && WEXITSTATUS(status) == 9;
        rebuild(dir.path(), false);
        EXPECT_EQ(tags_of(dir.path(), "Padre"), expected_padre);
        EXPECT_EQ(tags_of(dir.path(), "Hijo"), expected_hijo);
    }
    EXPECT_GT(killed, 10);
}

}  // namespace
}  // namespace zorp::zprutina
