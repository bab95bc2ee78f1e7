// The installer's globals and the services its screens run on. One InstallerState lives for
// the whole run; every screen model and routine takes the Context.
//
// Encoding: names read from tables and the screens' texts are cp1252 bytes. The folder globals
// (`gcruta`, `gcruta_backup`, `lpbuffer`) are OS paths (UTF-8) using '/', and `gcruta` and
// `gcruta_backup` always end in '/' (the installation's "trailing backslash").
#pragma once

#include "installer/installation_lock.h"
#include "installer/run_record.h"
#include "installer/tables.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/system_dir.h"
#include "ui/transcript.h"
#include "ui/ui.h"

#include <string>
#include <vector>

namespace zorp::installer {

struct InstallerState {
    // From sys_install at start-up (blanks trimmed).
    std::string gcappname;
    std::string gcappvername;
    std::string gcdefaultdir;
    // Set by the destination screen.
    std::string gcruta;
    std::string gcruta_backup;
    std::string gcsec_ejec;
    std::string gctipo_ue;
    std::string gcnombre;
    std::string lcdir_backup;
    // The system folder (SystemDirectory), without a trailing separator.
    std::string lpbuffer;
    // The current folder and the search path for files ("The installation folder becomes
    // the current folder"); the process's own working folder is never changed.
    std::string current_dir;
    std::vector<std::string> search_path;
    // Held from the validation of the installation folder to the end of the run.
    std::shared_ptr<InstallationLock> lock;
    // The record of this upgrade (run_record.h), kept in the installation from the unpacking
    // on; `resumed` when the run goes on from an earlier run's record (no second backup).
    RunRecord run_record;
    bool resumed = false;
};

struct Context {
    InstallerState& g;
    ui::Ui& ui;
    Clock& clock;
    Disk& disk;
    TableAccess& tables;
    std::string package_dir;  // the installer's folder: holds `sys` and `bitmaps`
    std::string system_dir;   // what SystemDirectory reports
    std::string self_exe;     // the running program file ("" when unknown)
    // Where the desktop windows record what they show (status lines, progress); null none.
    ui::TranscriptSink* transcript = nullptr;
    // The settings of the installation that are not files (the default users' initial
    // passwords), passed to the libraries' Runtime; by default nothing is set.
    EnvLookup environment = [](std::string_view) -> std::optional<std::string> {
        return std::nullopt;
    };
};

// SystemDirectory: stores the system folder into g.lpbuffer (trailing separator cut).
void SystemDirectory(Context& ctx);

// Where the system folder is when no option names it (platform/system_dir.h): $ZORP_SYSTEM_DIR,
// else $XDG_DATA_HOME/zorp/system, else $HOME/.local/share/zorp/system.
std::string default_system_dir();

}  // namespace zorp::installer
