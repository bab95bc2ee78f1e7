// The checks made before the installer changes anything (the destination screen runs them
// after validating the folder, before the backup; `--dry-run` runs them and stops):
//   - the package complete: every file of sys_archivos_comunes and sys_xue readable whole, and
//     every update archive among them (ZORPDATA*.EXE) signed by the installation's key
//     (zorp_update.pub), since the version update would refuse it;
//   - the database not in use: the container and every table of Data open exclusively;
//   - free space on the installation's disk for the backup (when it goes to that disk), the
//     unpacking (each package file in Temp and placed) and the rebuild of the largest table
//     (its DBF, memo and index written aside); the backup alone not fitting is left to the
//     backup's own check, which reports it as the screen always has.
// Each problem is one message (keys "preflight.*") and nothing is changed.
#pragma once

#include "installer/state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::installer {

struct PreflightFigures {
    std::uint64_t backup = 0, unpacking = 0, rebuild = 0, free = 0;
    std::vector<std::string> archives;  // update archives checked (names)
};

// True when every check passed; else false with `status` (exit_status) set, the problem
// reported. `backup` whether a backup will be made, into g.gcruta_backup.
bool preflight(Context& ctx, bool backup, int& status, PreflightFigures* figures = nullptr);

}  // namespace zorp::installer
