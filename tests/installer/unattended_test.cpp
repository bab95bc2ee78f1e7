// The unattended front-end: exit statuses that tell why a run ended, answers by key from a
// file, quiet output, and the transcript, over fixed clock and disk.
#include "installer/unattended.h"
#include "engine/io/fault.h"
#include "fixture.h"
#include "installer/installation_lock.h"
#include "installer/screen.h"

#include <cerrno>
#include <sstream>

#include <unistd.h>

namespace zorp::installer::testing {
namespace {

class UnattendedTest : public InstallerFixture {
  protected:
    void SetUp() override {
        InstallerFixture::SetUp();
        make_installation();
        make_package();
    }
    int run(UnattendedOptions o, std::string* out = nullptr) {
        o.package_dir = pkg;
        o.system_dir = sysdir;
        o.transcript = root + "/t.txt";
        std::ostringstream s;
        int code = run_unattended(o, s, &clock, &disk, tables.get());
        if (out) *out = s.str();
        return code;
    }
    std::string transcript() const { return files::read(root + "/t.txt"); }
    bool logged(const std::string& what) const {
        return transcript().find(what) != std::string::npos;
    }
};

TEST_F(UnattendedTest, ExitStatusTellsWhyTheRunEnded) {
    UnattendedOptions o;
    o.target = inst;

    disk.set_default(10);  // too little for the backup
    EXPECT_EQ(run(o), exit_status::kNoSpace);
    EXPECT_TRUE(logged("message\tAdvertencia\tNo hay espacio suficiente en disco.\tOK"));
    EXPECT_TRUE(logged("Usted requiere al menos"));
    disk.set_default(std::uint64_t{1} << 40);

    UnattendedOptions missing = o;
    missing.target = root + "/missing";
    EXPECT_EQ(run(missing), exit_status::kFolderRefused);

    UnattendedOptions other_unit = o;
    other_unit.no_backup = true;
    other_unit.expect_unit = "000999";
    EXPECT_EQ(run(other_unit), exit_status::kUnitNotFound);
    EXPECT_FALSE(path::exists(inst + "/Temp/ZORP.exe"));  // nothing unpacked

    {  // another installer holds the installation
        std::string holder;
        auto held = InstallationLock::take(inst, clock.now(), holder);
        ASSERT_TRUE(held);
        std::string out;
        EXPECT_EQ(run(other_unit, &out), exit_status::kInstallationBusy);
        EXPECT_NE(out.find("proceso " + std::to_string(::getpid())), std::string::npos) << out;
    }

    // A backup folder that does not exist is made only when the question is answered OK.
    UnattendedOptions elsewhere = o;
    elsewhere.backup_dir = root + "/elsewhere";
    elsewhere.answers = {"respaldo.crear_carpeta=Cancel"};
    EXPECT_EQ(run(elsewhere), exit_status::kCancelled);
    EXPECT_FALSE(path::exists(root + "/elsewhere"));
    files::write(root + "/answers.txt", "# answers\n\nrespaldo.crear_carpeta=OK\n");
    elsewhere.answers.clear();
    elsewhere.answers_file = root + "/answers.txt";
    elsewhere.expect_unit = "000123";
    std::string out;
    EXPECT_EQ(run(elsewhere, &out), exit_status::kDone) << out;
    EXPECT_TRUE(path::is_file(root + "/elsewhere/BACKUP_20260314_0905/RESPALDO_COMPLETO.txt"));
    EXPECT_NE(out.find("[exit] 0"), std::string::npos);

    files::remove(pkg + "/sys/sys_empaquetados.dbf");
    o.no_backup = true;
    EXPECT_EQ(run(o), exit_status::kPackageFault);
    files::remove(pkg + "/sys/sys_install.dbf");
    EXPECT_EQ(run(o), exit_status::kPackageFault);

    // Malformed answers are an error before any screen, also in a file (named with its line).
    o.answers = {"no equals sign"};
    EXPECT_EQ(run(o), exit_status::kError);
    files::write(root + "/bad.txt", "Error=OK\nError=Maybe\n");
    o.answers.clear();
    o.answers_file = root + "/bad.txt";
    EXPECT_EQ(run(o, &out), exit_status::kError);
    EXPECT_NE(out.find("bad.txt:2"), std::string::npos) << out;
}

// Cancel in a step's error handler ends the run there; the output says how to go on or back,
// and --resume then finishes the upgrade.
TEST_F(UnattendedTest, ACancelInAStepsErrorHandlerEndsTheRunAndSaysHowToGoOn) {
    UnattendedOptions o;
    o.target = inst;
    o.answers = {"Error del Sistema - Se recomienda llamar a Soporte ZORP=Cancel"};
    engine::io::fault::arm(engine::io::fault::Op::Write, 1, EIO);  // the first write: step 2
    std::string out;
    const int code = run(o, &out);
    engine::io::fault::reset();
    EXPECT_EQ(code, ProgramEnd::kStopped) << out;
    EXPECT_NE(out.find("[row] Actualizar Versión: terminó con error"), std::string::npos) << out;
    EXPECT_NE(out.find("[end] la actualización quedó sin terminar: --resume la continúa desde el "
                       "paso 2; --restore BACKUP_20260314_0905 la devuelve"),
              std::string::npos)
        << out;
    EXPECT_TRUE(logged("\tunfinished\t"));

    o.answers.clear();
    o.resume = true;
    EXPECT_EQ(run(o, &out), exit_status::kDone) << out;
    EXPECT_EQ(out.find("quedó sin terminar"), std::string::npos) << out;
}

TEST_F(UnattendedTest, TranscriptIsAppendedWithTimesAndEndsWithTheStatus) {
    UnattendedOptions o;
    o.target = inst;
    o.no_backup = true;
    o.quiet = true;
    std::string out;
    ASSERT_EQ(run(o, &out), 0);
    EXPECT_EQ(out, "");  // quiet: nothing but errors
    o.target = root + "/missing";
    ASSERT_EQ(run(o, &out), exit_status::kFolderRefused);
    EXPECT_NE(out.find("El directorio seleccionado no existe."), std::string::npos) << out;
    EXPECT_EQ(out.find("[status-line]"), std::string::npos) << out;

    const std::string t = transcript();
    auto count = [&](const std::string& what) {
        int n = 0;
        for (auto p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\trun\t"), 2) << t;  // both runs, the first one kept
    EXPECT_EQ(count("2026-03-14 09:05:00.000\t"), count("\n")) << t;  // every line timed
    EXPECT_NE(t.find("\texit\t\tinstalación terminada\t\t0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\texit\t\tcarpeta de instalación rechazada\t\t3\n"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 2), "3\n");  // the last record is the status
}

TEST_F(UnattendedTest, FoldersAreMadeAbsoluteAndUnusableNamesRefused) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    UnattendedOptions o;
    o.target = "inst";
    o.no_backup = true;
    std::string out;
    const int code = run(o, &out);
    o.target = "~/inst";  // not expanded: a folder "~" below the current one
    const int tilde = run(o);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[input] installation: " + inst + ";"), std::string::npos) << out;
    EXPECT_NE(out.find("Directorio de destino: " + inst + "/"), std::string::npos) << out;
    EXPECT_EQ(tilde, exit_status::kFolderRefused);

    files::make_dirs(root + "/инст/Data");  // Cyrillic: not in the code page
    o.target = root + "/инст";
    EXPECT_EQ(run(o, &out), exit_status::kFolderRefused);
    EXPECT_NE(out.find("página de códigos"), std::string::npos) << out;
    EXPECT_EQ(out.find("El directorio seleccionado no existe"), std::string::npos) << out;
}

}  // namespace
}  // namespace zorp::installer::testing
