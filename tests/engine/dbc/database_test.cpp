/*
 * Checks the database container against real files on disk: creation, object edits, sharing
 * between processes, index recovery, refusal of foreign files and removal of leftover temporaries.
 * Each test builds its files in a TempDir of its own. The usual path is to create a container,
 * close it and open it again, so that the later assertions see what reached the disk rather than
 * what the first object held in memory. Two tests fork, and there the child leaves through _Exit
 * so that it never returns into the test runner.
 */
#include "engine/dbc/database.h"

#include "engine/dbc/container_tags.h"
#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "engine/dbc/validate.h"
#include "platform/error.h"
#include "platform/path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace zorp::engine::dbc {
namespace {

namespace fs = std::filesystem;

using zorp::testing::TempDir;

TEST(Database, CreatesStandardRowsAndTags) {
    TempDir dir;
    {
        Database db = Database::create(dir / "zorp.dbc");
        ASSERT_EQ(db.rows().size(), 5u);
        const char* names[] = {"Database", "TransactionLog", "StoredProceduresSource",
                               "StoredProceduresObject", "StoredProceduresDependencies"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(db.rows()[i].id, i + 1);
            // Parent 1 holds for the first row too, so the database object is its own parent. Code
            // that walks up the parents cannot wait for a zero to stop.
            EXPECT_EQ(db.rows()[i].parent, 1);
            EXPECT_EQ(db.rows()[i].type, "Database");
            EXPECT_EQ(db.rows()[i].name, names[i]);
        }
        EXPECT_EQ(db.rows()[0].properties.integer(prop::kVersion), 10);
        db.close();
    }
    EXPECT_TRUE(fs::exists(dir / "zorp.dct"));
    EXPECT_TRUE(fs::exists(dir / "zorp.dcx"));
    // The file was created in lower case, so opening it by an upper-case name requires a lookup
    // that ignores case even where the file system does not.
    Database db = Database::open(dir / "ZORP.DBC");
    auto tags = tags::list(db.container());
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags::find(tags, "OBJECTNAME")->key, kObjectNameKey);
    EXPECT_EQ(tags::find(tags, "OBJECTTYPE")->for_clause, kLiveRowsFilter);
    EXPECT_THROW(Database::create(dir / "zorp.dbc"), Error);
}

// Objects are changed in place and removed by marking; ids continue after the highest.
TEST(Database, KeepsObjectRowsInOrderAndNeverReusesIds) {
    TempDir dir;
    Database db = Database::create(dir / "zorp.dbc");
    db.add_table("Padre", "padre.dbf", {{"codigo", ""}, {"nombre", "'x'"}}, {{"codigo", true}},
                 "codigo");
    db.add_table("Hijo", "hijo.dbf", {{"codigo", ""}}, {{"codigo", false}}, "");
    std::int32_t rel = db.add_relation("hijo", "codigo", "PADRE", "codigo", "RRI");
    EXPECT_EQ(db.object(rel)->name, "Relation 1");
    EXPECT_EQ(db.relations_of_parent("padre").size(), 1u);

    // A caption set by another tool survives a change of the field list; the order follows the
    // new list; a dropped field's row is gone.
    {
        // Index 1 is nombre, the second field given to add_table. The row is copied because
        // children hands out pointers to const rows.
        ObjectRow caption = *db.children(db.table("padre")->id, "Field")[1];
        caption.properties.set_string(prop::kCaption, "Nombre");
        // Written as the maintenance library would, through the container as a table.
        std::string image = db.container().read_record(caption.recno);
        db.container().put(image.data(), 4, Value::memo(caption.properties.encode()));
        db.container().write_record(caption.recno, image.data());
        // The write went to the container beneath db, so its rows have to be read again before
        // set_fields can see the caption.
        db.reload();
    }
    // The list goes from codigo, nombre to nombre, alta: codigo is dropped, nombre moves to the
    // front with a new default, and alta is added.
    db.set_fields("padre", {{"nombre", "'y'"}, {"alta", ""}});
    std::vector<const ObjectRow*> fields = db.children(db.table("padre")->id, "Field");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->name, "nombre");
    EXPECT_EQ(fields[0]->properties.string(prop::kCaption), "Nombre");
    EXPECT_EQ(fields[0]->properties.string(prop::kDefaultValue), "'y'");
    EXPECT_EQ(fields[1]->name, "alta");

    // Taken before the removal, so ids that disappear along with padre still count towards the
    // highest.
    std::int32_t highest = 0;
    for (const ObjectRow& r : db.rows()) highest = std::max(highest, r.id);
    db.remove_table("padre");
    EXPECT_FALSE(db.contains("Padre"));
    EXPECT_TRUE(db.relations().empty());  // the relation to the removed parent went too
    db.add_table("Otra", "otra.dbf", {}, {}, "");
    EXPECT_EQ(db.table("otra")->id, highest + 1);

    db.set_stored_procedures("PROCEDURE x\r\nENDPROC\r\n", std::string("\xFE\xF2\xFF\x20", 4));
    db.close();
    // The second flag opens the container read-only, which is why add_table throws further down.
    Database again = Database::open(dir / "zorp.dbc", {false, true});
    EXPECT_EQ(again.stored_procedures_source(), "PROCEDURE x\r\nENDPROC\r\n");
    EXPECT_EQ(again.table("hijo")->path, "hijo.dbf");
    EXPECT_THROW(again.add_table("x", "x.dbf", {}, {}, ""), Error);  // read-only
}

// Two processes adding tables to one shared database: every object of both is kept, ids stay
// unique and the container's tags stay complete.
TEST(Database, ProcessesSharingADatabaseLoseNoObject) {
    TempDir dir;
    Database::create(dir / "zorp.dbc").close();
    constexpr int kTables = 12;
    auto add_tables = [&](const char* prefix) {
        // Opening inside the lambda gives each process its own handle, made after the fork,
        // instead of one inherited from the parent.
        Database db = Database::open(dir / "zorp.dbc", {false, false});
        for (int i = 0; i < kTables; ++i)
            db.add_table(prefix + std::to_string(i), "x.dbf", {{"a", ""}, {"b", ""}}, {}, "");
        db.close();
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        // An exception leaving this block would unwind into the test runner inside the child, so
        // it becomes exit code 1, which the parent asserts on.
        try {
            add_tables("hijo");
        } catch (...) {
            code = 1;
        }
        // _Exit runs no destructors, so the child's copy of dir is not destroyed while the parent
        // is still working in that directory.
        std::_Exit(code);
    }
    // Runs before waitpid so that both processes can write at the same time; waiting first would
    // put the two series one after the other.
    add_tables("padre");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Database db = Database::open(dir / "zorp.dbc", {false, true});
    EXPECT_EQ(db.tables().size(), 2u * kTables);
    std::set<std::int32_t> ids;
    for (const ObjectRow& r : db.rows()) ids.insert(r.id);
    // The set drops duplicates, so equal sizes mean that no id was given out twice.
    EXPECT_EQ(ids.size(), db.rows().size());
    for (const MemberTable& t : db.tables()) EXPECT_EQ(db.fields(t.name).size(), 2u) << t.name;
    EXPECT_TRUE(db.container().check().empty());
}

TEST(Database, RecoverRebuildsALostContainerIndex) {
    TempDir dir;
    Database::create(dir / "zorp.dbc").close();
    fs::remove(dir / "zorp.dcx");
    {
        Database db = Database::open(dir / "zorp.dbc");
        // Without repair the missing index is reported and left alone, so the second call still
        // finds it. That call reports it as well while rebuilding, and only the third comes back
        // empty.
        EXPECT_EQ(validate_database(db, false).size(), 1u);
        EXPECT_EQ(validate_database(db, true).size(), 1u);
        EXPECT_TRUE(validate_database(db, false).empty());
    }
    Database db = Database::open(dir / "zorp.dbc", {false, true});
    EXPECT_EQ(tags::list(db.container()).size(), 2u);
}

TEST(Database, RefusesWhatIsNotAContainer) {
    TempDir dir;
    {
        // A well-formed table with a single column, so the refusal has to come from its structure
        // and not from an unreadable file.
        table::FieldSpec f;
        f.name = "OBJECTID";
        f.type = 'C';
        f.width = 4;
        table::Table t = table::Table::create(dir / "fake.dbc", {f});
        t.close();
    }
    try {
        Database::open(dir / "fake.dbc");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kTableCorrupt);
        EXPECT_NE(e.message().find("fake.dbc"), std::string::npos);
    }
    EXPECT_THROW(Database::open(dir / "missing.dbc"), Error);
}

}  // namespace
}  // namespace zorp::engine::dbc

namespace zorp::engine::dbc {
namespace {

// The temporaries of a table whose creation died go with the container's next opening; one
// whose writer still holds its guard stays, whatever process number its name carries.
TEST(Database, AnOpeningRemovesOnlyTheTemporariesOfDeadCreations) {
    zorp::testing::TempDir dir;
    Database::create(dir / "shop.dbc").close();
    // A child that has exited and been waited for supplies a process number that belonged to a
    // real process which is now gone.
    const pid_t dead = ::fork();
    if (dead == 0) std::_Exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string orphan = dir / ("extra.dbf." + std::to_string(dead) + ".new");
    const std::string held = dir / ("other.dbf." + std::to_string(dead) + ".new");
    for (const std::string& p : {orphan, held}) io::create_disk_file(p)->write_at(0, "x", 1);
    auto writer = io::open_disk_file(held, io::OpenMode::ReadWrite);
    // Both file names carry the same dead process number, so this lock is the only thing that
    // tells held from orphan. It has to stay in place until the opening below is over.
    ASSERT_TRUE(writer->try_lock(table::kTemporaryGuard, 1));
    Database::open(dir / "shop.dbc").close();
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(held));
}

}  // namespace
}  // namespace zorp::engine::dbc
