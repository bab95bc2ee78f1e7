// The unattended front-end: drives the same screen models as the desktop one, pressing
// "Siguiente >" on each, with the folders and answers given on the command line. Every screen,
// message box, status-line text and progress step is printed (UTF-8) and recorded in the
// transcript when one is asked for (ui/transcript.h; the kinds "window", "status-line",
// "progress" are this front-end's own).
//
// Exit status: exit_status in screen.h (0 done, 1 error, 3 folder refused, 4 no space, 5 unit
// not found or not the expected one, 6 package fault, 7 cancelled, 8 installation in use by
// another installer, 9 an earlier run did not finish and --resume was not given, 10 the
// database in use by another program, 2 another refusal). After the unpacking the process
// runner's rows are printed as they start and end ("[row] ...", transcript kind "row"). Output is
// written and flushed a line at a time, so a killed run leaves what it printed. The transcript is
// appended to: each run starts with a "run" record, each record with its local time, and the last
// record is "exit" with the status and its reason.
#pragma once

#include "installer/tables.h"
#include "platform/system_dir.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zorp {
class Clock;
class Disk;
}  // namespace zorp

namespace zorp::installer {

struct UnattendedOptions {
    std::string target;                     // installation folder (UTF-8)
    std::optional<std::string> backup_dir;  // where the backup goes (default: the target)
    bool no_backup = false;
    std::string package_dir;  // the installer's folder (sys, bitmaps)
    std::string system_dir;
    std::string transcript;            // file, "" none
    std::vector<std::string> answers;  // "TITLE=BUTTON" or "KEY=BUTTON"
    std::string answers_file;          // one answer a line, "" none
    std::string expect_unit;           // refuse to go on unless the unit is this one ("" any)
    bool quiet = false;                // print errors only (the transcript still gets all)
    std::string self_exe;
    // An earlier run over the installation that did not finish is continued from the step it
    // stopped in (the question "instalacion.reanudar" answered OK); without it the run is
    // refused (status 9).
    bool resume = false;
    // Pauses and timed status windows that a key press may end end at once.
    bool press_key = false;
    // --restore: the backup folder (or its name in the installation) put back over `target`
    // instead of installing ("" install).
    std::string restore;
    // --dry-run: the checks before changes (preflight.h) and the previews of the schema
    // maintenance and the index regeneration, printed ("[dry-run] ..."); nothing is installed,
    // backed up or changed (the lock file zorpinstall.lck says who looked).
    bool dry_run = false;
    // The settings that are not files (ZORP_ADMIN_PASSWORD, ...); main passes the process's
    // environment, tests nothing.
    EnvLookup environment = [](std::string_view) -> std::optional<std::string> {
        return std::nullopt;
    };
};

// Services default to the real ones when null (tests pass fixed ones).
int run_unattended(const UnattendedOptions& options, std::ostream& out, Clock* clock = nullptr,
                   Disk* disk = nullptr, TableAccess* tables = nullptr);

}  // namespace zorp::installer
