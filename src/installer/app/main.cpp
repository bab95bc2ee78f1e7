// zorpinstall: the installation wizard. Without --unattended it opens the desktop screens;
// with it, it drives the same screens from the command line and prints what they show.
#include "installer/startup.h"
#include "installer/unattended.h"
#include "platform/path.h"
#include "platform/system_dir.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

#ifdef ZORP_WITH_QT
#include "installer/qt/wizard_app.h"
#endif

namespace {

// Asks Linux for the path of the running program through /proc, which does not depend on argv[0]
// or the current folder. The result is empty when the link cannot be read.
std::string self_exe() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Parses the options into one UnattendedOptions, fills in the paths that have defaults, then picks
// the mode: --restore first, then --unattended, else the desktop screens. The value returned by
// the chosen run is the exit status of the process; main itself returns 1 when a needed option, a
// display or the desktop build is lacking.
int main(int argc, char** argv) {
    CLI::App app{
        "zorpinstall: installs a ZORP package over an existing installation.\n"
        "The package is the installer's folder: `sys` holds the package tables (sys_install,\n"
        "sys_archivos_comunes, sys_xue, sys_empaquetados) and `bitmaps` the pictures. The wizard\n"
        "shows the welcome screen, writes the package's libraries into the system folder, asks\n"
        "for the installation folder (it must hold `Data`), backs it up into\n"
        "BACKUP_yyyymmdd_hhmm, reads the execution unit from Data/USERS and Data/ejecutora,\n"
        "asks for confirmation, then unpacks the package into `Temp` and places the files by\n"
        "the package's rules. Then it runs the maintenance steps over the database (menus and\n"
        "users, version update, indexes, reference XML files, TXT updates, unit data) and\n"
        "removes `Temp`. Each finished step is recorded in the installation\n"
        "(zorpinstall.estado), so that a run that stopped halfway can be continued.\n\n"
        "Without --unattended the desktop screens open. With it, the same screens run without\n"
        "anyone at the keyboard: every screen, message box, status text and progress step is\n"
        "printed (--quiet: errors only). Both modes append to the --transcript file (UTF-8, one\n"
        "event a line: local time, kind, title, text, answer, detail; tab-separated), starting\n"
        "with a \"run\" record and ending with an \"exit\" record (status and reason). A message\n"
        "box takes the answer given for its key (shown as \"key ...\" in the output), else for\n"
        "its title, else OK; answers come from --answer and from the --answers file.\n"
        "Folders are made absolute against the current folder; nothing else is expanded.\n\n"
        "Exit status:\n"
        "  0  the wizard reached its end\n"
        "  1  an error (reported with its text)\n"
        "  2  another refusal ended it early (no backup folder given, a linked folder outside\n"
        "     the installation)\n"
        "  3  the installation folder was refused (missing, without Data, unusable name)\n"
        "  4  not enough free disk space for the backup\n"
        "  5  the unit was not found, or is not the --expect-unit one\n"
        "  6  the package is missing, unreadable or damaged\n"
        "  7  cancelled by the user (Salir, the close box, Cancel to a question)\n"
        "  8  another installer is working on the installation\n"
        "  9  an earlier run over the installation did not finish (go on with --resume)\n"
        "  10 the database is in use by another program\n"
        "  11 the backup to restore is incomplete or does not match its list"};
    app.get_formatter()->column_width(36);
    // CLI11 keeps references to these variables and writes to them while parsing, so they must
    // outlive the CLI11_PARSE call.
    zorp::installer::UnattendedOptions o;
    bool unattended = false;
    // Held apart from `o` because an empty text here means "not given"; the defaults are worked
    // out after the parse.
    std::string package, system_dir;
    app.add_flag("--unattended", unattended, "run without screens (needs --target)");
    app.add_option("--target", o.target, "the installation folder (desktop: proposed in its box)");
    // The option pointer is kept so that --no-backup can name it as its opposite.
    auto* backup = app.add_option("--backup-dir", o.backup_dir,
                                  "folder that receives the backup (default: --target)");

    // Giving both --no-backup and --backup-dir is a parse error, so the code after the parse never
    // sees the two together.
    app.add_flag("--no-backup", o.no_backup, "make no backup (the check box cleared)")
        ->excludes(backup);
    app.add_option("--package", package,
                   "the installer's folder holding sys/ and bitmaps/ (default: this program's "
                   "folder)");
    app.add_option("--system-dir", system_dir,
                   "the system folder that receives the package's libraries (default: "
                   "$ZORP_SYSTEM_DIR, else $XDG_DATA_HOME/zorp/system)");
    app.add_option("--transcript", o.transcript, "append the transcript to this file (both modes)");
    // CLI11 collects repeated uses of --answer into the one `answers` member.
    app.add_option("--answer", o.answers,
                   "\"TITLE=BUTTON\" or \"KEY=BUTTON\": the answer for message boxes with that key "
                   "or title (OK, Cancel, Yes, No, Retry, Abort, Ignore); may be repeated");
    app.add_option("--answers", o.answers_file,
                   "a file of answers, one TITLE=BUTTON or KEY=BUTTON a line (# comments)");
    app.add_flag("--quiet", o.quiet, "print errors only (unattended; the transcript gets all)");
    app.add_option("--expect-unit", o.expect_unit,
                   "refuse to install unless the installation's unit is CODE (unattended)");
    app.add_flag("--press-key", o.press_key,
                 "end every pause and timed status window a key press may end at once "
                 "(unattended)");
    // This option selects a mode by itself: a non-empty value leads to the unattended run below
    // whether or not --unattended is given.
    app.add_option("--restore", o.restore,
                   "put the installation --target back as the backup BACKUP_yyyymmdd_hhmm (a "
                   "folder, or its name in the installation) holds it, each file checked against "
                   "the backup's list; an incomplete backup is refused");
    app.add_flag("--dry-run", o.dry_run,
                 "check the package (files whole, update archives signed), the database (not in "
                 "use) and the free space, print the schema and index changes the upgrade would "
                 "make, and change nothing (unattended)");
    app.add_flag("--resume", o.resume,
                 "go on with an earlier run over the installation that did not finish, from the "
                 "step it stopped in, without a second backup (unattended)");
    // The macro returns from main on a parse error, and also after printing the text for --help.
    // Nothing below it runs then, so a wrong command line never reaches the installer.
    CLI11_PARSE(app, argc, argv);

    // Needed before the package folder is derived from it. The backup also compares files with
    // this path, to leave the running installer out of the copy.
    o.self_exe = self_exe();
    o.environment = zorp::process_environment();
    // The package is by default the folder the program lies in: /media/pkg/zorpinstall gives
    // /media/pkg. A --package value is taken as typed at this point.
    o.package_dir = !package.empty() ? package : zorp::path::parent(o.self_exe);
    // The default is asked for only when --system-dir is absent or empty.
    o.system_dir = !system_dir.empty() ? system_dir : zorp::installer::default_system_dir();
    if (!o.restore.empty()) {
        // --target is not marked as required in CLI11, because the desktop mode can do without it;
        // each mode that needs it tests for it here.
        if (o.target.empty()) {
            std::cerr << "zorpinstall: --restore needs --target DIR\n";
            return 1;
        }
        return zorp::installer::run_unattended(o, std::cout);
    }
    // Reached only without --restore, so a command line with both options restores and does not
    // install.
    if (unattended) {
        if (o.target.empty()) {
            std::cerr << "zorpinstall: --unattended needs --target DIR\n";
            return 1;
        }
        return zorp::installer::run_unattended(o, std::cout);
    }
#ifdef ZORP_WITH_QT
    // A variable that exists but is empty counts as not set: DISPLAY="" is treated like no
    // DISPLAY.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Qt aborts the process when it finds no usable display, so this is tested first to end with a
    // readable message and status 1. QT_QPA_PLATFORM is accepted as well, since it can choose a
    // platform such as "offscreen" that needs no display.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::cerr << "zorpinstall: no display for the desktop screens; run with --unattended "
                     "--target DIR (see --help)\n";
        return 1;
    }
    // argc and argv are passed on along with `o`, so the desktop side gets the raw command line as
    // well as the parsed options, among them the proposed --target and the transcript file.
    return zorp::installer::qt::run_wizard(argc, argv, o);
#else
    // Built without ZORP_WITH_QT, the program can still restore and run unattended; only the
    // desktop mode ends here.
    std::cerr << "zorpinstall: this build has no desktop screens; use --unattended\n";
    return 1;
#endif
}
