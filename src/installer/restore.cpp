/*
 * Puts an installation back to the state a backup folder holds, and writes and reads the list that
 * makes this checkable. The same list and the same digest serve twice: to check the backup before
 * the first copy, and the installation after the last. Early checks refuse through one lambda with
 * a status and a message, before any file is copied back. Copying comes before removing and the
 * run record goes last, so an interrupted restore can be repeated from the same backup.
 */
#include "installer/restore.h"

#include "installer/destination.h"
#include "installer/run_record.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/no_follow.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace zorp::installer {
namespace {

// backup_marker_text writes this prefix and read_backup_marker tests for it, so a changed text
// would make the lists of existing backups unreadable.
constexpr const char* kHeader = "Copia de respaldo completa: ";

// The installation folder a backup subfolder came from.
std::string origin(const std::string& installation, const std::string& subfolder) {
    // When path::find has no match, the plain joined path is returned, so that restore_backup can
    // create a folder that is gone.
    if (subfolder == "Exes") return installation;
    auto found = path::find(installation, subfolder);
    return found ? *found : path::join(installation, subfolder);
}

// The files of an installation folder that a backup of it takes.
std::vector<path::Entry> backed_up_files(const std::string& folder, const std::string& subfolder) {
    if (!path::is_dir(folder)) return {};
    std::vector<path::Entry> out;
    // For "Exes" the folder is the installation itself; with "*" its other files would come up for
    // removal in restore_backup too. Links are left out, so pruning skips them.
    for (const path::Entry& e : path::files_in(folder, subfolder == "Exes" ? "ZORP*.exe" : "*"))
        if (!e.is_symlink) out.push_back(e);
    return out;
}

// Only ever clears `ok`, so one flag can run through several calls. The whole text must be the
// number: "12x", an empty text, a value over 64 bits and a hex number with "0x" all clear it.
std::uint64_t parse_number(std::string_view s, bool hex, bool& ok) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, hex ? 16 : 10);
    ok = ok && r.ec == std::errc() && r.ptr == s.data() + s.size();
    return v;
}

}  // namespace

std::uint64_t file_digest(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(err::kFileNotFound, "Cannot read file: " + cp1252(path), std::strerror(errno));
    std::uint64_t h = 1469598103934665603ull;
    std::string buf(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // Kept before close(), which may set errno itself.
            const int e = errno;
            ::close(fd);
            throw Error(err::kFileNotFound, "Cannot read file: " + cp1252(path), std::strerror(e));
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            // The cast keeps a byte such as 0xE9 at 233; where char is signed it would otherwise
            // widen to a negative number and flip the upper bits of h as well.
            h ^= static_cast<unsigned char>(buf[static_cast<std::size_t>(i)]);
            h *= 1099511628211ull;
        }
    }
    ::close(fd);
    return h;
}

std::string backup_marker_text(const std::vector<BackupFile>& files) {
    std::string out = kHeader + std::to_string(files.size()) + " archivos.\r\n";
    char digest[17];
    for (const BackupFile& f : files) {
        // Digest 255 is written as "00000000000000ff": padded to 16 digits, which with the closing
        // zero fill the 17 characters of the buffer.
        std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(f.digest));
        out += f.subfolder + "\t" + f.name + "\t" + std::to_string(f.size) + "\t" + digest + "\r\n";
    }
    return out;
}

std::vector<BackupFile> read_backup_marker(const std::string& marker_path) {
    const std::string bytes = files::read(marker_path);
    std::vector<BackupFile> out;
    std::size_t at = bytes.find('\n');
    // rfind at position 0 is a prefix test. A marker with nothing after its first line passes and
    // gives an empty list, which restore_backup refuses.
    if (bytes.rfind(kHeader, 0) != 0 || at == std::string::npos)
        throw Error(err::kTableCorrupt, "File " + cp1252(marker_path) + " is not a backup's list");
    for (++at; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line = std::string_view(bytes).substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::vector<std::string_view> parts;
        for (std::size_t p = 0;;) {
            const std::size_t tab = line.find('\t', p);
            // With the first tab at 4, the piece is 4 characters long and p moves to 5. After the
            // last tab, npos takes the rest of the line.
            parts.push_back(line.substr(p, tab == std::string_view::npos ? tab : tab - p));
            if (tab == std::string_view::npos) break;
            p = tab + 1;
        }
        // Both names are later joined into paths that get written, so a slash in either one
        // refuses the line.
        bool ok = parts.size() == 4 && !parts[0].empty() && !parts[1].empty() &&
                  parts[1].find('/') == std::string_view::npos && parts[1] != "." &&
                  parts[1] != ".." && parts[0].find('/') == std::string_view::npos;
        BackupFile f;
        if (ok) {
            f.subfolder = std::string(parts[0]);
            f.name = std::string(parts[1]);
            f.size = parse_number(parts[2], false, ok);
            f.digest = parse_number(parts[3], true, ok);
        }
        // One bad line refuses the whole list. Skipping it would leave its file unrestored, and
        // the pruning would then remove that file from the installation.
        if (!ok)
            throw Error(err::kTableCorrupt,
                        "File " + cp1252(marker_path) +
                            " has a line that is not a file: " + std::string(line));
        out.push_back(std::move(f));
    }
    return out;
}

RestoreResult restore_backup(Context& ctx, const std::string& backup_given,
                             const std::string& target) {
    RestoreResult result;
    auto refuse = [&](int status, const std::string& key, const std::string& text) {
        say(ctx, key, text, "Error", ui::Icon::Error);
        result.status = status;
        return result;
    };
    const std::string installation = absolute_folder(target);
    if (!path::is_dir(installation) || !path::find(installation, "Data"))
        return refuse(
            exit_status::kFolderRefused, "restaurar.sin_instalacion",
            cp1252("La carpeta ") + cp1252(installation) +
                cp1252(" no es una instalación (no contiene Data): no se restaura nada."));
    std::string backup = path::slashes(backup_given);
    // A relative name goes through absolute_folder first; only when that gives no folder is it
    // taken as the name of one in the installation, as with a bare BACKUP_1.
    if (!path::is_absolute(backup) && !path::is_dir(absolute_folder(backup)))
        backup = path::join(installation, backup);
    else
        backup = absolute_folder(backup);
    const std::string name = cp1252(path::file_name(backup));
    if (!path::is_dir(backup))
        return refuse(exit_status::kEndedEarly, "restaurar.no_existe",
                      cp1252("No existe la copia de respaldo ") + cp1252(backup) + ".");
    const std::string marker = path::join(backup, kBackupCompleteMarker);
    if (!path::is_file(marker))
        return refuse(exit_status::kBackupRefused, "restaurar.incompleta",
                      cp1252("La copia de respaldo ") + name +
                          cp1252(" está incompleta (no tiene el archivo ") + kBackupCompleteMarker +
                          cp1252("): no se restaura nada."));

    std::string holder;
    // The local holds the lock until the function returns, over the check as well as the copying.
    // RunnerScreen::offer_restore gives up its own lock before calling.
    auto lock = InstallationLock::take(installation, ctx.clock.now(), holder);
    if (!lock)
        return refuse(exit_status::kInstallationBusy, "restaurar.en_uso",
                      cp1252("Otro instalador está trabajando en esta instalación") +
                          (holder.empty() ? std::string() : " (" + cp1252(holder) + ")") + ".");

    // 1. Every listed file is in the backup as it was copied.
    std::vector<BackupFile> listed;
    try {
        listed = read_backup_marker(marker);
        for (const BackupFile& f : listed) {
            const std::string copy = path::join(path::join(backup, f.subfolder), f.name);
            // Cheap tests come first: && stops at a missing file, a link or another size before
            // the copy is read for its digest.
            const bool same = path::is_file(copy) && !files::is_symlink(copy) &&
                              files::size(copy) == f.size && file_digest(copy) == f.digest;
            if (!same)
                return refuse(exit_status::kBackupRefused, "restaurar.danada",
                              cp1252("La copia de respaldo ") + name +
                                  cp1252(" no coincide con su "
                                         "lista: el archivo ") +
                                  f.subfolder + "\\" + cp1252(f.name) +
                                  cp1252(" falta o cambió. No se restaura nada."));
        }
        // An empty list has nothing to fail on: going on would copy nothing, remove the run record
        // and report success.
        if (listed.empty())
            return refuse(exit_status::kBackupRefused, "restaurar.sin_lista",
                          cp1252("La copia de respaldo ") + name +
                              cp1252(" no tiene la lista de sus archivos: no se puede comprobar, "
                                     "no se restaura nada."));
    } catch (const Error& e) {
        return refuse(
            exit_status::kBackupRefused, "restaurar.danada",
            cp1252("No se pudo comprobar la copia de respaldo ") + name + ":\r\n" + error_text(e));
    }

    // 2. Nobody has the database open.
    try {
        // When the table is not there the test is skipped, so an installation that lost it can
        // still be restored.
        if (auto ejecutora = path::find(installation, "Data/ejecutora.dbf"))
            ctx.tables.open_exclusive(*ejecutora);
    } catch (const Error& e) {
        return refuse(exit_status::kDatabaseInUse, "restaurar.base_en_uso",
                      cp1252("La base de datos está en uso por otro programa; ciérrelo y vuelva a "
                             "intentar.\r\n") +
                          error_text(e));
    }

    // 3. The files back, and the folders as the backup holds them.
    try {
        // Each folder once: Data, Data, Exes gives Data, Exes. A folder with no listed file is
        // missing here, so nothing in it is removed.
        std::vector<std::string> subfolders;
        for (const BackupFile& f : listed)
            if (std::find(subfolders.begin(), subfolders.end(), f.subfolder) == subfolders.end())
                subfolders.push_back(f.subfolder);
        for (const BackupFile& f : listed) {
            const std::string folder = origin(installation, f.subfolder);
            files::make_dirs(folder);
            const std::string to = path::join(folder, f.name);
            files::remove_stale_copies(to);
            files::copy_atomic(path::join(path::join(backup, f.subfolder), f.name), to);
            ctx.ui.status(
                cp1252("Restaurando archivo : ...\\") +
                (f.subfolder == "Exes" ? cp1252(f.name) : f.subfolder + "\\" + cp1252(f.name)));
            ++result.restored;
        }
        for (const std::string& sub : subfolders) {
            const std::string folder = origin(installation, sub);
            // With a.dbf listed under Data, and a.dbf and a.cdx found there, a.cdx is removed and
            // counted.
            for (const path::Entry& e : backed_up_files(folder, sub)) {
                bool held = false;
                for (const BackupFile& f : listed)
                    held = held || (f.subfolder == sub && path::same_name(f.name, e.name));
                // The running installer may lie in the installation folder under a ZORP*.exe name;
                // it is kept even when the backup does not hold it.
                if (held || (!ctx.self_exe.empty() && e.path == ctx.self_exe)) continue;
                files::remove(e.path);
                ++result.removed;
            }
            files::sync(folder);
        }
        // 4. Checked file by file.
        for (const BackupFile& f : listed) {
            const std::string to = path::join(origin(installation, f.subfolder), f.name);
            // Reads the restored files again. A difference throws before remove_run_record, so the
            // record of an unfinished upgrade stays.
            if (files::size(to) != f.size || file_digest(to) != f.digest)
                throw Error(err::kCannotCreateFile,
                            "Cannot write file: " + cp1252(to) + " (restored copy differs)");
        }
        remove_run_record(installation);
    } catch (const Unwind&) {
        // Passed on to the caller instead of being reported as a failed restore.
        throw;
    } catch (const std::exception& e) {
        say(ctx, "restaurar.fallo",
            cp1252("La restauración no terminó; vuelva a ejecutarla para completarla.\r\n") +
                error_text(e),
            "Error", ui::Icon::Error);
        result.status = exit_status::kError;
        return result;
    }
    say(ctx, "restaurar.terminada",
        cp1252("La instalación quedó como la guarda la copia de respaldo ") + name + ": " +
            std::to_string(result.restored) + cp1252(" archivos restaurados y comprobados, ") +
            std::to_string(result.removed) + cp1252(" archivos que no estaban en ella eliminados."),
        ctx.g.gcappname.empty() ? std::string("ZORP") : ctx.g.gcappname, ui::Icon::Information);
    return result;
}

}  // namespace zorp::installer
