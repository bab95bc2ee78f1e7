// The whole upgrade of the small reference installation: zorpinstall's process runner against
// the same six operations run one by one with `zorp call`, compared table by table by an
// independent reader; and killed inside each step, then resumed.
#include "engine/io/fault.h"
#include "installer/confirm.h"
#include "installer/destination.h"
#include "installer/runner.h"
#include "installer/startup.h"
#include "installer/unpack.h"
#include "installer/welcome.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/path.h"
#include "ui/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zorp {
namespace {

struct Result {
    int status = -1;
    std::string output;
};

Result run(const std::string& command) {
    Result r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string kBin = ZORP_BINARY_DIR;
const std::string kDemokit = kBin + "/tools/demokit/app/demokit";
const std::string kZorp = kBin + "/src/cli/zorp";
const std::string kInstall = kBin + "/src/installer/app/zorpinstall";

std::string q(const std::string& s) {
    return "'" + s + "'";
}

class Upgrade : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zorp_upgrade_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        inst = root + "/installation";
        ASSERT_EQ(run(kDemokit + " installation " + q(inst)).status, 0);
        const std::string src = root + "/src";
        ASSERT_EQ(run(kDemokit + " package-source " + q(src) + " --default-dir " + q(inst) +
                      " --upgrade-of " + q(inst))
                      .status,
                  0);
        const Result archives = run(kDemokit + " update-archives " + q(src) + " --installation " +
                                    q(inst) + " --keys " + q(root + "/keys"));
        ASSERT_EQ(archives.status, 0) << archives.output;
        const Result built = run(kZorp + " package build --from " + q(src) + " --rules " +
                                 q(src + "/rules.txt") + " --out " + q(root + "/package"));
        ASSERT_EQ(built.status, 0) << built.output;
    }
    void TearDown() override { files::deltree(root); }

    // The wizard up to the end of the unpacking, in this process: the installation as the
    // process runner finds it (a backup made, the package placed, the run recorded). With
    // `observer`, the process runner runs on after it (a run resumed when one was recorded:
    // every question is answered OK).
    void unpack(const std::string& folder, installer::ScreenObserver* observer = nullptr) {
        installer::InstallerState g;
        RealClock clock;
        RealDisk disk;
        auto tables = installer::engine_tables();
        std::ostringstream out;
        ui::ConsoleOptions options;
        options.press_key = true;
        ui::ConsoleUi console(out, options);
        installer::Context ctx{
            g, console, clock, disk, *tables, root + "/package", root + "/system", ""};
        ASSERT_TRUE(installer::start_up(ctx)) << out.str();
        installer::WelcomeScreen welcome(ctx);
        ASSERT_TRUE(welcome.open()) << out.str();
        welcome.on_next();
        installer::DestinationScreen dest(ctx);
        dest.open();
        dest.type_install_utf8(folder);
        ASSERT_EQ(dest.on_next().kind, installer::Outcome::Kind::Next) << out.str();
        installer::ConfirmScreen confirm(ctx);
        confirm.open();
        confirm.on_next();
        installer::UnpackScreen unpacking(ctx);
        unpacking.open();
        ASSERT_EQ(unpacking.run().kind, installer::Outcome::Kind::Next) << out.str();
        if (!observer) return;
        installer::RunnerScreen runner(ctx);
        runner.set_observer(observer);
        runner.open();
        runner.run();
    }
    Result install(const std::string& folder, const std::string& extra = "") {
        return run(kInstall + " --unattended --press-key --package " + q(root + "/package") +
                   " --system-dir " + q(root + "/system") + " --target " + q(folder) + " " + extra);
    }
    // What an independent reader sees in the installation's Data folder.
    std::string dump(const std::string& folder) {
        const Result r = run("/usr/bin/python3 " + std::string(ZORP_SOURCE_DIR) +
                             "/tests/e2e/dump_data.py " + q(*path::find(folder, "Data")));
        EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
        return r.output;
    }

    // The two dumps agree; else the lines that differ.
    void expect_same(const std::string& got, const std::string& want) {
        if (got == want) return;
        files::write(root + "/got.txt", got);
        files::write(root + "/want.txt", want);
        ADD_FAILURE() << run("diff " + q(root + "/want.txt") + " " + q(root + "/got.txt") +
                             " | head -60")
                             .output;
    }

    std::string root, inst;
};

// The six operations of the runner's rows, as support staff would run them by hand.
const char* const kOperations[] = {
    "correoue lee_sys 43",       "rutina updateversion 2 --press-key",
    "rutina regeneratedata 1 2", "rutina procesarxml",
    "rutina catch_txt",          "rutina upd_severalprocesses 2",
};

TEST_F(Upgrade, TheRunnerLeavesTheDatabaseAsTheSixOperationsRunByHand) {
    unpack(inst);
    const std::string by_hand = root + "/by_hand";
    ASSERT_EQ(run("cp -a " + q(inst) + " " + q(by_hand)).status, 0);
    files::remove(path::join(by_hand, "zorpinstall.estado"));

    const Result installed = install(inst, "--resume");
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* op : kOperations) {
        const Result r = run(kZorp + " call " + op + " --installation " + q(by_hand));
        ASSERT_EQ(r.status, 0) << op << "\n" << r.output;
    }
    for (const char* row : {"Actualizar Menús", "Actualizar Versión", "Generar Índices",
                            "Procesar XML", "Procesar TXT", "Actualizar Datos UE / Pliego"})
        EXPECT_NE(installed.output.find("[row] " + std::string(row) + ": terminado"),
                  std::string::npos)
            << row << "\n"
            << installed.output;
    const std::string upgraded = dump(inst);
    EXPECT_NE(upgraded.find("table PADRON_NOVEDAD.DBF"), std::string::npos);  // created
    expect_same(dump(by_hand), upgraded);
}

// The files a backup takes from `folder` of the installation (its files; for the installation
// folder itself its programs), each with its bytes.
std::map<std::string, std::string> backed_up(const std::string& installation,
                                             const std::string& folder) {
    std::map<std::string, std::string> out;
    const std::string f = folder.empty() ? installation : *path::find(installation, folder);
    for (const path::Entry& e : path::files_in(f, folder.empty() ? "ZORP*.exe" : "*"))
        out[e.name] = files::read(e.path);
    return out;
}

TEST_F(Upgrade, RestoreGivesBackTheOriginalFilesByteForByteAndRefusesABackupThatDoesNotMatch) {
    const std::string original = root + "/original";
    ASSERT_EQ(run("cp -a " + q(inst) + " " + q(original)).status, 0);
    const Result installed = install(inst);
    ASSERT_EQ(installed.status, 0) << installed.output;
    const auto backups = path::list(inst, {.mask = "BACKUP_*", .kind = path::Kind::Folders});
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = backups[0].path;
    const std::string restore = kInstall + " --restore " + q(backups[0].name) + " --target ";
    const std::string upgraded = dump(inst);
    ASSERT_NE(upgraded, dump(original));

    // A backup whose file changed, or without its marker, is refused and nothing is touched.
    const std::string table = *path::find(backup, "Data/ejecutora.dbf");
    const std::string bytes = files::read(table);
    std::string changed = bytes;
    changed[changed.size() - 2] ^= 0x01;
    files::write(table, changed);
    Result r = run(restore + q(inst));
    EXPECT_EQ(r.status, 11) << r.output;
    EXPECT_NE(r.output.find("no coincide con su lista"), std::string::npos) << r.output;
    files::write(table, bytes);
    const std::string marker = path::join(backup, "RESPALDO_COMPLETO.txt");
    ASSERT_EQ(::rename(marker.c_str(), (marker + ".aparte").c_str()), 0);
    r = run(restore + q(inst));
    EXPECT_EQ(r.status, 11) << r.output;
    EXPECT_NE(r.output.find("está incompleta"), std::string::npos) << r.output;
    ASSERT_EQ(::rename((marker + ".aparte").c_str(), marker.c_str()), 0);
    EXPECT_EQ(dump(inst), upgraded);

    r = run(restore + q(inst));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* folder : {"", "Bitmaps", "Data", "Dll", "Reports", "Sys"})
        EXPECT_TRUE(backed_up(inst, folder) == backed_up(original, folder)) << folder;
    expect_same(dump(inst), dump(original));
}

namespace fault = engine::io::fault;

// Counts the writes of each row; or, given a row, ends the process (as a kill would) at the
// `nth` write after that row starts, or as it starts when `nth` is 0 (a step that writes
// nothing: any moment inside it leaves the disk as its start does).
class StepWrites final : public installer::ScreenObserver {
  public:
    explicit StepWrites(int kill_row = -1, long nth = 0) : kill_row_(kill_row), nth_(nth) {}
    void changed() override {}
    void status_line(std::string_view, installer::Colour) override {}
    void progress(int, std::string_view) override {}
    void row(int index) override {
        if (index != current_) {  // the row started
            current_ = index;
            if (index == kill_row_ && nth_ == 0) {
                ::_exit(fault::kKilledStatus);
            } else if (index == kill_row_) {
                fault::arm(fault::Op::Write, nth_, fault::kKill);
            } else if (kill_row_ < 0) {
                fault::reset();
            }
            return;
        }
        if (kill_row_ < 0) writes[static_cast<std::size_t>(index)] = fault::count(fault::Op::Write);
    }
    long writes[6] = {};

  private:
    int kill_row_;
    long nth_;
    int current_ = -1;
};

TEST_F(Upgrade, AKillInsideEachStepThenResumeEndsWithTheDatabaseOfAWholeRun) {
    unpack(inst);
    const std::string unpacked = root + "/unpacked";
    ASSERT_EQ(run("cp -a " + q(inst) + " " + q(unpacked)).status, 0);
    // A whole run, counting the writes of each step.
    StepWrites counted;
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            unpack(inst, &counted);
            std::string line;
            for (long w : counted.writes) line += std::to_string(w) + " ";
            files::write(root + "/writes.txt", line);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream writes(files::read(root + "/writes.txt"));
    const std::string whole = dump(inst);
    ASSERT_FALSE(path::exists(inst + "/zorpinstall.estado"));

    int killed = 0;
    for (int row = 0; row < 6; ++row) {
        long w = 0;
        writes >> w;
        SCOPED_TRACE("row " + std::to_string(row) + " of " + std::to_string(w) + " writes");
        const std::string work = root + "/run" + std::to_string(row);
        const Result copied = run("cp -a " + q(unpacked) + " " + q(work));
        ASSERT_EQ(copied.status, 0) << copied.output;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            StepWrites kill(row, w == 0 ? 0 : std::max(1L, w / 2));
            try {
                unpack(work, &kill);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), fault::kKilledStatus) << "the kill never came";
        killed += WEXITSTATUS(status) == fault::kKilledStatus;
        ASSERT_TRUE(path::exists(work + "/zorpinstall.estado"));
        // Without --resume the next run stops and says why; with it, it goes on.
        const Result refused = install(work);
        EXPECT_EQ(refused.status, 9) << refused.output;
        const Result resumed = install(work, "--resume");
        ASSERT_EQ(resumed.status, 0) << resumed.output;
        if (row > 0) {
            EXPECT_NE(resumed.output.find("terminado en la ejecución anterior"), std::string::npos)
                << resumed.output;
        }
        expect_same(dump(work), whole);
        // One backup: the resumed run made no second one.
        EXPECT_EQ(path::list(work, {.mask = "BACKUP_*", .kind = path::Kind::Folders}).size(), 1u);
        files::deltree(work);
    }
    EXPECT_EQ(killed, 6);
}

}  // namespace
}  // namespace zorp
