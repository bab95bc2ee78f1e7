// The unattended front-end: drives the same screen models as the desktop one, pressing
// "Siguiente >" on each, with the folders and answers given on the command line. Every screen,
// message box, status-line text and progress step is printed (UTF-8) and recorded in the
// transcript when one is asked for (ui/transcript.h; the kinds "window", "status-line",
// "progress" are this front-end's own).
//
// Exit status: 0 the wizard reached its end, 2 a refusal or a choice ended it early (a failed
// validation, not enough space, no unit, "Salir"), 1 an error.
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
    std::vector<std::string> answers;  // "TITLE=BUTTON"
    std::string self_exe;
};

// Services default to the real ones when null (tests pass fixed ones).
int run_unattended(const UnattendedOptions& options, std::ostream& out, Clock* clock = nullptr,
                   Disk* disk = nullptr, TableAccess* tables = nullptr);

}  // namespace zorp::installer
