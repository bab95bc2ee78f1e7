// Free disk space (see disk.h).
#include "platform/disk.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>

namespace zorp {

namespace {

// statvfs of the file system holding `folder` (or its nearest existing ancestor).
struct statvfs file_system_of(const std::string& folder) {
    std::string cur = folder.empty() ? "." : path::slashes(folder);
    for (;;) {
        struct statvfs vfs;
        if (::statvfs(cur.c_str(), &vfs) == 0) return vfs;
        // Saved at once, because the string work below may overwrite errno before strerror reads
        // it.
        const int e = errno;
        if (e != ENOENT && e != ENOTDIR)
            throw Error(err::kAccessDenied,
                        "Cannot read the free space of: " + text::cp1252(folder), std::strerror(e));
        std::string up = path::parent(cur);
        // Gives the climb an end: a relative "x/y" is tried as "x/y", "x" and then ".", an
        // absolute path ends at "/".
        if (up.empty()) up = path::is_absolute(cur) ? "/" : ".";
        if (up == cur)
            throw Error(err::kFileNotFound, "Folder does not exist: " + text::cp1252(folder),
                        std::strerror(e));
        cur = up;
    }
}

}  // namespace

std::uint64_t free_space(const std::string& folder) {
    const struct statvfs vfs = file_system_of(folder);
    // f_bavail counts units of f_frsize; widening it first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::uint64_t block_size(const std::string& folder) {
    const struct statvfs vfs = file_system_of(folder);
    // Falls back to 1 so that a caller rounding sizes up to a multiple does not divide by zero.
    return vfs.f_frsize > 0 ? vfs.f_frsize : 1;
}

void FixedDisk::set(const std::string& folder, std::uint64_t bytes) {
    // The closing slash makes matches stop at folder borders: "/a/" is no prefix of "/ab/".
    by_folder_[path::with_trailing_slash(folder)] = bytes;
}

std::uint64_t FixedDisk::free_bytes(const std::string& folder) {
    const std::string f = path::with_trailing_slash(folder);
    std::size_t best = 0;
    std::uint64_t value = default_;
    for (const auto& [prefix, bytes] : by_folder_) {
        // Two different matching prefixes cannot have equal length, so map order does not matter:
        // with "/a/" and "/a/b/" set, "/a/b/c" takes the figure of "/a/b/".
        if (f.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
            best = prefix.size();
            value = bytes;
        }
    }
    return value;
}

}  // namespace zorp
