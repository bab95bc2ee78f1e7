// The checks before the installer changes anything, and --dry-run: each problem stops the run
// with its own status and one message, and leaves the installation as it was.
#include "archive/archive_keys.h"
#include "engine/io/file.h"
#include "engine/session/locks.h"
#include "fixture.h"
#include "installer/destination.h"
#include "installer/unattended.h"

#include <filesystem>
#include <map>
#include <sstream>

namespace zorp::installer::testing {
namespace {

class PreflightTest : public InstallerFixture {
  protected:
    void SetUp() override {
        InstallerFixture::SetUp();
        make_installation();
    }
    int run(UnattendedOptions o, std::string* out = nullptr) {
        o.target = inst;
        o.package_dir = pkg;
        o.system_dir = sysdir;
        o.press_key = true;
        std::ostringstream s;
        const int code = run_unattended(o, s, &clock, &disk, tables.get());
        if (out) *out = s.str();
        return code;
    }
    // The installation's files and their bytes, but the lock file a run leaves.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(inst))
            if (e.is_regular_file() && e.path().filename() != "zorpinstall.lck")
                out[e.path().string()] = files::read(e.path().string());
        return out;
    }
};

TEST_F(PreflightTest, EachProblemStopsTheRunBeforeAnythingChanges) {
    demokit::DemoPackage demo;
    demo.defaultdir = inst;
    demo.upgrade_of = inst;
    demokit::make_package_source(src, demo);
    demokit::add_update_archives(src, inst, ZORP_EXTRACT_STUB, root + "/keys");
    build_package(src, read_package_rules(src + "/rules.txt"), pkg);
    const std::string key = inst + "/zorp_update.pub";
    std::string out;

    // No key to check the package's archive with, then a key it was not signed with.
    files::remove(key);
    const auto before = tree();
    EXPECT_EQ(run({}, &out), exit_status::kPackageFault);
    EXPECT_NE(out.find("no tiene la clave"), std::string::npos) << out;
    archive::generate_key_pair(root + "/other.key", key);
    EXPECT_EQ(run({}, &out), exit_status::kPackageFault);
    EXPECT_NE(out.find("no tiene una firma válida"), std::string::npos) << out;
    auto after = tree();
    after.erase(key);
    EXPECT_TRUE(after == before);
}

TEST_F(PreflightTest, TheDatabaseInUseOrTooLittleSpaceForTheWholeUpgradeStopsIt) {
    make_package();
    const auto before = tree();
    std::string out;
    {
        auto file = engine::io::open_disk_file(*path::find(inst, "Data/ZORP.DBC"),
                                               engine::io::OpenMode::ReadWrite);
        engine::session::UseLock held(*file, false, "zorp");
        EXPECT_EQ(run({}, &out), exit_status::kDatabaseInUse);
        EXPECT_NE(out.find("La base de datos está en uso por otro programa (ZORP.DBC)"),
                  std::string::npos)
            << out;
    }
    // Room for the backup, not for the unpacking and the rebuild as well.
    disk.set_default(backup_space_required(inst, 1) + 1000);
    EXPECT_EQ(run({}, &out), exit_status::kNoSpace);
    EXPECT_NE(out.find("No hay espacio suficiente en disco para la actualización"),
              std::string::npos)
        << out;
    EXPECT_TRUE(tree() == before);
}

TEST_F(PreflightTest, ADryRunPrintsTheChecksAndThePreviewsAndChangesNothing) {
    make_package();
    const auto before = tree();
    UnattendedOptions o;
    o.dry_run = true;
    std::string out;
    ASSERT_EQ(run(o, &out), exit_status::kDone) << out;
    EXPECT_NE(out.find("[dry-run] espacio: copia de respaldo"), std::string::npos) << out;
    EXPECT_NE(out.find("[dry-run] zorpmnt: CREATE TABLE"), std::string::npos) << out;
    EXPECT_NE(out.find("[dry-run] regeneratedata:"), std::string::npos) << out;
    EXPECT_NE(out.find("[dry-run] no se cambió nada."), std::string::npos) << out;
    EXPECT_TRUE(tree() == before);
    EXPECT_FALSE(path::exists(sysdir));  // not even the system folder's libraries
}

}  // namespace
}  // namespace zorp::installer::testing
