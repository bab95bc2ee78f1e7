// The unattended front-end: drives the same screen models as the desktop one, pressing
// "Siguiente >" on each, with the folders and answers given on the command line. Every screen,
// message box, status-line text and progress step is printed (UTF-8) and recorded in the
// transcript when one is asked for (ui/transcript.h; the kinds "window", "status-line",
// "progress" are this front-end's own).
//
// Exit status: exit_status in screen.h (0 done, 1 error, 3 folder refused, 4 no space, 5 unit
// not found or not the expected one, 6 package fault, 7 cancelled, 8 installation in use by
// another installer, 2 another refusal). Output is written and flushed a line at a time, so a
// killed run leaves what it printed. The transcript is appended to: each run starts with a
// "run" record, each record with its local time, and the last record is "exit" with the
// status and its reason.
#pragma once

#include "installer/tables.h"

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
};

// Services default to the real ones when null (tests pass fixed ones).
int run_unattended(const UnattendedOptions& options, std::ostream& out, Clock* clock = nullptr,
                   Disk* disk = nullptr, TableAccess* tables = nullptr);

}  // namespace zorp::installer
