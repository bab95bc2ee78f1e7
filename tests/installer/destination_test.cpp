// The destination screen: the boxes, validation, the backup and the reading of the unit.
#include "installer/destination.h"
#include "engine/io/file.h"
#include "engine/session/locks.h"
#include "engine/table/table.h"
#include "fixture.h"
#include "platform/error.h"
#include "platform/no_follow.h"
#include "platform/text.h"

#include <cmath>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace zorp::installer::testing {
namespace {

// Runs the destination screen model against a temporary demo installation, with no real window,
// disk limit or clock involved. Tests edit the boxes, press Siguiente through on_next, and then
// compare the returned Outcome, the globals in g, the messages shown and the folders on disk.
// Answers to dialogs are queued with the expect calls before the action that raises them, and
// ui.verify then settles the account. The fixture's clock fixes the backup folder's name, and its
// fake disk decides whether the space checks pass. Observers attached to the screen see the status
// lines and progress that the final state no longer shows.
class DestinationTest : public InstallerFixture {
  protected:
    // The order matters: the package records inst as its default folder, start reads the package
    // into the globals, and only then can open fill the boxes with that folder.
    void SetUp() override {
        InstallerFixture::SetUp();
        make_installation();
        make_package();
        start();
        screen = std::make_unique<DestinationScreen>(ctx);
        screen->open();
    }
    // Without an argument this is the backup folder itself, with one a path inside it. The name
    // follows from the fixture's clock, 2026-03-14 09:05, so a test that moves the clock and makes
    // a backup cannot use this helper.
    std::string backup(const std::string& rel = {}) const {
        return path::concat(inst, "BACKUP_20260314_0905" + (rel.empty() ? "" : "/" + rel));
    }
    std::vector<std::string> texts(const char* kind) const {
        std::vector<std::string> out;
        for (const auto& e : ui.events(kind)) out.push_back(e.text);
        return out;
    }
    // Being a member of the derived class, the screen is destroyed before the base's ctx and
    // globals it was built on.
    std::unique_ptr<DestinationScreen> screen;
};

// Keeps what the screen reported in the order it came, converted to UTF-8 so that it compares with
// the literals here. Red lines get a suffix because a plain string would lose the colour.
struct Recorder final : ScreenObserver {
    std::vector<std::string> lines, labels;
    void changed() override {}
    void status_line(std::string_view t, Colour c) override {
        lines.push_back(utf8(t) + (c == Colour::Red ? " [red]" : ""));
    }
    // Only the label is kept; the numeric position is dropped.
    void progress(int, std::string_view l) override { labels.push_back(utf8(l)); }
};

// The steps build on one another: the value each one leaves in the boxes is what the next must
// change or keep. The two pickers differ on cancel: the installation picker keeps the typed path,
// while the backup picker goes back to the default folder.
TEST_F(DestinationTest, OpensWithTheDefaultsAndTheBoxesFollowEachOther) {
    DestinationScreen& d = *screen;
    EXPECT_EQ(utf8(d.where_text), "¿ Dónde se instalará ZORP Versión 26.01 ?");
    EXPECT_EQ(utf8(d.will_install_text),
              "Este programa instalará ZORP Versión 26.01 en la siguiente ruta del Sistema.");
    EXPECT_EQ(d.install_box.text, inst);
    EXPECT_EQ(d.backup_box.text, inst);
    EXPECT_TRUE(d.backup_checked);
    EXPECT_EQ(utf8(d.hint.text), "Al presionar Siguiente se iniciará la copia de respaldo.");
    EXPECT_EQ(d.status.percent_label(), "0 %");
    EXPECT_EQ(d.browse_install.tooltip, "Explorar");

    // The window title tells the two pickers apart: "destino" for the backup, "instalación" for
    // the installation. A nullopt answer plays the user cancelling.
    ui.expect_folder("Selecione el directorio de destino", "/chosen/backup");
    d.on_browse_backup();
    EXPECT_EQ(d.backup_box.text, "/chosen/backup");
    d.type_install("/typed");  // typing overwrites what the backup picker chose
    EXPECT_EQ(d.backup_box.text, "/typed");
    ui.expect_folder("Selecione el directorio de instalación", std::nullopt);
    d.on_browse_install();  // cancelled: nothing changes
    EXPECT_EQ(d.install_box.text, "/typed");
    ui.expect_folder("Selecione el directorio de destino", std::nullopt);
    d.on_browse_backup();  // cancelled: the default folder
    EXPECT_EQ(d.backup_box.text, inst);
    // A folder picked for the installation also replaces the backup path, just as typing one does.
    ui.expect_folder("Selecione el directorio de instalación", "/picked");
    d.on_browse_install();
    EXPECT_EQ(d.install_box.text, "/picked");
    EXPECT_EQ(d.backup_box.text, "/picked");
    ui.verify();

    // Without a backup its path has no use, so the box and its browse button go grey and the hint
    // stops announcing a copy.
    d.set_backup_checked(false);
    EXPECT_FALSE(d.backup_box.enabled);
    EXPECT_FALSE(d.browse_backup.enabled);
    EXPECT_EQ(d.hint.text, "Presione Siguiente para continuar.");
}

// Walks through three wrong inputs: a blank backup path, an installation folder that does not
// exist, and one that exists but holds no ZORP data. All must end in Stay with refused set and
// leave the user able to correct the path or quit.
TEST_F(DestinationTest, RefusalsLeaveTheScreenUsable) {
    struct Case {
        std::string install, backup;
        const char* title;
        const char* text;
        // True where the refusal puts the installation box back to the default folder. The blank
        // backup path is not such a case, since the installation folder was right.
        bool restored;
    };
    // An empty folder passes the existence check, so the case reaches the later check for data.
    files::make_dirs(root + "/nodata");
    // Three spaces stand for a path that looks filled in but counts as blank.
    const Case cases[] = {
        {inst, "   ", "Advertencia", "Debe indicar una ruta para la Copia de Respaldo.", false},
        {root + "/missing", root, "Error", "El directorio seleccionado no existe.", true},
        {root + "/nodata", root, "Error", "El directorio seleccionado no contiene Data ZORP.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        screen->open();
        // The installation path goes first because typing it overwrites the backup box; in the
        // other order the case's backup path would be lost.
        screen->type_install(c.install);
        screen->type_backup(c.backup);
        ui.expect_message(c.title, c.text, ui::Answer::Ok);
        Outcome o = screen->on_next();
        EXPECT_EQ(o.kind, Outcome::Kind::Stay);
        EXPECT_TRUE(o.refused);
        ui.verify();
        EXPECT_TRUE(screen->quit.enabled);
        EXPECT_TRUE(screen->install_box.enabled);
        if (c.restored) {
            EXPECT_EQ(screen->install_box.text, inst);  // back to the default folder
            EXPECT_EQ(screen->backup_box.text, c.backup);
            EXPECT_EQ(screen->status.status(), " ");
        }
    }
    // None of the refusals got as far as creating the backup folder.
    EXPECT_FALSE(path::exists(backup()));
}

// The hidden file and the subfolder are planted in Data to show that the copy takes only the
// visible files directly inside a folder. The rest follows one successful run through the copy,
// the status lines, the progress and the reading of the unit.
TEST_F(DestinationTest, BackupCopiesTheSixFoldersAndReadsTheUnit) {
    files::write(at("Data/.hidden"), "not backed up");
    files::make_dirs(at("Data/deeper"));
    files::write(at("Data/deeper/x.dbf"), "not backed up");
    Recorder rec;
    screen->set_observer(&rec);
    Outcome o = screen->on_next();
    // If the run stops early, the recorded status lines are printed to show how far it got.
    ASSERT_EQ(o.kind, Outcome::Kind::Next) << ::testing::PrintToString(rec.lines);
    EXPECT_EQ(o.next, ScreenId::Confirm);
    EXPECT_EQ(g.lcdir_backup, "BACKUP_20260314_0905");
    // The stored folders end in a slash although the box text does not, so code that appends names
    // to them needs no separator.
    EXPECT_EQ(g.gcruta, inst + "/");
    EXPECT_EQ(g.gcruta_backup, inst + "/");
    // The programs lie in the installation's root but go to an Exes folder in the backup.
    EXPECT_TRUE(path::is_file(backup("Exes/ZORP.exe")));
    EXPECT_TRUE(path::is_file(backup("Exes/ZORPAUX.exe")));
    EXPECT_FALSE(path::exists(backup("Exes/otro.exe")));  // counted for space, not copied
    EXPECT_TRUE(path::is_file(backup("Bitmaps/zorp.bmp")));
    EXPECT_TRUE(path::is_file(backup("Data/ZORP.DBC")));
    EXPECT_TRUE(path::is_file(backup("Dll/zpfoxzip.dll")));
    EXPECT_TRUE(path::is_file(backup("Reports/balance.frx")));
    EXPECT_TRUE(path::is_file(backup("Sys/config.ini")));
    EXPECT_FALSE(path::exists(backup("Data/.hidden")));
    EXPECT_FALSE(path::exists(backup("Data/deeper")));
    EXPECT_EQ(rec.lines.front(), "Espere un momento por favor...");
    EXPECT_NE(std::find(rec.lines.begin(), rec.lines.end(), "Respaldando archivo : ...\\ZORP.exe"),
              rec.lines.end());
    // A file from a folder is announced with that folder's name, while a program from the root is
    // announced by name alone.
    EXPECT_NE(
        std::find(rec.lines.begin(), rec.lines.end(), "Respaldando archivo : ...\\Sys\\config.ini"),
        rec.lines.end());
    ASSERT_FALSE(rec.labels.empty());
    EXPECT_EQ(rec.labels.back(), "       100%");
    // These come from the installation's own tables, read after the copy, and not from the
    // package.
    EXPECT_EQ(g.gcsec_ejec, "000123");
    EXPECT_EQ(g.gctipo_ue, "M");
    EXPECT_EQ(g.gcnombre, "MUNICIPALIDAD DISTRITAL DE DEMOSTRACION");
    EXPECT_EQ(g.current_dir, g.gcruta);
}

// The clock does not move between the two runs, so both work out the same folder name.
TEST_F(DestinationTest, ASecondBackupInTheSameMinuteReplacesTheFirst) {
    ASSERT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    // A file the installation does not have tells replacing from merging: it would survive if the
    // second backup were copied over the first.
    files::write(backup("Data/stale.dbf"), "old");
    screen->open();
    ui.expect_message("Advertencia", "Se eliminará la carpeta BACKUP_20260314_0905 ya existente",
                      ui::Answer::Ok);
    ASSERT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    ui.verify();
    EXPECT_FALSE(path::exists(backup("Data/stale.dbf")));
    EXPECT_TRUE(path::is_file(backup("Data/ZORP.DBC")));
}

// Pins the limit from both sides. With free space equal to s the backup is refused, with s + 1 it
// passes that test but fails the larger one for the upgrade, and with 2^40 bytes it goes through.
TEST_F(DestinationTest, FreeSpaceMustExceedTheSpaceRequired) {
    const std::uint64_t s = files::calcula_espacio_dir(inst) + files::calcula_espacio_exe(inst);
    ASSERT_GT(files::calcula_espacio_exe(inst), 0u);
    disk.set(inst, s);  // exactly S: refused
    ui.expect_message("Advertencia", "No hay espacio suficiente en disco.", ui::Answer::Ok);
    Outcome o = screen->on_next();
    ui.verify();
    EXPECT_TRUE(o.refused);
    // Repeats the screen's arithmetic: megabytes rounded to two decimals, then up to a whole
    // number. 3,500,000 bytes are 3.338 MB, become 3.34 and show as 4; 1,050,000 bytes round to
    // 1.00 first and show as 1, not 2.
    const long long mb = static_cast<long long>(
        std::ceil(std::round(static_cast<double>(s) / 1024 / 1024 * 100) / 100));
    EXPECT_EQ(screen->status.status(),
              "Verifique su espacio libre en disco. Usted requiere al menos " + std::to_string(mb) +
                  " MB");
    EXPECT_EQ(screen->status.colour(), Colour::Red);
    // After this refusal the installation folder stays fixed, but the backup path can still be
    // changed, so the user can point the copy at another disk.
    EXPECT_FALSE(screen->install_box.enabled);
    EXPECT_TRUE(screen->backup_box.enabled && screen->quit.enabled && screen->next.enabled);
    EXPECT_FALSE(path::exists(backup()));

    // One byte more is room for the backup, but not for the whole upgrade: the checks made
    // before anything changes refuse it.
    disk.set(inst, s + 1);
    // Only the title is expected here; the wording is checked below, where it tells this refusal
    // from the one about the backup's own space.
    ui.expect_message("Error", ui::Answer::Ok);
    EXPECT_TRUE(screen->on_next().refused);
    ui.verify();
    EXPECT_NE(utf8(ui.messages().back().text).find("para la actualización"), std::string::npos);
    EXPECT_FALSE(path::exists(backup()));
    disk.set(inst, std::uint64_t{1} << 40);
    EXPECT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    EXPECT_EQ(screen->status.colour(), Colour::Normal);
}

TEST_F(DestinationTest, WithoutBackupNoFolderIsMadeAndTheUnitIsReadAtOnce) {
    // Room for the upgrade, not for a backup: without one there is no backup space test.
    disk.set_default(files::calcula_espacio_dir(inst) + files::calcula_espacio_exe(inst));
    // With the box checked, free space of exactly s would be refused, as the test above shows.
    screen->set_backup_checked(false);
    EXPECT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    EXPECT_FALSE(path::exists(backup()));
    EXPECT_EQ(g.gcsec_ejec, "000123");
}

// The demo tables were made for 2026, the clock's year during set-up. Moving the clock afterwards
// leaves the user row in place but no ejecutora row for the current year.
TEST_F(DestinationTest, AUnitThatCannotBeEstablishedStopsTheWizard) {
    screen->set_backup_checked(false);
    clock.set(LocalDateTime{{2027, 1, 2}, 8, 0, 0, 0});  // ejecutora has no row for 2027
    ui.expect_message("Advertencia", ui::Answer::Ok);
    Outcome o = screen->on_next();
    EXPECT_EQ(o.kind, Outcome::Kind::Stay);
    EXPECT_TRUE(o.refused);
    // The code is found before the lookup by year fails, so it stays set while the name and type
    // remain empty.
    EXPECT_EQ(g.gcsec_ejec, "000123");
    EXPECT_EQ(g.gcnombre, "");
    EXPECT_EQ(g.gctipo_ue, "");
    EXPECT_NE(utf8(ui.messages().back().text).find("2027"), std::string::npos);
    EXPECT_TRUE(screen->quit.enabled && screen->install_box.enabled);
}

// Covers two ways of lacking the user: a row that was never written, and one that is there but
// marked deleted. Both must give the same warning.
TEST_F(DestinationTest, NoUnitUserIsReported) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "user row deleted" : "no user row");
        // Set-up already made an installation with the user in it, so it is removed before the
        // variant is built.
        files::deltree(inst);
        demokit::DemoInstallation demo;
        // The row is written only in the pass that will mark it deleted.
        demo.with_user = deleted;
        make_installation(demo);
        if (deleted) {  // a deleted row is hidden from the search
            auto t = engine::table::Table::open(at("Data/users.dbf"));
            t.set_deleted(2, true);
            t.close();
        }
        // Cleared so that a code left from an earlier step cannot hide or fake the result.
        g.gcsec_ejec.clear();
        screen->open();
        screen->set_backup_checked(false);
        ui.expect_message("Advertencia", ui::Answer::Ok);
        EXPECT_TRUE(screen->on_next().refused);
        EXPECT_NE(ui.messages().back().text.find("GXDRCNRU"), std::string::npos);
        EXPECT_EQ(g.gcsec_ejec, "");
    }
}

TEST_F(DestinationTest, ATableInUseIsAnErrorShownWithItsText) {
    auto file =
        engine::io::open_disk_file(at("Data/ejecutora.dbf"), engine::io::OpenMode::ReadWrite);
    // Holds the table as another program would. The lock is declared after the file, so it is
    // released before the file closes.
    engine::session::UseLock held(*file, false, "ejecutora");
    ui.expect_message("Error", ui::Answer::Ok);
    Outcome o = screen->on_next();
    ui.verify();
    EXPECT_EQ(o.kind, Outcome::Kind::Stay);
    // A table in use is a failure and not a refusal of the user's input: the screen stays, but
    // refused is false.
    EXPECT_FALSE(o.refused);
    EXPECT_TRUE(screen->browse_install.enabled && screen->quit.enabled);
    EXPECT_EQ(screen->status.status(), "");
    EXPECT_FALSE(path::exists(backup()));
}

TEST_F(DestinationTest, ALinkedFolderIsBackedUpWhenInsideTheInstallationElseRefused) {
    // Data moved to a folder of the installation and linked: followed, the data is in.
    ASSERT_EQ(::rename(at("Data").c_str(), at("RealData").c_str()), 0);
    // The link takes the old name, so the backup must follow it to find the data and still file it
    // under Data.
    ASSERT_EQ(::symlink(at("RealData").c_str(), at("Data").c_str()), 0);
    const std::string outside = root + "/outside";
    files::make_dirs(outside);
    files::write(outside + "/secret.txt", "outside the installation");
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), at("Bitmaps/link.bmp").c_str()), 0);
    // Names the installation's ZORPAUX.exe as the running program, which makes the backup leave it
    // out.
    ctx.self_exe = at("ZORPAUX.exe");
    ASSERT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    EXPECT_TRUE(path::is_file(backup("Data/ZORP.DBC")));
    EXPECT_FALSE(path::exists(backup("Bitmaps/link.bmp")));  // a linked file is not copied
    EXPECT_FALSE(path::exists(backup("Exes/ZORPAUX.exe")));  // the running installer
    EXPECT_TRUE(path::is_file(backup("Sys/config.ini")));    // carried on past it
    EXPECT_TRUE(path::is_file(backup(kBackupCompleteMarker)));

    // Reports linked to a folder outside: refused before anything is copied, saying why.
    files::deltree(backup());
    // The real folder has to go first, because symlink fails when the name is already taken.
    files::deltree(at("Reports"));
    ASSERT_EQ(::symlink(outside.c_str(), at("Reports").c_str()), 0);
    screen->open();
    ui.expect_message("Advertencia", ui::Answer::Ok);
    Outcome o = screen->on_next();
    ui.verify();
    EXPECT_TRUE(o.refused);
    EXPECT_NE(utf8(ui.messages().back().text).find("Reports"), std::string::npos);
    EXPECT_NE(utf8(ui.messages().back().text).find("enlace simbólico"), std::string::npos);
    EXPECT_FALSE(path::exists(backup()));
    EXPECT_TRUE(screen->quit.enabled && screen->install_box.enabled);
}

// The earlier backup's name is a link to a folder that is not the installer's. Deleting through it
// would empty that folder, and copying through it would fill it; both are checked at the end.
TEST_F(DestinationTest, AnExistingBackupThatIsALinkIsRemovedItselfNotItsTarget) {
    const std::string elsewhere = root + "/elsewhere";
    files::make_dirs(elsewhere);
    files::write(elsewhere + "/keep.txt", "not the installer's");
    ASSERT_EQ(::symlink(elsewhere.c_str(), backup().c_str()), 0);
    ui.expect_message("Advertencia", "Se eliminará la carpeta BACKUP_20260314_0905 ya existente",
                      ui::Answer::Ok);
    ASSERT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    ui.verify();
    EXPECT_FALSE(files::is_symlink(backup()));
    EXPECT_TRUE(path::is_file(backup("Data/ZORP.DBC")));
    EXPECT_EQ(files::read(elsewhere + "/keep.txt"), "not the installer's");
    EXPECT_FALSE(path::exists(elsewhere + "/Data"));
}

TEST_F(DestinationTest, ABackupCutShortByAFullDiskIsRemovedAndSaysSo) {
    // The largest file cannot be written whole: the write fails midway like on a full disk.
    std::uint64_t largest = 0;
    // Looks through the same list of sources the screen's backup uses, so the limit fits a file
    // that will really be copied.
    for (const auto& src : backup_sources(inst))
        for (const auto& f : src.files) largest = std::max(largest, files::size(f));
    // Keeps the limit set below above one byte.
    ASSERT_GT(largest, 2u);
    struct Limit {  // RLIMIT_FSIZE for this scope; the signal it raises ignored
        rlimit old{};
        explicit Limit(rlim_t bytes) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &old);
            // Only the soft limit is lowered. The hard one stays as it was, so an ordinary process
            // can raise the soft limit again. With SIGXFSZ ignored, a write past the limit returns
            // an error instead of ending the process.
            rlimit l = old;
            l.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &l);
        }
        ~Limit() { ::setrlimit(RLIMIT_FSIZE, &old); }
    };
    Recorder rec;
    screen->set_observer(&rec);
    ui.expect_message("Error", ui::Answer::Ok);
    Outcome o;
    {
        // If the largest file has 1000 bytes the limit is 999: smaller files are copied whole and
        // this one fails. The inner scope lifts the limit before the checks and the second run.
        Limit limit(largest - 1);
        o = screen->on_next();
    }
    ui.verify();
    EXPECT_EQ(o.kind, Outcome::Kind::Stay);
    const std::string said = utf8(ui.messages().back().text);
    EXPECT_NE(said.find("BACKUP_20260314_0905 fue eliminada"), std::string::npos) << said;
    // The platform's English message starts with "File ", so finding it would mean untranslated
    // text reached the user.
    EXPECT_EQ(said.find("File "), std::string::npos) << said;  // said in Spanish
    EXPECT_NE(said.find("(error 1102)"), std::string::npos) << said;
    EXPECT_FALSE(path::exists(backup()));
    EXPECT_EQ(screen->status.progress(), 0);  // the bar does not keep the failed run's value
    EXPECT_TRUE(screen->quit.enabled && screen->backup_check.enabled);

    // Pressed again: a whole backup, marked complete, and the bar starts again from 0.
    rec.labels.clear();
    // The labels were cleared just before, so the first one recorded belongs to this run.
    ASSERT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    ASSERT_FALSE(rec.labels.empty());
    EXPECT_EQ(rec.labels.front(), "0 %");
    EXPECT_TRUE(path::is_file(backup(kBackupCompleteMarker)));
}

// With blocks of 4096 bytes, files of 100 and 5000 bytes need 4096 + 8192 = 12288 bytes, not 5100.
// The s + 1 that passes the backup's space test without blocks must therefore fail it here.
TEST_F(DestinationTest, TheSpaceTestCountsWholeBlocks) {
    const std::uint64_t s = files::calcula_espacio_dir(inst) + files::calcula_espacio_exe(inst);
    disk.set_block(4096);
    disk.set(inst, s + 1);  // enough byte for byte, not once every file takes whole blocks
    ui.expect_message("Advertencia", "No hay espacio suficiente en disco.", ui::Answer::Ok);
    EXPECT_TRUE(screen->on_next().refused);
    ui.verify();
}

TEST_F(DestinationTest, DuringTheBackupTheInputsShowDisabled) {
    // Looks at the screen from inside the progress calls, the only moment at which the disabled
    // state can be seen. One enabled input is enough to set the flag, which is never reset.
    struct Watcher final : ScreenObserver {
        DestinationScreen* d = nullptr;
        bool saw_enabled_input = false;
        int steps = 0;
        void changed() override {}
        void status_line(std::string_view, Colour) override {}
        void progress(int, std::string_view) override {
            ++steps;
            if (d->backup_check.enabled || d->quit.enabled || d->install_box.enabled ||
                d->backup_box.enabled || d->browse_install.enabled || d->browse_backup.enabled)
                saw_enabled_input = true;
        }
    } watcher;
    watcher.d = screen.get();
    screen->set_observer(&watcher);
    ASSERT_EQ(screen->on_next().kind, Outcome::Kind::Next);
    // Without progress calls the flag would stay false and the test would prove nothing.
    EXPECT_GT(watcher.steps, 1);
    EXPECT_FALSE(watcher.saw_enabled_input);
}

// Month, day, hour and minute are padded to two digits, and seconds are cut off, not rounded:
// 03:04:59 gives 0304.
TEST(BackupName, IsTheLocalDateAndMinute) {
    EXPECT_EQ(backup_folder_name(LocalDateTime{{2026, 1, 2}, 3, 4, 59, 0}), "BACKUP_20260102_0304");
    EXPECT_EQ(backup_folder_name(LocalDateTime{{2026, 12, 31}, 23, 59, 0, 0}),
              "BACKUP_20261231_2359");
}

}  // namespace
}  // namespace zorp::installer::testing
