#include "engine/dbc/database.h"

#include "engine/dbc/container_tags.h"
#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "platform/error.h"
#include "platform/path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorp::engine::dbc {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("zorp_dbc_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
    static inline int counter_ = 0;
};

TEST(Database, CreatesStandardRowsAndTags) {
    TempDir dir;
    {
        Database db = Database::create(dir / "zorp.dbc");
        ASSERT_EQ(db.rows().size(), 5u);
        const char* names[] = {"Database", "TransactionLog", "StoredProceduresSource",
                               "StoredProceduresObject", "StoredProceduresDependencies"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(db.rows()[i].id, i + 1);
            EXPECT_EQ(db.rows()[i].parent, 1);
            EXPECT_EQ(db.rows()[i].type, "Database");
            EXPECT_EQ(db.rows()[i].name, names[i]);
        }
        EXPECT_EQ(db.rows()[0].properties.integer(prop::kVersion), 10);
        db.close();
    }
    EXPECT_TRUE(fs::exists(dir / "zorp.dct"));
    EXPECT_TRUE(fs::exists(dir / "zorp.dcx"));
    Database db = Database::open(dir / "ZORP.DBC");
    auto tags = tags::list(db.container());
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags::find(tags, "OBJECTNAME")->key, kObjectNameKey);
    EXPECT_EQ(tags::find(tags, "OBJECTTYPE")->for_clause, kLiveRowsFilter);
    EXPECT_THROW(Database::create(dir / "zorp.dbc"), Error);
}

}  // namespace
}  // namespace zorp::engine::dbc
