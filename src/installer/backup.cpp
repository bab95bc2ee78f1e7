// copia_respaldo: the backup of the destination screen (see destination.h).
#include "installer/destination.h"
#include "platform/no_follow.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cmath>
#include <cstdio>

#include <sys/stat.h>

namespace zorp::installer {
namespace {

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// M: S in megabytes, rounded to two decimals, raised to the next whole number.
long long megabytes_needed(std::uint64_t s) {
    double mb = static_cast<double>(s) / 1024.0 / 1024.0;
    double rounded = std::round(mb * 100.0) / 100.0;
    return static_cast<long long>(std::ceil(rounded));
}

}  // namespace

std::string backup_folder_name(const LocalDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "BACKUP_%04d%02d%02d_%02d%02d", t.date.year, t.date.month,
                  t.date.day, t.hour, t.minute);
    return buf;
}

std::vector<BackupSource> backup_sources(const std::string& installation) {
    std::vector<BackupSource> out;
    auto add = [&](std::string subfolder, const std::string& folder, std::string_view mask) {
        BackupSource s{std::move(subfolder), {}, {}};
        // A folder that is a symbolic link may lead out of the installation: not backed up.
        if (path::is_dir(folder) && !files::is_symlink(folder))
            for (const path::Entry& e : path::files_in(folder, mask)) {
                s.files.push_back(e.path);
                s.names.push_back(e.name);
            }
        out.push_back(std::move(s));
    };
    add("Exes", installation, "ZORP*.exe");
    for (const char* sub : {"Bitmaps", "Data", "Dll", "Reports", "Sys"})
        add(sub, path::join(installation, sub), "*");
    return out;
}

bool DestinationScreen::copia_respaldo() {
    if (!backup_checked) return true;
    InstallerState& g = ctx_.g;
    ctx_.tables.open_exclusive(path::join(g.gcruta, "Data/ejecutora.dbf"));
    status.set_status("Iniciando Copia de Respaldo...");
    const std::uint64_t s =
        files::calcula_espacio_dir(g.gcruta) + files::calcula_espacio_exe(g.gcruta);
    const long long m = megabytes_needed(s);
    g.lcdir_backup = backup_folder_name(ctx_.clock.now());
    const std::vector<BackupSource> sources = backup_sources(g.gcruta);
    long total = 0;
    for (const BackupSource& src : sources) total += static_cast<long>(src.files.size());

    if (ctx_.disk.free_bytes(g.gcruta_backup) > s) {
        const std::string existing = path::join(g.gcruta_backup, utf8(g.lcdir_backup));
        if (path::exists(existing) || files::is_symlink(existing)) {
            ctx_.ui.message(cp1252("Se eliminará la carpeta ") + g.lcdir_backup + " ya existente",
                            "Advertencia", ui::Icon::Warning);
            files::deltree(existing).throw_if_failed();
        }
    } else {
        ctx_.ui.message("No hay espacio suficiente en disco.", "Advertencia", ui::Icon::Warning);
        set_backup_enabled(true);
        browse_install.enabled = true;
        quit.enabled = true;
        status.set_status("Verifique su espacio libre en disco. Usted requiere al menos " +
                              std::to_string(m) + " MB",
                          Colour::Red);
        return false;
    }

    long copied = 0;
    for (const BackupSource& src : sources) {
        const std::string target =
            path::join(g.gcruta_backup, {utf8(g.lcdir_backup), src.subfolder});
        files::make_dirs(target);
        for (std::size_t i = 0; i < src.files.size(); ++i) {
            const std::string& name = src.names[i];
            status.set_status(
                cp1252("Respaldando archivo : ...\\") +
                (src.subfolder == "Exes" ? cp1252(name) : src.subfolder + "\\" + cp1252(name)));
            if (!same_file(src.files[i], ctx_.self_exe))
                files::copy(src.files[i], path::concat(target, name));
            ++copied;
            const int p = percent(copied, total);
            status.set_progress(p, text::right_aligned(p, 10) + "%");
        }
    }
    return true;
}

}  // namespace zorp::installer
