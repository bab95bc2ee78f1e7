// Start-up of zorpinstall: the environment, the globals (empty), and the package description
// read from sys_install.
//
// Environment: the engine this program uses already behaves as the installer asks (tables
// opened exclusive unless shared is asked for, deleted records hidden from reads, prefix text
// comparison through text::prefix_equal, day/month/year dates, no interruption); there is no
// main window to hide. A missing or unreadable sys_install is reported in a message box (error
// icon, title "Error") naming the table and the reason, and start-up fails (exit status 1):
// without it the wizard has no title, version or default folder.
#pragma once

#include "installer/state.h"

namespace zorp::installer {

// Fills ctx.g from sys_install. Returns false after reporting a failure.
bool start_up(Context& ctx);

}  // namespace zorp::installer
