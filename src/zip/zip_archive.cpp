/*
 * Unpacks zip archives into a folder and builds new ones with libzip. Extraction opens a read-only
 * handle, on a whole file or on a byte range of one, and passes it to extract_from. That runs two
 * passes: plan_entry turns each entry into a destination or throws, then write_entry copies the
 * chosen entries out one by one. Building queues the files on a handle and commits them with
 * zip_close. Failures leave as Error, while ZipHandle frees the archive on the way out.
 */
#include "zip/zip_archive.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/no_follow.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorp::zip {
namespace {

// Discards instead of closing, so an exception while create_zip is still adding files drops the
// pending archive without writing it. Read-only handles have no changes to lose.
struct ZipCloser {
    void operator()(zip_t* z) const {
        if (z) zip_discard(z);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// `why` is cp1252 already (callers write cp1252("...")).
[[noreturn]] void refuse(const std::string& zip_path, const std::string& entry,
                         const std::string& why) {
    throw Error(err::kAccessDenied, cp1252("Se rechaza el archivo comprimido ") + cp1252(zip_path) +
                                        cp1252(": la entrada \"") + cp1252(entry) + "\" " + why);
}

[[noreturn]] void cannot_open(const std::string& zip_path, zip_error_t* e) {
    // Copied before zip_error_fini, which may free the text the pointer refers to.
    std::string why = zip_error_strerror(e);
    zip_error_fini(e);
    throw Error(err::kFileNotFound,
                cp1252("No se puede abrir el archivo comprimido ") + cp1252(zip_path), cp1252(why));
}

ZipHandle open_archive(const std::string& zip_path) {
    int code = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &code);
    if (!z) {
        // zip_open reports a bare code, so it is wrapped in a zip_error_t to let both openers
        // share cannot_open. That call does not return, hence the handle below is never null.
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        cannot_open(zip_path, &e);
    }
    return ZipHandle(z);
}

// The archive stored in bytes [offset, offset + length) of `file_path`.
ZipHandle open_archive_part(const std::string& file_path, std::uint64_t offset,
                            std::uint64_t length) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src =
        zip_source_file_create(file_path.c_str(), offset, static_cast<zip_int64_t>(length), &e);
    if (!src) cannot_open(file_path, &e);
    // On success the archive takes over `src` and frees it with itself. On failure the source
    // still belongs to this function and has to be freed here.
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!z) {
        zip_source_free(src);
        cannot_open(file_path, &e);
    }
    zip_error_fini(&e);
    return ZipHandle(z);
}

// What the first pass decides for one entry. Below "/out", "a/b.txt" gives target "/out/a/b.txt"
// and folder "/out/a"; "a/" gives folder "/out/a" and an empty target (if no existing name differs
// in case).
struct Planned {
    zip_uint64_t index;
    std::string target;  // "" for a folder entry (created only)
    std::string folder;  // folder to create first
};

// Where one entry goes, or a refusal. `name` is the entry's name in UTF-8.
Planned plan_entry(const std::string& zip_path, zip_t* z, zip_uint64_t i, const std::string& name,
                   const std::string& folder, bool keep_folders) {
    if (name.empty()) refuse(zip_path, name, "no tiene nombre");
    if (name.find('\0') != std::string::npos) refuse(zip_path, name, "tiene un nombre no válido");
    // Both slashes count, as does a colon in second place, so "C:x" is refused as well as "C:\x".
    if (name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':'))
        refuse(zip_path, name, "tiene una ruta absoluta");
    std::vector<std::string> parts = path::components(name);
    // Compares whole components, so "a..b" passes. It runs before the folders are dropped below,
    // so "../a.txt" refuses the archive even when `keep_folders` is false.
    for (const std::string& p : parts)
        if (p == "..") refuse(zip_path, name, cp1252("sale de la carpeta de extracción (\"..\")"));
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode: 0xA1FF0000
    // shifted by 16 is 0xA1FF, octal 120777, a symbolic link. For other systems those bits are not
    // read as a mode.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && S_ISLNK((attributes >> 16) & 0xFFFF))
        refuse(zip_path, name, cp1252("es un enlace simbólico"));

    const bool is_folder = name.back() == '/' || name.back() == '\\';
    Planned plan{i, {}, folder};
    // Flat extraction keeps the last component: "sub/a.txt" becomes "a.txt". "x/a.txt" and
    // "y/a.txt" then share one target, where the later entry replaces the earlier and the path is
    // returned twice.
    if (!keep_folders) {
        if (is_folder || parts.empty()) return plan;
        parts = {parts.back()};
    }
    if (parts.empty()) return plan;
    // Walk the components below `folder`, found without case; none may be a symbolic link.
    std::string at = folder;
    // Tested after each component and not just at the end, because a link in the middle of the
    // path would already lead the rest of it elsewhere.
    for (std::size_t k = 0; k < parts.size(); ++k) {
        at = path::join(at, parts[k]);
        if (!path::is_within(folder, at))
            refuse(zip_path, name, cp1252("sale de la carpeta de extracción"));
        if (files::is_symlink(at))
            refuse(zip_path, name, cp1252("pasa por un enlace simbólico de la carpeta"));
    }
    if (is_folder) {
        plan.folder = at;
    } else {
        // The parent is planned too, since an archive may hold "a/b.txt" without an entry for
        // "a/".
        plan.target = at;
        plan.folder = path::parent(at);
    }
    return plan;
}

// Needs a non-empty target whose folder exists; extract_from sees to both. Each way out closes the
// entry and the descriptor, and a failure once the temporary file is open also removes that file.
void write_entry(const std::string& zip_path, zip_t* z, const Planned& p, const std::string& name) {
    zip_file_t* f = zip_fopen_index(z, p.index, 0);
    if (!f)
        throw Error(err::kFileNotFound,
                    cp1252("No se puede leer la entrada \"") + cp1252(name) + cp1252("\" de ") +
                        cp1252(zip_path),
                    cp1252(zip_strerror(z)));
    // Written under a hidden temporary name and renamed when whole: a member cut short (a
    // full disk, a read error) leaves the earlier file or nothing, never a part that would
    // pass for the member.
    const std::string partial = path::concat(
        path::parent(p.target), "." + path::file_name(p.target) + "." + unique_name() + ".tmp");
    // O_EXCL makes the open fail if the name is taken, even by a link, so nothing existing is
    // written through. The mode is 0644 less the umask; the permissions stored in the entry are
    // not applied.
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Taken before zip_fclose, which may change errno.
        std::string why = std::strerror(errno);
        zip_fclose(f);
        throw Error(err::kCannotCreateFile, "No se puede crear el archivo " + cp1252(p.target),
                    cp1252(why));
    }
    char buffer[65536];
    bool ok = true;
    std::string why;
    for (;;) {
        zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            // Copied while `f` is open, because the text belongs to it.
            why = zip_file_strerror(f);
            break;
        }
        if (n == 0) break;
        // write_all returns 0 or an errno value, so the reason comes from its result and not from
        // errno.
        if (int failed = files::write_all(fd, buffer, static_cast<std::size_t>(n)); failed != 0) {
            ok = false;
            why = std::strerror(failed);
            break;
        }
    }
    zip_fclose(f);
    // close stands first in the condition so that it runs after a failed copy too; testing `ok`
    // second keeps the first reason. A file system may report a failed write only at close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    // The temporary file lies in the target's own folder, so the rename stays on one file system
    // and replaces an existing file in a single step.
    if (ok && ::rename(partial.c_str(), p.target.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(partial.c_str());
        throw Error(err::kCannotCreateFile,
                    "No se puede extraer " + cp1252(name) + " de " + cp1252(zip_path) + " en " +
                        cp1252(p.target),
                    cp1252(why));
    }
}

// Every entry is planned (and an escaping one refuses the archive) before anything is written;
// only the entries `wanted` accepts are then extracted.
std::vector<std::string> extract_from(const std::string& zip_path, const ZipHandle& z,
                                      const std::string& folder, bool keep_folders,
                                      const std::function<bool(const std::string&)>& wanted) {
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    std::vector<Planned> plans;
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        // Without the raw flag libzip returns the name converted to UTF-8, guessing the encoding
        // it was stored in.
        const char* n = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!n)
            throw Error(err::kTableCorrupt,
                        cp1252("Archivo comprimido dañado: ") + cp1252(zip_path),
                        cp1252(zip_strerror(z.get())));
        // Grows in step with `plans`, so names[k] belongs to plans[k] in the second pass.
        names.emplace_back(n);
        plans.push_back(plan_entry(zip_path, z.get(), static_cast<zip_uint64_t>(i), names.back(),
                                   folder, keep_folders));
    }
    std::vector<std::string> written;
    for (std::size_t k = 0; k < plans.size(); ++k) {
        const Planned& p = plans[k];
        // An empty `wanted` accepts everything, which is how extract_zip calls this. The filter
        // sees the full stored name, such as "sub/a.txt".
        if (wanted && !wanted(names[k])) continue;
        if (!p.folder.empty()) {
            // A folder created by an earlier entry of this archive may not be a link either.
            if (files::is_symlink(p.folder))
                refuse(zip_path, names[k], cp1252("pasa por un enlace simbólico de la carpeta"));
            files::make_dirs(p.folder);
        }
        if (p.target.empty()) continue;
        if (files::is_symlink(p.target))
            refuse(zip_path, names[k], cp1252("reemplazaría un enlace simbólico"));
        // A throw from here ends the run but leaves the files of earlier entries in place.
        write_entry(zip_path, z.get(), p, names[k]);
        written.push_back(p.target);
    }
    return written;
}

}  // namespace

std::vector<std::string> extract_zip(const std::string& zip_path, const std::string& folder,
                                     bool keep_folders) {
    return extract_from(zip_path, open_archive(zip_path), folder, keep_folders, {});
}

std::vector<std::string> extract_zip_part(const std::string& file_path, std::uint64_t offset,
                                          std::uint64_t length, const std::string& folder,
                                          const std::function<bool(const std::string&)>& wanted) {
    return extract_from(file_path, open_archive_part(file_path, offset, length), folder, true,
                        wanted);
}

void create_zip(const std::string& file, const std::string& zip_path) {
    // The vector type must be spelled out: a bare {file} would match the string overload better
    // and call this function again without end.
    create_zip(std::vector<std::string>{file}, zip_path);
}

void create_zip(const std::vector<std::string>& files, const std::string& zip_path) {
    int code = 0;
    zip_t* raw = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!raw)
        throw Error(err::kCannotCreateFile,
                    cp1252("No se puede crear el archivo comprimido ") + cp1252(zip_path));
    ZipHandle z(raw);
    for (const std::string& file : files) {
        // Start 0 and length -1 mean the whole file. The data is read at zip_close, so the files
        // must stay in place until then.
        zip_source_t* src = zip_source_file(z.get(), file.c_str(), 0, -1);
        if (!src ||
            zip_file_add(z.get(), path::file_name(file).c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes over the source only when it succeeds. Without the overwrite flag
            // it fails on a name already present, as with "a/x.txt" and "b/x.txt".
            if (src) zip_source_free(src);
            throw Error(err::kCannotCreateFile,
                        "No se puede agregar " + cp1252(file) + " a " + cp1252(zip_path),
                        cp1252(zip_strerror(z.get())));
        }
    }
    if (zip_close(z.get()) != 0)
        throw Error(err::kCannotCreateFile,
                    cp1252("No se puede escribir el archivo comprimido ") + cp1252(zip_path),
                    cp1252(zip_strerror(z.get())));
    // A successful zip_close has freed the archive, so the handle must let go or its deleter would
    // discard freed memory. After a failed close the archive still exists and the handle frees it.
    z.release();
}

}  // namespace zorp::zip
