// zorpinstall: the installation wizard. Without --unattended it opens the desktop screens;
// with it, it drives the same screens from the command line and prints what they show.
#include "installer/startup.h"
#include "installer/unattended.h"
#include "platform/path.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

#ifdef ZORP_WITH_QT
#include "installer/qt/wizard_app.h"
#endif

namespace {

std::string self_exe() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "zorpinstall: installs a ZORP package over an existing installation.\n"
        "The package is the installer's folder: `sys` holds the package tables (sys_install,\n"
        "sys_archivos_comunes, sys_xue, sys_empaquetados) and `bitmaps` the pictures. The wizard\n"
        "shows the welcome screen, writes the package's libraries into the system folder, asks\n"
        "for the installation folder (it must hold `Data`), backs it up into\n"
        "BACKUP_yyyymmdd_hhmm, reads the execution unit from Data/USERS and Data/ejecutora,\n"
        "asks for confirmation, then unpacks the package into `Temp` and places the files by\n"
        "the package's rules.\n\n"
        "Without --unattended the desktop screens open. With it, the same screens run without\n"
        "anyone at the keyboard: every screen, message box, status text and progress step is\n"
        "printed and written to the transcript (UTF-8, one event a line: kind, title, text,\n"
        "answer, detail; tab-separated). A message box takes the --answer given for its title,\n"
        "else OK.\n\n"
        "Exit status (unattended): 0 the wizard reached its end; 2 a refusal or a choice ended\n"
        "it early (failed validation, not enough disk space, no unit); 1 an error."};
    app.get_formatter()->column_width(36);
    zorp::installer::UnattendedOptions o;
    bool unattended = false;
    std::string package, system_dir;
    app.add_flag("--unattended", unattended, "run without screens (needs --target)");
    app.add_option("--target", o.target, "the installation folder (unattended)");
    auto* backup = app.add_option("--backup-dir", o.backup_dir,
                                  "folder that receives the backup (default: --target)");
    app.add_flag("--no-backup", o.no_backup, "make no backup (the check box cleared)")
        ->excludes(backup);
    app.add_option("--package", package,
                   "the installer's folder holding sys/ and bitmaps/ (default: this program's "
                   "folder)");
    app.add_option("--system-dir", system_dir,
                   "the system folder that receives the package's libraries (default: "
                   "$ZORP_SYSTEM_DIR, else $XDG_DATA_HOME/zorp/system)");
    app.add_option("--transcript", o.transcript, "write the transcript to this file");
    app.add_option("--answer", o.answers,
                   "\"TITLE=BUTTON\": the answer for message boxes with that title (OK, Cancel, "
                   "Yes, No, Retry, Abort, Ignore); may be repeated");
    CLI11_PARSE(app, argc, argv);

    o.self_exe = self_exe();
    o.package_dir = !package.empty() ? package : zorp::path::parent(o.self_exe);
    o.system_dir = !system_dir.empty() ? system_dir : zorp::installer::default_system_dir();
    if (unattended) {
        if (o.target.empty()) {
            std::cerr << "zorpinstall: --unattended needs --target DIR\n";
            return 1;
        }
        return zorp::installer::run_unattended(o, std::cout);
    }
#ifdef ZORP_WITH_QT
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::cerr << "zorpinstall: no display for the desktop screens; run with --unattended "
                     "--target DIR (see --help)\n";
        return 1;
    }
    return zorp::installer::qt::run_wizard(argc, argv, o);
#else
    std::cerr << "zorpinstall: this build has no desktop screens; use --unattended\n";
    return 1;
#endif
}
