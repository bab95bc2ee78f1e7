// copia_respaldo: the backup of the destination screen (see destination.h).
#include "installer/destination.h"

#include "installer/restore.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/no_follow.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace zorp::installer {
namespace {

// Compares device and inode, so two spellings of a path, a symbolic link or a hard link to one
// file all count as the same. A path that is empty or cannot be read counts as different, which
// means the file gets copied.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// M: S in megabytes, rounded to two decimals, raised to the next whole number.
long long megabytes_needed(std::uint64_t s) {
    // Rounding to two decimals comes before raising, so a tiny excess adds no megabyte: 5243880
    // bytes are 5.00095 MB, rounded 5.00, result 5. With 1500000 bytes it is 1.4305, then 1.43,
    // result 2.
    double mb = static_cast<double>(s) / 1024.0 / 1024.0;
    double rounded = std::round(mb * 100.0) / 100.0;
    return static_cast<long long>(std::ceil(rounded));
}

std::uint64_t round_up(std::uint64_t size, std::uint64_t block) {
    // A block size of 0 or 1 leaves the size as it is and keeps the division below from dividing
    // by zero. With blocks of 4096, 4097 bytes count as 8192 and an empty file as 0.
    if (block <= 1) return size;
    return (size + block - 1) / block * block;
}

}  // namespace

// S: what calcula_espacio_dir + calcula_espacio_exe sum, each file rounded up to whole blocks
// of the file system that receives the backup (a file takes whole blocks there).
std::uint64_t backup_space_required(const std::string& installation, std::uint64_t block) {
    std::uint64_t total = 0;
    auto add = [&](const std::string& folder, std::string_view mask) {
        // A folder that does not exist adds nothing and is no error.
        if (!path::is_dir(folder)) return;
        for (const path::Entry& e : path::files_in(folder, mask)) total += round_up(e.size, block);
    };
    for (const char* sub : {"bitmaps", "data", "dll", "reports", "sys"})
        if (auto f = path::find(installation, sub)) add(*f, "*");
    // This mask is wider than the ZORP*.exe that backup_sources copies, so other programs in the
    // folder raise the space asked for without being backed up.
    add(installation, "*.exe");
    return total;
}

namespace {

// Resolves links and relative parts to an absolute path. Failure, as with a link to nowhere, gives
// an empty string, which callers must test for.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Recognises the cause by its text, so it works only for errors whose details are exactly the
// system's message, in the same locale. A used-up quota (EDQUOT) counts as a full disk.
bool disk_full(const Error& e) {
    return e.details() == std::strerror(ENOSPC) || e.details() == std::strerror(EDQUOT);
}

}  // namespace

// 29 February 2024, 13:05 gives BACKUP_20240229_1305. There are no seconds, so two backups within
// one minute get the same name, and copia_respaldo removes the earlier folder.
std::string backup_folder_name(const LocalDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "BACKUP_%04d%02d%02d_%02d%02d", t.date.year, t.date.month,
                  t.date.day, t.hour, t.minute);
    return buf;
}

// Gives six entries in a fixed order, Exes first, even for subfolders that do not exist; those
// have no files. Within an entry, files[i] is the full path and names[i] the bare name of the same
// file, so both lists must grow together.
std::vector<BackupSource> backup_sources(const std::string& installation) {
    std::vector<BackupSource> out;
    const std::string root = real_path(installation);
    auto add = [&](std::string subfolder, const std::string& folder, std::string_view mask) {
        BackupSource s{std::move(subfolder), {}, {}, {}};
        if (files::is_symlink(folder)) {
            // A linked folder is backed up when it leads to a folder inside the installation;
            // anywhere else the backup could not hold it, and the caller says so.
            const std::string target = real_path(folder);
            if (target.empty() || root.empty() || !path::is_dir(target) ||
                !path::is_within(root, target)) {
                // A non-empty link_outside is the caller's sign to refuse. When the link cannot be
                // resolved, the path of the link itself stands in, so that the sign is still
                // given.
                s.link_outside = target.empty() ? folder : target;
                out.push_back(std::move(s));
                return;
            }
        }
        if (path::is_dir(folder))
            for (const path::Entry& e : path::files_in(folder, mask)) {
                s.files.push_back(e.path);
                s.names.push_back(e.name);
            }
        out.push_back(std::move(s));
    };
    add("Exes", installation, "ZORP*.exe");
    for (const char* sub : {"Bitmaps", "Data", "Dll", "Reports", "Sys"}) {
        auto found = path::find(installation, sub);
        // The spelling in this list becomes the folder name in the backup, whatever find()
        // returned as the folder on disk.
        add(sub, found ? *found : path::join(installation, sub), "*");
    }
    return out;
}

// Returns true when the backup is complete or was not wanted. Each false return has first set
// stop_status_ and made inputs usable again, so the user can correct the matter and try once more.
// Links, the missing folder and free space are settled before anything is deleted or written.
bool DestinationScreen::copia_respaldo() {
    if (!backup_checked) return true;
    InstallerState& g = ctx_.g;
    // This runs outside the try block below, so an Error thrown here goes to the caller and not
    // through the respaldo.fallo message.
    ctx_.tables.open_exclusive(path::join(g.gcruta, "Data/ejecutora.dbf"));
    status.set_status("Iniciando Copia de Respaldo...");
    status.set_progress(0, "0 %");
    // Listed once and used for the link test, the file count and the copying, so the progress
    // total matches the files the loop visits.
    const std::vector<BackupSource> sources = backup_sources(g.gcruta);
    for (const BackupSource& src : sources) {
        if (src.link_outside.empty()) continue;
        say(ctx_, "respaldo.enlace_externo",
            cp1252("La carpeta ") + src.subfolder +
                cp1252(" de la instalación es un enlace simbólico a ") + cp1252(src.link_outside) +
                cp1252(", fuera de la carpeta de instalación: la copia de respaldo no la "
                       "incluiría.\r\nCopie esa carpeta por su cuenta y desmarque \"Generar Copia "
                       "de Respaldo\", o reemplace el enlace por la carpeta."),
            "Advertencia", ui::Icon::Warning);
        enable_inputs();
        status.set_status("");
        stop_status_ = exit_status::kEndedEarly;
        return false;
    }
    if (!path::is_dir(g.gcruta_backup)) {
        // Only the consent is asked for here; the folder itself is made later by make_dirs, after
        // the space test.
        const ui::Answer a =
            say(ctx_, "respaldo.crear_carpeta",
                cp1252("La carpeta de destino de la copia de respaldo no existe:\r\n") +
                    cp1252(g.gcruta_backup) + cp1252("\r\n¿Desea crearla?"),
                "Advertencia", ui::Icon::Question, ui::Buttons::OkCancel);
        if (a != ui::Answer::Ok) {
            enable_inputs();
            status.set_status("");
            stop_status_ = exit_status::kCancelled;
            return false;
        }
    }
    const std::uint64_t s = backup_space_required(g.gcruta, ctx_.disk.block_bytes(g.gcruta_backup));
    // For the message only; the decision below compares exact bytes.
    const long long m = megabytes_needed(s);
    g.lcdir_backup = backup_folder_name(ctx_.clock.now());
    long total = 0;
    for (const BackupSource& src : sources) total += static_cast<long>(src.files.size());

    const std::string backup_root = path::join(g.gcruta_backup, utf8(g.lcdir_backup));
    // Free space must exceed the need: an equal amount is refused. An existing folder of the same
    // name is removed only after this test, so the space it would release is not counted.
    if (ctx_.disk.free_bytes(g.gcruta_backup) > s) {
        if (path::exists(backup_root) || files::is_symlink(backup_root)) {
            say(ctx_, "respaldo.carpeta_existente",
                cp1252("Se eliminará la carpeta ") + g.lcdir_backup + " ya existente",
                "Advertencia", ui::Icon::Warning);
            // A link is removed itself: what it points to is not ours.
            if (files::is_symlink(backup_root))
                files::unlink_symlink(backup_root);
            else
                files::deltree(backup_root).throw_if_failed();
        }
    } else {
        say(ctx_, "respaldo.sin_espacio", "No hay espacio suficiente en disco.", "Advertencia",
            ui::Icon::Warning);
        set_backup_enabled(true);
        backup_check.enabled = true;
        browse_install.enabled = true;
        quit.enabled = true;
        status.set_status("Verifique su espacio libre en disco. Usted requiere al menos " +
                              std::to_string(m) + " MB",
                          Colour::Red);
        stop_status_ = exit_status::kNoSpace;
        return false;
    }

    long copied = 0;
    std::vector<BackupFile> held;  // what the marker lists
    try {
        for (const BackupSource& src : sources) {
            const std::string target = path::join(backup_root, src.subfolder);
            // Made even when the source has no files, so the backup holds all six subfolders.
            files::make_dirs(target);
            for (std::size_t i = 0; i < src.files.size(); ++i) {
                const std::string& name = src.names[i];
                status.set_status(
                    cp1252("Respaldando archivo : ...\\") +
                    (src.subfolder == "Exes" ? cp1252(name) : src.subfolder + "\\" + cp1252(name)));
                // The running installer may lie in the installation folder; it is neither copied
                // nor listed in the marker. It is still counted below, so the progress reaches its
                // total.
                if (!same_file(src.files[i], ctx_.self_exe)) {
                    const std::string to = path::concat(target, name);
                    files::copy(src.files[i], to);
                    // Flushed before its size and digest are taken, and long before the marker
                    // vouches for it.
                    files::sync(to);
                    // The copy as it lies in the backup, for a restore to check.
                    held.push_back({src.subfolder, name, files::size(to), file_digest(to)});
                }
                ++copied;
                // `total` is at least 1 here, because this loop body runs only when some source
                // has a file.
                const int p = percent(copied, total);
                status.set_progress(p, text::right_aligned(p, 10) + "%");
            }
            // Syncing the folder puts the names of the new files on disk; syncing a file does not
            // ensure that on Linux.
            files::sync(target);
        }
        // Only a backup whose every file is on the disk is marked complete; the unpacking
        // starts overwriting the installation after this.
        files::write_atomic(path::concat(backup_root, kBackupCompleteMarker),
                            backup_marker_text(held));
        files::sync(g.gcruta_backup);
    } catch (const Error& e) {
        // The failure of this clean-up is not thrown, as it would hide the error being reported.
        // It only chooses the closing sentence: the partial copy was removed, or it remains
        // without its marker.
        const bool removed = static_cast<bool>(files::deltree(backup_root));
        const std::string fate = removed ? cp1252("La copia de respaldo incompleta ") +
                                               g.lcdir_backup + cp1252(" fue eliminada.")
                                         : cp1252("La copia de respaldo ") + g.lcdir_backup +
                                               cp1252(" quedó incompleta (no tiene el archivo ") +
                                               kBackupCompleteMarker + ").";
        say(ctx_, "respaldo.fallo",
            cp1252("No se pudo terminar la copia de respaldo.\r\n") + error_text(e) + "\r\n" + fate,
            "Error", ui::Icon::Error);
        enable_after_error();
        status.set_progress(0, "0 %");
        // The free-space test can pass and the disk still fill up during the copy, so that case
        // gets the same exit status as the early refusal.
        stop_status_ = disk_full(e) ? exit_status::kNoSpace : exit_status::kError;
        return false;
    }
    return true;
}

}  // namespace zorp::installer
