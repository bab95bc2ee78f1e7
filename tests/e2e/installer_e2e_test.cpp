// zorpinstall --unattended end to end over the demo kit, through the programs themselves:
// demokit writes the installation and the package source, `zorp package build` the package.
#include "platform/files.h"
#include "platform/path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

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
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string kBin = ZORP_BINARY_DIR;
const std::string kDemokit = kBin + "/tools/demokit/app/demokit";
const std::string kZorp = kBin + "/src/cli/zorp";
const std::string kInstall = kBin + "/src/installer/app/zorpinstall";

class InstallerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zorp_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        inst = root + "/installation";
        ASSERT_EQ(run(kDemokit + " installation '" + inst + "'").status, 0);
        ASSERT_EQ(run(kDemokit + " package-source '" + root + "/src' --default-dir '" + inst +
                      "' --upgrade-of '" + inst + "'")
                      .status,
                  0);
        Result built = run(kZorp + " package build --from '" + root + "/src' --rules '" + root +
                           "/src/rules.txt' --out '" + root + "/package'");
        ASSERT_EQ(built.status, 0) << built.output;
    }
    void TearDown() override { files::deltree(root); }

    Result install(const std::string& extra) {
        return run(kInstall + " --unattended --package '" + root + "/package' --system-dir '" +
                   root + "/system' --transcript '" + root + "/t.txt' " + extra);
    }
    std::string transcript() const { return files::read(root + "/t.txt"); }

    std::string root, inst;
};

TEST_F(InstallerE2E, TheDemoInstallsAndRunsTheMaintenanceStepsToTheEnd) {
    ASSERT_FALSE(path::find(inst, "Data/Padron_Novedad.dbf"));
    Result r = install("--target '" + inst + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string t = transcript();
    for (const char* line : {
             "window\tZORP\tBienvenido al Asistente de Instalación de :ZORP\\n",
             "status-line\t\tRuta OK...\t\tnormal",
             "progress\t\t       100%\t\t100",
             "window\tZORP\tConfirme los datos que el Instalador ha obtenido :",
             "Mnemónico: 000123\\nNombre: MUNICIPALIDAD DISTRITAL DE DEMOSTRACION\\nTipo Unidad: "
             "Gobierno Local",
             "status-line\t\tExtrayendo archivo : ...\\\\Reports\\\\balance.frx\t\tnormal",
             "status-line\t\tProceso finalizado. Presione Siguiente para continuar...",
             "window\tZORP\tIniciando Procesos ZORP :\\nSe procederá a Actualizar la Versión del "
             "ZORP :\\nLos siguientes son los procesos en ejecución :\t\tfrm_pantalla_instalacion2",
             "row\tActualizar Menús\ten proceso",
             "row\tActualizar Menús\tterminado",
             "row\tActualizar Versión\tterminado",
             "row\tGenerar Índices\tterminado",
             "row\tProcesar XML\tterminado",
             "row\tProcesar TXT\tterminado",
             "row\tActualizar Datos UE / Pliego\tterminado",
             "press\t\tFinalizar",
         })
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_EQ(files::read(inst + "/ZORP.exe"), "ZORP program, new version\n");
    EXPECT_TRUE(path::is_file(root + "/system/zpfoxzip.dll"));
    // The schema maintenance made the new version's tables; "Finalizar" removed Temp, and the
    // finished run left no record to resume.
    EXPECT_TRUE(path::find(inst, "Data/Padron_Novedad.dbf"));
    EXPECT_FALSE(path::exists(inst + "/Temp"));
    EXPECT_FALSE(path::exists(inst + "/zorpinstall.estado"));
    // The backup holds the old program.
    auto backups = path::list(inst, {.mask = "BACKUP_*", .kind = path::Kind::Folders});
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(files::read(backups[0].path + "/Exes/ZORP.exe"), "old program ZORP.exe\n");
    EXPECT_NE(r.output.find("[exit] 0"), std::string::npos);
}

// A package of programs alone (no update archive, no configuration, dictionary, reference XML
// or text file): every row of the runner still runs to its end over the installation.
TEST_F(InstallerE2E, APackageOfProgramsAloneRunsEveryRowToItsEnd) {
    const std::string src = root + "/src";
    std::string rules, line;
    std::istringstream given(files::read(src + "/rules.txt"));
    while (std::getline(given, line)) {
        const bool carried = line.rfind("common file=", 0) == 0 || line.rfind("unit file=", 0) == 0;
        const std::string name = carried ? line.substr(0, line.find(' ', line.find('='))) : "";
        bool data = false;
        for (const char* ext : {".xml", ".XML", ".txt", ".zip"}) data = data || name.ends_with(ext);
        if (!data) rules += line + "\n";
    }
    ASSERT_EQ(rules.find(".xml type"), std::string::npos);
    ASSERT_NE(rules.find("ZORP.exe"), std::string::npos);
    files::write(src + "/rules.txt", rules);
    files::deltree(root + "/package");
    Result built = run(kZorp + " package build --from '" + src + "' --rules '" + src +
                       "/rules.txt' --out '" + root + "/package'");
    ASSERT_EQ(built.status, 0) << built.output;

    Result r = install("--target '" + inst + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* row : {"Actualizar Menús", "Actualizar Versión", "Generar Índices",
                            "Procesar XML", "Procesar TXT", "Actualizar Datos UE / Pliego"})
        EXPECT_NE(r.output.find("[row] " + std::string(row) + ": terminado"), std::string::npos)
            << row << "\n"
            << r.output;
    EXPECT_EQ(files::read(inst + "/ZORP.exe"), "ZORP program, new version\n");
    EXPECT_FALSE(path::exists(inst + "/zorpinstall.estado"));
}

TEST_F(InstallerE2E, ExitStatusTellsRefusalFromError) {
    files::make_dirs(root + "/empty");
    Result refused = install("--no-backup --target '" + root + "/empty'");
    EXPECT_EQ(refused.status, 3) << refused.output;
    EXPECT_NE(transcript().find("message\tError\tEl directorio seleccionado no contiene Data "
                                "ZORP.\tOK"),
              std::string::npos)
        << transcript();

    // An answer the box does not offer is an error, not a guess.
    Result bad_answer = install("--target '" + root + "/empty' --answer 'Error=Cancel'");
    EXPECT_EQ(bad_answer.status, 1) << bad_answer.output;

    files::remove(path::join(root, "package/sys/sys_install.dbf"));
    Result broken = install("--target '" + inst + "'");
    EXPECT_EQ(broken.status, 6) << broken.output;
    EXPECT_NE(broken.output.find("sys_install.dbf no existe (error 1)"), std::string::npos)
        << broken.output;
    EXPECT_FALSE(path::exists(path::join(inst, "Temp")));
}

// Whether `file` holds `size` bytes, all `c`.
bool whole(const std::string& file, std::size_t size, char c) {
    if (!path::is_file(file)) return false;
    const std::string b = files::read(file);
    return b.size() == size && b.find_first_not_of(c) == std::string::npos;
}

TEST_F(InstallerE2E, AKillAtAnyMomentLeavesWholeFilesAndMarksTheBackupIncomplete) {
    // Large programs, old and new, so that a kill lands inside the backup and the placement.
    const std::size_t size = 8u << 20;
    files::write(inst + "/ZORP.exe", std::string(size, 'O'));
    files::write(root + "/src/files/ZORP.exe", std::string(size, 'N'));
    Result built = run(kZorp + " package build --from '" + root + "/src' --rules '" + root +
                       "/src/rules.txt' --out '" + root + "/package'");
    ASSERT_EQ(built.status, 0) << built.output;
    auto spawn = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::freopen("/dev/null", "w", stdout);
            ::freopen("/dev/null", "w", stderr);
            // A run killed after the unpacking started is continued by the next one.
            ::execl(kInstall.c_str(), kInstall.c_str(), "--unattended", "--resume", "--package",
                    (root + "/package").c_str(), "--system-dir", (root + "/system").c_str(),
                    "--target", inst.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    // The program as it was or as the package has it; a backup marked complete holds one whole.
    auto either = [&](const std::string& file) {
        return whole(file, size, 'O') || whole(file, size, 'N');
    };
    auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(either(inst + "/ZORP.exe"));
        for (const auto& b : path::list(inst, {.mask = "BACKUP_*", .kind = path::Kind::Folders})) {
            if (path::is_file(b.path + "/RESPALDO_COMPLETO.txt")) {
                EXPECT_TRUE(either(b.path + "/Exes/ZORP.exe")) << b.name;
            }
        }
    };
    // How long a whole run takes, to spread the kills over it (the checks hold at any moment).
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t pid = spawn();
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto full = std::chrono::steady_clock::now() - start;
    files::write(inst + "/ZORP.exe", std::string(size, 'O'));
    for (int k = 1; k <= 6; ++k) {
        pid = spawn();
        std::this_thread::sleep_for(full * k / 7);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        check("killed at " + std::to_string(k) + "/7");
    }
    // Kills at the moments that matter: while the backup copies the program, and while the
    // placement writes it.
    // Each starts over an installation with the old program and no upgrade under way: a record
    // an earlier kill left would have the run resumed past the backup or the placement.
    auto kill_when = [&](const std::function<bool()>& moment, const std::string& what) {
        files::write(inst + "/ZORP.exe", std::string(size, 'O'));
        ::unlink((inst + "/zorpinstall.estado").c_str());
        const pid_t p = spawn();
        bool seen = false;
        while (!seen && ::waitpid(p, &status, WNOHANG) == 0) {
            seen = moment();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ::kill(p, SIGKILL);
        ::waitpid(p, &status, 0);
        EXPECT_TRUE(seen) << what << " never came";
        check("killed " + what);
    };
    kill_when(
        [&] {
            for (const auto& b :
                 path::list(inst, {.mask = "BACKUP_*", .kind = path::Kind::Folders}))
                if (path::exists(b.path + "/Exes/ZORP.exe")) return true;
            return false;
        },
        "while backing up ZORP.exe");
    kill_when(
        [&] {
            if (files::size(inst + "/ZORP.exe") != size) return true;
            return !path::list(inst, {.mask = "*.tmp", .kind = path::Kind::Files}).empty();
        },
        "while placing ZORP.exe");

    // A run to the end after the kills: the new program, whole, and a complete backup.
    pid = spawn();
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(whole(inst + "/ZORP.exe", size, 'N'));
    check("after a whole run");
    // The temporary a kill left beside the program is gone.
    for (const auto& e : path::list(inst, {.mask = "*.tmp", .kind = path::Kind::Files}))
        ADD_FAILURE() << "temporary file left: " << e.name;
}

TEST_F(InstallerE2E, TheDesktopWizardWritesTheTranscriptToo) {
    files::write(root + "/t.txt", "an earlier run\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        ::execl(kInstall.c_str(), kInstall.c_str(), "--package", (root + "/package").c_str(),
                "--system-dir", (root + "/system").c_str(), "--transcript",
                (root + "/t.txt").c_str(), "--target", inst.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The welcome window waits for a click: wait until the transcript shows it, then stop.
    bool shown = false;
    for (int i = 0; i < 400 && !shown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        shown =
            transcript().find("\twindow\tZORP\t\t\tfrm_pantalla_bienvenida") != std::string::npos;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(shown) << transcript();
    EXPECT_EQ(transcript().rfind("an earlier run\n", 0), 0u);  // appended to
    EXPECT_NE(transcript().find("\trun\t\tzorpinstall\t\ttarget=" + inst), std::string::npos)
        << transcript();
}

TEST(InstallerCli, HelpExplainsTheOptions) {
    Result r = run(kInstall + " --help");
    EXPECT_EQ(r.status, 0);
    for (const char* o :
         {"--unattended", "--target", "--backup-dir", "--no-backup", "--package", "--system-dir",
          "--transcript", "--answer", "--answers", "--quiet", "--expect-unit", "--resume",
          "--press-key", "Exit status", "  6  the package", "  9  an earlier run"})
        EXPECT_NE(r.output.find(o), std::string::npos) << o;
    Result missing = run(kInstall + " --unattended");
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace zorp
