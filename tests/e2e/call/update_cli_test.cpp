// zorp archive keygen|build|verify, and zorp call rutina updateversion running what they made.
#include "../../support/run_zorp.h"
#include "../../support/temp_dir.h"
#include "engine/dbc/database.h"
#include "platform/files.h"
#include "platform/path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace zorp {
namespace {

using testing::run_zorp;

// Drives the built programs from the shell inside a temporary folder and judges them by exit
// status, output and the files they leave. A key pair comes first, then archives signed with its
// secret half, which are placed in the transfer folder of an installation for updateversion to
// run. Archives that were run are recognised by their .EXE names being gone and by the count of
// .SSP files. The programs involved are given different contents for each copy, so the final text
// shows which copy ended up where. googletest makes a new fixture for each test, so no keys or
// installations are shared.
class ZorpArchive : public ::testing::Test {
  protected:
    testing::Outcome zorp(const std::string& args) { return run_zorp(args, dir_.path()); }
    std::string at(const std::string& rel) const { return dir_ / rel; }
    testing::TempDir dir_;
};

TEST_F(ZorpArchive, KeygenBuildAndVerify) {
    ASSERT_EQ(zorp("archive keygen --out " + at("key")).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(at("key").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(path::is_file(at("key.pub")));
    // An existing secret key is never overwritten.
    const std::string secret = files::read(at("key"));
    EXPECT_EQ(zorp("archive keygen --out " + at("key")).status, 1);
    EXPECT_EQ(files::read(at("key")), secret);
    // A second, unrelated pair, needed below to check a good archive against the wrong public key.
    ASSERT_EQ(zorp("archive keygen --out " + at("other")).status, 0);

    dir_.file("a.XML", "<a/>");
    dir_.file("b.dat", "b");
    const testing::Outcome built = zorp("archive build --out " + at("ZORPDATA.EXE") + " --key " +
                                        at("key") + " " + at("a.XML") + " " + at("b.dat"));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("2 files"), std::string::npos) << built.out;
    EXPECT_EQ(zorp("archive verify --key " + at("key.pub") + " " + at("ZORPDATA.EXE")).status, 0);

    const testing::Outcome foreign =
        zorp("archive verify --key " + at("other.pub") + " " + at("ZORPDATA.EXE"));
    // Verification that fails on the signature gives 2, while the commands further down that
    // cannot use their input give 1.
    EXPECT_EQ(foreign.status, 2);
    EXPECT_NE(foreign.err.find("firma no válida"), std::string::npos) << foreign.err;
    std::string bytes = files::read(at("ZORPDATA.EXE"));
    // Flips a single bit, 200 bytes before the end, and leaves the length as it was. The archive
    // must be at least 200 bytes long for the index to be valid.
    bytes[bytes.size() - 200] ^= 0x20;
    files::write(at("TAMPERED.EXE"), bytes);
    EXPECT_EQ(zorp("archive verify --key " + at("key.pub") + " " + at("TAMPERED.EXE")).status, 2);

    // Bad input: a missing file to deliver, a public key given as the secret one, a key file
    // that is not a key. Each names the file and writes no archive.
    struct Bad {
        std::string args, named;
    };
    // `named` is the file that the error text must mention. The cases share the output name X.EXE,
    // so one check after each of them shows that no archive was written.
    for (const Bad& b : std::vector<Bad>{
             {"archive build --out " + at("X.EXE") + " --key " + at("key") + " " + at("nada.txt"),
              "nada.txt"},
             {"archive build --out " + at("X.EXE") + " --key " + at("key.pub") + " " + at("a.XML"),
              "key.pub"},
             {"archive verify --key " + at("a.XML") + " " + at("ZORPDATA.EXE"), "a.XML"}}) {
        const testing::Outcome r = zorp(b.args);
        EXPECT_EQ(r.status, 1) << b.args;
        EXPECT_NE(r.err.find(b.named), std::string::npos) << r.err;
        EXPECT_FALSE(path::exists(at("X.EXE")));
    }
}

TEST_F(ZorpArchive, UpdateversionRunsTheSignedArchivesOfTransfer) {
    engine::dbc::Database::create(dir_.dir("inst/Data") + "/ZORP.DBC");
    dir_.dir("inst/transfer");
    ASSERT_EQ(zorp("archive keygen --out " + at("key")).status, 0);
    // The installation receives only the public half of the key, and it must be there before
    // updateversion runs.
    files::copy(at("key.pub"), at("inst/zorp_update.pub"));
    const std::string sign = " --key " + at("key") + " ";
    dir_.file("in2/extra.dat", "extra");
    dir_.dir("in");
    // The inner archive is built first because the outer one packs it as an ordinary file. Both
    // are signed with the same key.
    ASSERT_EQ(
        zorp("archive build --out " + at("in/ZORPDATA2.EXE") + sign + at("in2/extra.dat")).status,
        0);
    dir_.file("in/Sys_Dbf2026.XML", "<dicc/>");
    dir_.file("in/ZORPAUX.EXE", "aux new");
    ASSERT_EQ(
        zorp("archive build --out " + at("inst/transfer/ZORPDATA.EXE") + sign +
             at("in/Sys_Dbf2026.XML") + " " + at("in/ZORPDATA2.EXE") + " " + at("in/ZORPAUX.EXE"))
            .status,
        0);
    dir_.file("inst/transfer/ZORPMAIN.EXE", "main delivered");
    // The three ZORPMAIN contents differ on purpose. Afterwards the text of the EX_ file must be
    // in the installation folder, while the EXE in transfer keeps its own.
    dir_.file("inst/transfer/ZORPMAIN.EX_", "main new");
    dir_.file("inst/ZORPMAIN.EXE", "main old");

    // The installation named relative to the working folder: the archive still starts.
    const std::string log = at("call.txt");
    testing::Outcome r;
    // Goes through std::system because the command has to start in the temporary folder for the
    // relative name `inst` to resolve. The value is the raw wait status, which is good enough for
    // a comparison with 0, and a failed cd makes it nonzero too.
    r.status = std::system(("cd " + dir_.path() + " && " + std::string(ZORP_BINARY_DIR) +
                            "/src/cli/zorp call rutina updateversion 2 --press-key "
                            "--installation inst >" +
                            log + " 2>&1")
                               .c_str());
    // The shell sent both output streams to the log, so `err` holds everything the command
    // printed.
    r.err = files::read(log);
    ASSERT_EQ(r.status, 0) << r.err;
    int spent = 0;
    for (const auto& e : path::files_in(at("inst/transfer"), "*.SSP")) spent += !e.name.empty();
    // One for ZORPDATA and one for the ZORPDATA2 it delivered; the next two checks confirm that
    // neither is left under its EXE name.
    EXPECT_EQ(spent, 2) << r.err;
    EXPECT_FALSE(path::exists(at("inst/transfer/ZORPDATA.EXE")));
    EXPECT_FALSE(path::exists(at("inst/transfer/ZORPDATA2.EXE")));
    // This file was packed only in the inner archive, so its presence shows that the inner archive
    // ran as well.
    EXPECT_TRUE(path::is_file(at("inst/transfer/extra.dat")));
    EXPECT_TRUE(path::is_file(at("inst/transfer/Sys_Dbf2026.XML")));
    EXPECT_EQ(files::read(at("inst/transfer/ZORPMAIN.EXE")), "main delivered");
    EXPECT_EQ(files::read(at("inst/ZORPMAIN.EXE")), "main new");
    EXPECT_EQ(files::read(at("inst/ZORPAUX.EXE")), "aux new");
}

// The whole road: the demo package carries a signed archive to the reference installation's
// Transfer, and the installer's "Actualizar Versión" runs it (and the further archive it
// delivers) once each.
TEST_F(ZorpArchive, ThePackageCarriesASignedArchiveThatTheInstallerRuns) {
    const std::string bin = ZORP_BINARY_DIR;
    const std::string inst = at("installation"), src = at("src"), pkg = at("package");
    // Every call overwrites the same sh.txt, so the text is read back before returning. Both
    // streams end up in `out`.
    const auto sh = [&](const std::string& cmd) {
        testing::Outcome r;
        r.status = std::system((cmd + " >" + at("sh.txt") + " 2>&1").c_str());
        r.out = files::read(at("sh.txt"));
        return r;
    };
    const std::string demokit = bin + "/tools/demokit/app/demokit ";
    // The order of these steps matters: the package source names this installation as the one to
    // upgrade, and update-archives adds to that source, so it must finish before the package is
    // built.
    ASSERT_EQ(sh(demokit + "installation " + inst).status, 0);
    ASSERT_EQ(
        sh(demokit + "package-source " + src + " --default-dir " + inst + " --upgrade-of " + inst)
            .status,
        0);
    const testing::Outcome added = sh(demokit + "update-archives " + src + " --installation " +
                                      inst + " --keys " + at("keys"));
    ASSERT_EQ(added.status, 0) << added.out;
    const testing::Outcome built =
        zorp("package build --from " + src + " --rules " + src + "/rules.txt --out " + pkg);
    ASSERT_EQ(built.status, 0) << built.err;
    // Gives the program a known old content, so that the final comparison can only succeed if it
    // was replaced.
    files::write(path::join(inst, "ZORPMAIN.EXE"), "old main");
    const testing::Outcome installed =
        sh(bin + "/src/installer/app/zorpinstall --unattended --press-key --package " + pkg +
           " --system-dir " + at("system") + " --target " + inst);
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_NE(installed.out.find("[row] Actualizar Versión: terminado"), std::string::npos)
        << installed.out;
    EXPECT_EQ(installed.out.find("Error del Sistema"), std::string::npos) << installed.out;
    const std::string transfer = path::join(inst, "Transfer");
    int spent = 0;
    for (const auto& e : path::files_in(transfer, "*.SSP")) spent += !e.name.empty();
    EXPECT_EQ(spent, 2) << installed.out;
    EXPECT_FALSE(path::find(transfer, "ZORPDATA.EXE"));
    EXPECT_FALSE(path::find(transfer, "ZORPDATA2.EXE"));
    EXPECT_TRUE(path::find(transfer, "zorpdata2_notes.txt"));
    EXPECT_TRUE(path::find(transfer, "Sys_Dbf_005000_M.XML"));
    EXPECT_EQ(files::read(path::join(transfer, "ZORPMAIN.EXE")),
              "ZORPMAIN program, kept in Transfer\n");
    // Transfer and the installation folder each hold a ZORPMAIN.EXE after the update, with
    // different texts; only the one in the installation folder is the new version.
    EXPECT_EQ(files::read(path::join(inst, "ZORPMAIN.EXE")), "ZORPMAIN program, new version\n");
    EXPECT_EQ(files::read(path::join(inst, "ZORPAUX.EXE")), "ZORPAUX program, new version\n");
}

// Over the reference installation itself: the schema maintenance the update ends with runs
// with the installation's dictionary and reports no error.
TEST_F(ZorpArchive, UpdateversionOverTheReferenceInstallationEndsWithTheSchemaMaintenance) {
    const std::string demokit = std::string(ZORP_BINARY_DIR) + "/tools/demokit/app/demokit ";
    const std::string inst = at("installation");
    ASSERT_EQ(std::system((demokit + "installation " + inst + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((demokit + "update-archives " + at("src") + " --installation " + inst +
                           " --keys " + at("keys") + " >/dev/null")
                              .c_str()),
              0);
    const std::string transfer = path::join(inst, "Transfer");
    // The archive and the compressed program are copied straight into Transfer here, without the
    // package and installer of the previous test.
    files::copy(at("src/files/ZORPDATA.EXE"), path::concat(transfer, "ZORPDATA.EXE"));
    files::copy(at("src/files/ZORPMAIN.EX_"), path::concat(transfer, "ZORPMAIN.EX_"));

    const testing::Outcome r =
        zorp("call rutina updateversion 2 --press-key --installation " + inst);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error del Sistema"), std::string::npos) << r.err;
    // Finding no error would also be true of a maintenance that never started, so the output must
    // show that it reached the creation of a table.
    EXPECT_NE(r.err.find("Creando la tabla"), std::string::npos) << r.err;
    int spent = 0;
    for (const auto& e : path::files_in(transfer, "*.SSP")) spent += !e.name.empty();
    EXPECT_EQ(spent, 2) << r.err;
    EXPECT_EQ(files::read(path::join(inst, "ZORPMAIN.EXE")), "ZORPMAIN program, new version\n");
}

}  // namespace
}  // namespace zorp
