// zorpinstall --unattended end to end over the demo kit, through the programs themselves:
// demokit writes the installation and the package source, `zorp package build` the package.
#include "platform/files.h"
#include "platform/path.h"

#include <gtest/gtest.h>

#include <cstdio>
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
        ASSERT_EQ(run(kDemokit + " package-source '" + root + "/src' --default-dir '" + inst + "'")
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

TEST_F(InstallerE2E, TheDemoInstallsToTheEndOfThisBuildsWizard) {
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
             "message\tZORP\tLos archivos del paquete quedaron instalados.",
         })
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_EQ(files::read(inst + "/ZORP.exe"), "ZORP program, new version\n");
    EXPECT_TRUE(path::is_file(root + "/system/zpfoxzip.dll"));
    EXPECT_EQ(files::read(path::join(inst, "Xml/Receive/FTDMA005000A.XML")),
              "<ftdma unit=\"000123\"/>\n");
    // The backup holds the old program.
    auto backups = path::list(inst, {.mask = "BACKUP_*", .kind = path::Kind::Folders});
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(files::read(backups[0].path + "/Exes/ZORP.exe"), "old program ZORP.exe\n");
    EXPECT_NE(r.output.find("[exit] 0"), std::string::npos);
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

TEST(InstallerCli, HelpExplainsTheOptions) {
    Result r = run(kInstall + " --help");
    EXPECT_EQ(r.status, 0);
    for (const char* o : {"--unattended", "--target", "--backup-dir", "--no-backup", "--package",
                          "--system-dir", "--transcript", "--answer", "--answers", "--quiet",
                          "--expect-unit", "Exit status", "  6  the package"})
        EXPECT_NE(r.output.find(o), std::string::npos) << o;
    Result missing = run(kInstall + " --unattended");
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace zorp
