// The desktop wizard under the offscreen platform: the windows' texts and states, the chain
// from the welcome window to the end of this build, and the close box acting as "Salir".
#include "installer/package_builder.h"
#include "installer/qt/windows.h"
#include "installer/qt/wizard_app.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/path.h"
#include "tools/demokit/demokit.h"
#include "ui/scripted.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

// The font library keeps a cache for the whole process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace zorp::installer::qt {
namespace {

using zorp::ui::Answer;
using zorp::ui::ScriptedUi;

QApplication& app() {
    static int argc = 1;
    static char name[] = "installer_qt_test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

class WizardQt : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        char tmpl[] = "/tmp/zorp_qt_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        inst = root + "/inst";
        demokit::DemoInstallation demo;
        demo.year = clock.today().year;
        demokit::make_installation(inst, demo);
        demokit::DemoPackage demo_package;
        demo_package.defaultdir = inst;
        demokit::make_package_source(root + "/src", demo_package);
        installer::build_package(
            root + "/src", installer::read_package_rules(root + "/src/rules.txt"), root + "/pkg");
        ctx.package_dir = root + "/pkg";
        ctx.system_dir = root + "/system";
    }
    void TearDown() override { files::deltree(root); }

    // Processes events until the controller shows `id` (or ends).
    void settle(WizardController& w, installer::ScreenId id) {
        for (int i = 0; i < 200 && !w.ended() && (w.current_id() != id || !w.current()); ++i)
            QApplication::processEvents();
        QApplication::processEvents();
    }
    template <class T>
    T* child(WizardController& w, const char* name) {
        T* c = w.current() ? w.current()->findChild<T*>(name) : nullptr;
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QString text(WizardController& w, const char* name) {
        QLabel* l = child<QLabel>(w, name);
        return l ? l->text() : QString();
    }
    // With ZORP_SCREENSHOT_DIR set, each window is saved there as a picture for people to see.
    void snapshot(WizardController& w, const char* name) {
        const char* dir = std::getenv("ZORP_SCREENSHOT_DIR");
        if (dir && w.current())
            w.current()->grab().save(
                QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }
    void click(WizardController& w, const char* name) {
        QPushButton* b = child<QPushButton>(w, name);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << name;
        b->click();
    }

    std::string root, inst;
    FixedClock clock{LocalDateTime{{2026, 5, 6}, 10, 20, 0, 0}};
    FixedDisk disk{std::uint64_t{1} << 40};
    ScriptedUi ui{&clock};
    std::unique_ptr<installer::TableAccess> tables = installer::engine_tables();
    installer::InstallerState g;
    installer::Context ctx{g, ui, clock, disk, *tables, "", "", ""};
};

TEST_F(WizardQt, WalksTheScreensToTheEnd) {
    int ended_with = -1;
    WizardController w(ctx, [&](int c) { ended_with = c; });
    w.start();
    settle(w, installer::ScreenId::Welcome);
    ASSERT_EQ(w.current_id(), installer::ScreenId::Welcome);
    ScreenWindow* win = w.current();
    EXPECT_EQ(win->windowTitle(), "ZORP");
    EXPECT_FALSE(win->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(win->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(text(w, "welcome_text"),
              QString::fromUtf8("Bienvenido al Asistente de Instalación de :ZORP"));
    EXPECT_EQ(text(w, "version_text"),
              QString::fromUtf8("Este programa instalará :ZORP Versión 26.01"));
    EXPECT_EQ(child<QPushButton>(w, "next")->text(), "Siguiente >");
    EXPECT_EQ(child<QPushButton>(w, "quit")->text(), "Salir");
    EXPECT_TRUE(path::is_file(root + "/system/zpfoxzip.dll"));
    snapshot(w, "1_bienvenida");
    click(w, "next");

    settle(w, installer::ScreenId::Destination);
    ASSERT_EQ(w.current_id(), installer::ScreenId::Destination);
    EXPECT_EQ(text(w, "select_text"),
              QString::fromUtf8("Seleccione el directorio de instalación :"));
    EXPECT_EQ(child<QLineEdit>(w, "install_box")->text().toStdString(), inst);
    EXPECT_EQ(child<QProgressBar>(w, "progress")->value(), 0);
    EXPECT_EQ(text(w, "percent"), "0 %");
    // Typing in the installation box copies the text into the backup box.
    QLineEdit* box = child<QLineEdit>(w, "install_box");
    box->selectAll();
    QTest::keyClicks(box, QString::fromStdString(inst));
    EXPECT_EQ(child<QLineEdit>(w, "backup_box")->text().toStdString(), inst);
    child<QCheckBox>(w, "backup_check")->setChecked(false);
    EXPECT_FALSE(child<QLineEdit>(w, "backup_box")->isEnabled());
    EXPECT_EQ(text(w, "hint"), "Presione Siguiente para continuar.");
    child<QCheckBox>(w, "backup_check")->setChecked(true);
    EXPECT_TRUE(child<QLineEdit>(w, "backup_box")->isEnabled());
    snapshot(w, "2_ruta");
    click(w, "next");

    settle(w, installer::ScreenId::Confirm);
    ASSERT_EQ(w.current_id(), installer::ScreenId::Confirm);
    EXPECT_EQ(text(w, "code_value"), "000123");
    EXPECT_EQ(text(w, "name_value"), "MUNICIPALIDAD DISTRITAL DE DEMOSTRACION");
    EXPECT_EQ(text(w, "type_value"), "Gobierno Local");
    EXPECT_EQ(text(w, "folder_value").toStdString(), inst + "/");
    EXPECT_TRUE(path::is_dir(inst + "/BACKUP_20260506_1020/Data"));
    snapshot(w, "3_confirma");

    ui.expect_message("ZORP", Answer::Ok);  // the end of this build's chain
    click(w, "next");
    settle(w, installer::ScreenId::Runner);
    EXPECT_TRUE(w.ended());
    EXPECT_EQ(ended_with, 0);
    ui.verify();
    EXPECT_EQ(files::read(inst + "/ZORP.exe"), "ZORP program, new version\n");
}

TEST_F(WizardQt, TheCloseBoxActsLikeSalirAndAFailedValidationKeepsTheWindow) {
    int ended_with = -1;
    WizardController w(ctx, [&](int c) { ended_with = c; });
    w.start();
    settle(w, installer::ScreenId::Welcome);
    click(w, "next");
    settle(w, installer::ScreenId::Destination);
    QLineEdit* box = child<QLineEdit>(w, "install_box");
    box->selectAll();
    QTest::keyClicks(box, QString::fromStdString(root + "/missing"));
    ui.expect_message("Error", "El directorio seleccionado no existe.", Answer::Ok);
    click(w, "next");
    ui.verify();
    EXPECT_FALSE(w.ended());
    EXPECT_EQ(w.current_id(), installer::ScreenId::Destination);
    EXPECT_EQ(child<QLineEdit>(w, "install_box")->text().toStdString(), inst);  // restored
    w.current()->close();
    QApplication::processEvents();
    EXPECT_TRUE(w.ended());
    EXPECT_EQ(ended_with, installer::exit_status::kCancelled);
}

}  // namespace
}  // namespace zorp::installer::qt
