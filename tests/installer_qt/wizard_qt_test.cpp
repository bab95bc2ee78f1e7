// The desktop wizard under the offscreen platform: the windows' texts and states, the whole
// upgrade from the welcome window to "Finalizar", the restore offered after a step's error, and
// the close box acting as "Salir".
#include "engine/io/fault.h"
#include "installer/package_builder.h"
#include "installer/qt/windows.h"
#include "installer/qt/wizard_app.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/demokit/demokit.h"
#include "ui/qt/qt_ui.h"
#include "ui/scripted.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

#include <unistd.h>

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

// The write of the runner that fails in the error test: one inside the first step that
// changes the database.
constexpr long kFailingWrite = 1;

// Calls `act` with each window of type W as it is shown or hidden.
template <class W>
class OnWindow final : public QObject {
  public:
    OnWindow(QEvent::Type type, std::function<void(W&)> act) : type_(type), act_(std::move(act)) {
        QApplication::instance()->installEventFilter(this);
    }
    ~OnWindow() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == type_)
            if (auto* w = dynamic_cast<W*>(o)) act_(*w);
        return false;
    }

  private:
    QEvent::Type type_;
    std::function<void(W&)> act_;
};

// The files a backup holds of the installation: the programs and the files of its folders.
std::map<std::string, std::string> backed_up_files(const std::string& installation) {
    std::map<std::string, std::string> out;
    for (const path::Entry& e : path::files_in(installation, "ZORP*.exe"))
        out[e.name] = files::read(e.path);
    for (const char* folder : {"Bitmaps", "Data", "Dll", "Reports", "Sys"})
        if (auto f = path::find(installation, folder))
            for (const path::Entry& e : path::files_in(*f, "*"))
                out[std::string(folder) + "/" + e.name] = files::read(e.path);
    return out;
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
        demo_package.upgrade_of = inst;
        demokit::make_package_source(root + "/src", demo_package);
        installer::build_package(
            root + "/src", installer::read_package_rules(root + "/src/rules.txt"), root + "/pkg");
        ctx.package_dir = root + "/pkg";
        ctx.system_dir = root + "/system";
    }
    void TearDown() override {
        engine::io::fault::reset();
        files::deltree(root);
    }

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
    // Each window is saved as a picture under the build folder, for people to look at.
    void snapshot(WizardController& w, const char* name) {
        const std::string dir = std::string(ZORP_BINARY_DIR) + "/screenshots";
        files::make_dirs(dir);
        ASSERT_NE(w.current(), nullptr) << name;
        EXPECT_TRUE(w.current()->grab().save(QString::fromStdString(dir + "/" + name + ".png")));
    }
    // No caption of the window is cut: every label without word wrap has its whole width.
    void expect_no_clipped_caption(WizardController& w) {
        for (QLabel* l : w.current()->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->wordWrap() || l->text().isEmpty()) continue;
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
        }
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
    expect_no_clipped_caption(w);
    snapshot(w, "2_ruta");
    click(w, "next");

    settle(w, installer::ScreenId::Confirm);
    ASSERT_EQ(w.current_id(), installer::ScreenId::Confirm);
    EXPECT_EQ(text(w, "code_value"), "000123");
    EXPECT_EQ(text(w, "name_value"), "MUNICIPALIDAD DISTRITAL DE DEMOSTRACION");
    EXPECT_EQ(text(w, "type_value"), "Gobierno Local");
    EXPECT_EQ(text(w, "folder_value").remove(QChar(0x200B)).toStdString(), inst + "/");
    EXPECT_EQ(child<QLabel>(w, "folder_value")->toolTip().toStdString(), inst + "/");
    EXPECT_TRUE(path::is_dir(inst + "/BACKUP_20260506_1020/Data"));
    expect_no_clipped_caption(w);
    snapshot(w, "3_confirma");

    // The unpacking, then the process runner over the database; the informational boxes of
    // the steps are answered OK. The unpacking window runs on its own to the next one: its
    // picture is taken as it leaves, with the bar at its end.
    ui.allow_ok_messages();
    int unpack_value = -1;
    OnWindow<UnpackWindow> on_unpack_end(QEvent::Hide, [&](UnpackWindow& u) {
        if (auto* bar = u.findChild<QProgressBar*>("progress")) unpack_value = bar->value();
        const std::string dir = std::string(ZORP_BINARY_DIR) + "/screenshots";
        files::make_dirs(dir);
        EXPECT_TRUE(u.grab().save(QString::fromStdString(dir + "/4_instalacion.png")));
    });
    click(w, "next");
    settle(w, installer::ScreenId::Runner);
    ASSERT_EQ(w.current_id(), installer::ScreenId::Runner);
    EXPECT_EQ(unpack_value, 100);
    auto* runner = static_cast<RunnerWindow*>(w.current());
    for (int i = 0; i < 2000 && !runner->model.finish.enabled; ++i) QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(text(w, "start_text"), "Iniciando Procesos ZORP :");
    EXPECT_EQ(text(w, "list_text"),
              QString::fromUtf8("Los siguientes son los procesos en ejecución :"));
    EXPECT_EQ(child<QPushButton>(w, "finish")->text(), "Finalizar");
    EXPECT_EQ(w.current()->findChild<QPushButton*>("quit"), nullptr);  // no "Salir" here
    const char* labels[] = {"Actualizar Menús", "Actualizar Versión",
                            "Generar Índices",  "Procesar XML",
                            "Procesar TXT",     "Actualizar Datos UE / Pliego"};
    for (int i = 0; i < 6; ++i) {
        const std::string row = "row_" + std::to_string(i);
        EXPECT_TRUE(text(w, row.c_str()).startsWith(QString::fromUtf8(labels[i]))) << row;
        EXPECT_EQ(runner->model.rows[static_cast<std::size_t>(i)].state,
                  installer::RowState::Finished)
            << row;
        EXPECT_TRUE(child<QLabel>(w, (row + "_done").c_str())->isVisible()) << row;
        EXPECT_FALSE(child<QLabel>(w, (row + "_busy").c_str())->isVisible()) << row;
    }
    EXPECT_EQ(text(w, "final_text"),
              QString::fromUtf8("Proceso finalizado con éxito. Presione Finalizar para salir."));
    EXPECT_TRUE(child<QLabel>(w, "final_text")->isVisible());
    EXPECT_TRUE(path::is_dir(inst + "/Temp"));  // until "Finalizar"
    snapshot(w, "5_procesos");
    click(w, "finish");
    QApplication::processEvents();
    EXPECT_TRUE(w.ended());
    EXPECT_EQ(ended_with, 0);
    ui.verify();
    EXPECT_FALSE(path::exists(inst + "/Temp"));
    EXPECT_EQ(files::read(inst + "/ZORP.exe"), "ZORP program, new version\n");
}

// A step that ends with an error (a write of the disk fails inside the first step; Cancel in
// its error handler ends the program): the row says so in red, and before the program ends the
// wizard offers the backup, which, accepted, gives the installation back as it was.
TEST_F(WizardQt, AStepsErrorOffersTheBackupWhichGivesTheInstallationBack) {
    const auto original = backed_up_files(inst);
    int ended_with = -1;
    WizardController w(ctx, [&](int c) { ended_with = c; });
    w.start();
    settle(w, installer::ScreenId::Welcome);
    click(w, "next");
    settle(w, installer::ScreenId::Destination);
    click(w, "next");
    settle(w, installer::ScreenId::Confirm);
    ui.allow_ok_messages();
    // The step's error handler: Cancel ends the program.
    ui.expect_message("Error del Sistema - Se recomienda llamar a Soporte ZORP", Answer::Cancel);
    ui.expect_message("ZORP",
                      "La actualización terminó con errores. ¿Desea devolver la instalación al "
                      "estado de la copia de respaldo BACKUP_20260506_1020?",
                      Answer::Yes);
    OnWindow<RunnerWindow> on_runner(QEvent::Show, [](RunnerWindow&) {
        engine::io::fault::arm(engine::io::fault::Op::Write, kFailingWrite, EIO);
    });
    // The runner's window as it closes: the failed row in red.
    std::vector<installer::RowState> states;
    bool red = false;
    OnWindow<RunnerWindow> on_runner_end(QEvent::Hide, [&](RunnerWindow& r) {
        for (std::size_t i = 0; i < r.model.rows.size(); ++i) {
            states.push_back(r.model.rows[i].state);
            auto* row = r.findChild<QLabel*>(QString::fromStdString("row_" + std::to_string(i)));
            if (states.back() == installer::RowState::Failed && row)
                red = row->styleSheet().contains("red");
        }
        const std::string dir = std::string(ZORP_BINARY_DIR) + "/screenshots";
        files::make_dirs(dir);
        EXPECT_TRUE(r.grab().save(QString::fromStdString(dir + "/5b_procesos_error.png")));
    });
    click(w, "next");
    for (int i = 0; i < 4000 && !w.ended(); ++i) QApplication::processEvents();
    ASSERT_TRUE(w.ended());
    ui.verify();
    EXPECT_NE(ended_with, 0);
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(states[0], installer::RowState::Failed);
    EXPECT_TRUE(red);
    for (std::size_t i = 1; i < states.size(); ++i)
        EXPECT_EQ(states[i], installer::RowState::Waiting) << i;
    const bool restored = backed_up_files(inst) == original;
    EXPECT_TRUE(restored);
    EXPECT_FALSE(path::exists(inst + "/zorpinstall.estado"));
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

TEST_F(WizardQt, CommandLineChoicesFillTheBoxesAndALongFolderIsNotClipped) {
    // A deep installation folder: the confirmation window wraps it and keeps its captions.
    const std::string deep = root + "/una carpeta de instalación con un nombre largo/" +
                             "y otra subcarpeta más para que la ruta no quepa en una línea/inst";
    files::make_dirs(path::parent(deep));
    ASSERT_EQ(::rename(inst.c_str(), deep.c_str()), 0);
    installer::UnattendedOptions choices;
    choices.target = deep;
    choices.no_backup = true;
    WizardController w(
        ctx, [](int) {}, &choices);
    w.start();
    settle(w, installer::ScreenId::Welcome);
    click(w, "next");
    settle(w, installer::ScreenId::Destination);
    EXPECT_EQ(child<QLineEdit>(w, "install_box")->text().toStdString(), deep);
    EXPECT_FALSE(child<QCheckBox>(w, "backup_check")->isChecked());
    click(w, "next");
    settle(w, installer::ScreenId::Confirm);
    ASSERT_EQ(w.current_id(), installer::ScreenId::Confirm);
    QLabel* folder = child<QLabel>(w, "folder_value");
    EXPECT_EQ(folder->toolTip().toStdString(), deep + "/");
    EXPECT_LE(w.current()->width(), 900);  // wrapped, not widened off the screen
    EXPECT_GE(folder->height(), folder->heightForWidth(folder->width()));  // every line shown
    expect_no_clipped_caption(w);
    snapshot(w, "3b_confirma_ruta_larga");
}

TEST_F(WizardQt, AFailedUnpackingSaysSoInRedAndLetsTheUserLeave) {
    files::remove(root + "/pkg/sys/sys_empaquetados.dbf");  // the package is damaged
    int ended_with = -1;
    WizardController w(ctx, [&](int c) { ended_with = c; });
    w.start();
    settle(w, installer::ScreenId::Welcome);
    click(w, "next");
    settle(w, installer::ScreenId::Destination);
    child<QCheckBox>(w, "backup_check")->setChecked(false);
    click(w, "next");
    settle(w, installer::ScreenId::Confirm);
    ui.expect_message("Error", Answer::Ok);
    click(w, "next");
    settle(w, installer::ScreenId::Unpack);
    for (int i = 0; i < 50 && ui.pending() > 0; ++i) QApplication::processEvents();
    ui.verify();
    ASSERT_EQ(w.current_id(), installer::ScreenId::Unpack);
    EXPECT_EQ(text(w, "status").toStdString().find("Espere"), std::string::npos);
    EXPECT_TRUE(child<QPushButton>(w, "quit")->isEnabled());
    snapshot(w, "4_instalacion_error");
    click(w, "quit");
    EXPECT_EQ(ended_with, installer::exit_status::kCancelled);
}

TEST_F(WizardQt, TheWelcomeWindowSaysWhyItCannotGoOn) {
    files::write(root + "/system", "a file where the system folder should be");
    ui.expect_message("Error", Answer::Ok);
    WizardController w(ctx, [](int) {});
    w.start();
    settle(w, installer::ScreenId::Welcome);
    ui.verify();
    EXPECT_FALSE(child<QPushButton>(w, "next")->isEnabled());
    QLabel* problem = child<QLabel>(w, "problem_text");
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_NE(problem->text().toStdString().find("zpfoxzip.dll"), std::string::npos);
    EXPECT_NE(problem->text().toStdString().find("vuelva a abrirlo"), std::string::npos);
    EXPECT_GE(problem->height(), problem->heightForWidth(problem->width()));  // no line cut
    snapshot(w, "1b_bienvenida_error");
}

TEST_F(WizardQt, QtsOwnTextsAreSpanish) {
    load_spanish_translations(app());
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    EXPECT_EQ(dialog.labelText(QFileDialog::Reject).remove('&'), "Cancelar");
}

// The folder picker refuses a folder whose name the code page cannot hold (it would come back
// with '?' and name another folder), says why, and opens again.
TEST_F(WizardQt, FolderPickerRefusesANameOutsideTheCodePage) {
    const std::string bad = root + "/Łódź";  // Ł and ź are not in cp1252
    const std::string good = root + "/Peña";
    files::make_dirs(bad);
    files::make_dirs(good);
    ui::qt::QtUi qt_ui;
    std::vector<std::string> seen;  // what the test clicked through, in order
    bool returned = false;
    std::function<void()> drive = [&] {
        if (returned || seen.size() > 6) return;
        QWidget* top = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(top)) {
            seen.push_back("message:" + box->text().toStdString());
            box->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(top)) {
            const bool first = seen.empty();
            seen.push_back(first ? "pick bad" : "pick good");
            // In folder mode, accepting with no name typed chooses the folder shown.
            dialog->setDirectory(QString::fromStdString(first ? bad : good));
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        }
        QTimer::singleShot(50, drive);
    };
    QTimer::singleShot(50, drive);
    const auto chosen = qt_ui.pick_folder(cp1252("Ruta raíz del ZORP :"), "Carpeta", root);
    returned = true;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "pick bad");
    EXPECT_NE(seen[1].find("Windows-1252"), std::string::npos) << seen[1];
    EXPECT_EQ(seen[2], "pick good");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, cp1252(good));
}

}  // namespace
}  // namespace zorp::installer::qt
