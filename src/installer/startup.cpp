/*
 * Fills the installer's globals from the package description and turns a read failure into a
 * message box and a false result. The system folder is handled apart, from the context or the
 * process environment.
 */
#include "installer/startup.h"

#include "installer/package.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/system_dir.h"
#include "platform/text.h"

namespace zorp::installer {

void SystemDirectory(Context& ctx) {
    // A lone "/" is kept, so the root never becomes an empty path; "/a/b//" is cut to "/a/b".
    std::string dir = path::slashes(ctx.system_dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    ctx.g.lpbuffer = dir;
}

std::string default_system_dir() {
    return system_directory(std::nullopt, process_environment());
}

bool start_up(Context& ctx) {
    // This clears every global, lpbuffer included, so SystemDirectory has to run after it.
    ctx.g = InstallerState{};
    try {
        PackageDescription d = read_description(ctx);
        ctx.g.gcappvername = d.appvername;
        ctx.g.gcappname = d.appname;
        ctx.g.gcdefaultdir = d.defaultdir;
        return true;
    } catch (const Unwind&) {
        // An Unwind leaves start-up as it came, rather than being shown as an unreadable
        // description.
        throw;
    } catch (const Error& e) {
        say(ctx, "paquete.descripcion",
            cp1252("No se puede leer la descripción del paquete (tabla ") + kSysInstall + ", " +
                cp1252(package_table(ctx, kSysInstall)) + "):\r\n" + error_text(e),
            "Error", ui::Icon::Error);
        return false;
    }
}

}  // namespace zorp::installer
