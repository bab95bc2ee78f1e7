// File operations, deltree and the installer's space sums (see files.h).
#include "platform/files.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorp::files {
namespace {

// Turns an errno into the Error number callers test for. Missing paths give 1 and refused access
// gives 1705; everything else keeps `fallback`, so a full disk (ENOSPC) is reported as 1102. For
// the first two, the message is replaced by a fixed wording and `what` is dropped; the system's
// own text travels in the details.
[[noreturn]] void fail(int err_no, const std::string& what, const std::string& path,
                       int fallback = err::kCannotCreateFile) {
    int number = fallback;
    if (err_no == ENOENT || err_no == ENOTDIR) number = err::kFileNotFound;
    if (err_no == EACCES || err_no == EPERM || err_no == EROFS) number = err::kAccessDenied;
    // Messages are data text (cp1252); OS paths are UTF-8.
    const std::string name = text::cp1252(path);
    std::string msg = what + ": " + name;
    if (number == err::kFileNotFound) msg = "File does not exist: " + name;
    if (number == err::kAccessDenied) msg = "File access is denied: " + name;
    throw Error(number, msg, std::strerror(err_no));
}

// Owns one descriptor, with -1 meaning none, and closes it on every way out, exceptions included.
// The destructor cannot report a failed close, so the writing functions release() the descriptor
// and close it themselves.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// write() may accept only part of the bytes: if it takes 5 of 8, the loop goes on with the
// remaining 3. A call interrupted by a signal before writing anything is simply repeated.
void write_all(int fd, std::string_view bytes, const std::string& path) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Cannot write file", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int open_for_write(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) {
        // A read-only file is replaced whatever its read-only bit.
        struct stat st;
        // lstat keeps symbolic links out of this branch, as chmod would change the link's target.
        // A file of mode 0444 becomes 0644 and is opened again; if chmod is refused, the second
        // open fails and is reported below.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
            fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
        }
    }
    if (fd < 0) fail(errno, "Cannot create file", path);
    return fd;
}

// A rename survives a power loss only once the folder's own entry list is on disk. This is best
// effort: the file is already in place, so a failure here is not reported.
void sync_parent(const std::string& path) {
    std::string dir = path::parent(path);
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes the tree at `dir` (a real folder, not a link); fills `r` on the first failure.
bool remove_tree(const std::string& dir, DeltreeResult& r) {
    struct stat st;
    // Listing a folder and unlinking its entries need the owner's read, write and search bits, so
    // a folder of mode 0500 is raised to 0700 first.
    if (::lstat(dir.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU);
    // The names are gathered before anything is deleted, because readdir need not give a
    // consistent listing while entries disappear. It also means the folder is closed before the
    // recursion, so deep trees do not hold one descriptor per level.
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        r = {false, dir, std::strerror(errno)};
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& name : names) {
        const std::string p = path::concat(dir, name);
        struct stat est;
        if (::lstat(p.c_str(), &est) != 0) continue;  // vanished meanwhile
        // est comes from lstat, so a link to a folder is not a folder here: the link is unlinked
        // and its target stays untouched.
        if (S_ISDIR(est.st_mode)) {
            // The inner call has already filled `r` with the deepest failing path; it is passed up
            // unchanged. Whatever was deleted before the failure stays deleted.
            if (!remove_tree(p, r)) return false;
        } else if (::unlink(p.c_str()) != 0) {
            r = {false, p, std::strerror(errno)};
            return false;
        }
    }
    if (::rmdir(dir.c_str()) != 0) {
        r = {false, dir, std::strerror(errno)};
        return false;
    }
    return true;
}

std::uint64_t sum_sizes(const std::string& folder, std::string_view mask) {
    std::uint64_t total = 0;
    for (const auto& e : path::files_in(folder, mask)) total += e.size;
    return total;
}

}  // namespace

std::string read(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, "Cannot open file", path);
    std::string out;
    struct stat st;
    // The size only serves to reserve memory. The loop below reads until end of file, so a file
    // that grows meanwhile, or reports size 0, is still read through.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Cannot read file", path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Truncates the target on opening, so a failure halfway leaves a partial file; write_atomic keeps
// the old contents until the new ones are complete.
void write(const std::string& path, std::string_view bytes) {
    Fd fd(open_for_write(path, O_CREAT | O_TRUNC));
    write_all(fd.get(), bytes, path);
    // Some file systems report a failed write only at close. release() comes first so that the
    // destructor does not close the same descriptor again.
    if (::close(fd.release()) != 0) fail(errno, "Cannot write file", path);
}

void write(const std::string& path,
           const std::function<void(const std::function<void(std::string_view)>& sink)>& produce) {
    Fd fd(open_for_write(path, O_CREAT | O_TRUNC));
    // The sink refers to the local `fd` and may be called only while `produce` runs. If `produce`
    // throws, the pieces already written stay in the file.
    produce([&](std::string_view piece) { write_all(fd.get(), piece, path); });
    if (::close(fd.release()) != 0) fail(errno, "Cannot write file", path);
}

void append(const std::string& path, std::string_view bytes) {
    // With O_APPEND the system moves to the end of file before each write, so existing text is not
    // overwritten even when another process appends too.
    Fd fd(open_for_write(path, O_CREAT | O_APPEND));
    write_all(fd.get(), bytes, path);
    if (::close(fd.release()) != 0) fail(errno, "Cannot write file", path);
}

void write_atomic(const std::string& path, std::string_view bytes) {
    // The temporary file lies beside the target, because rename() replaces a file in one step only
    // within one file system.
    const std::string tmp = path + "." + unique_name() + ".tmp";
    {
        Fd fd(::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        // Nothing is unlinked here: with O_EXCL the open fails if the name exists, and that file
        // is not ours to delete.
        if (fd.get() < 0) fail(errno, "Cannot create file", tmp);
        try {
            write_all(fd.get(), bytes, tmp);
            // The data must reach the disk before the rename; otherwise a crash could leave the
            // new name pointing at incomplete contents.
            if (::fsync(fd.get()) != 0) fail(errno, "Cannot write file", tmp);
            struct stat st;
            // The rename puts a new file in the old one's place, so the old permission bits are
            // carried over. With no old file, the mode stays 0666 less the umask.
            if (::stat(path.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
        if (::close(fd.release()) != 0) {
            // Kept because the unlink that follows may change errno.
            const int e = errno;
            ::unlink(tmp.c_str());
            fail(e, "Cannot write file", tmp);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        fail(e, "Cannot replace file", path);
    }
    sync_parent(path);
}

namespace {

// Copies the open file `in` (stat `sst`) into `out`, then gives it the source's permission
// bits and modification time.
void copy_contents(int in, const struct stat& sst, int out, const std::string& from,
                   const std::string& to) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Cannot read file", from);
        }
        if (n == 0) break;
        write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), to);
    }
    ::fchmod(out, sst.st_mode & 07777);
    // Set after the last write, since writing would move the modification time to now.
    const timespec times[2] = {sst.st_atim, sst.st_mtim};
    ::futimens(out, times);
}

// Opens `from` for a copy to `to`; false when both name the same file.
bool open_source(const std::string& from, const std::string& to, Fd& in, struct stat& sst) {
    in.reset(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(errno, "Cannot open file", from);
    if (::fstat(in.get(), &sst) != 0) fail(errno, "Cannot open file", from);
    if (S_ISDIR(sst.st_mode))
        throw Error(err::kAccessDenied, "Cannot copy a folder: " + text::cp1252(from));
    struct stat dst;
    // Device and inode together identify a file, so links and other spellings of one path are
    // recognised. The test must precede opening the target: O_TRUNC would empty the source before
    // it was read. A target that cannot be found counts as different.
    return !(::stat(to.c_str(), &dst) == 0 && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino);
}

}  // namespace

void copy(const std::string& from, const std::string& to) {
    Fd in(-1);
    struct stat sst;
    if (!open_source(from, to, in, sst)) return;  // the same file
    Fd out(open_for_write(to, O_CREAT | O_TRUNC));
    copy_contents(in.get(), sst, out.get(), from, to);
    if (::close(out.release()) != 0) fail(errno, "Cannot write file", to);
}

void copy_atomic(const std::string& from, const std::string& to) {
    Fd in(-1);
    struct stat sst;
    if (!open_source(from, to, in, sst)) return;
    // For "/d/app.exe" this gives "/d/.app.exe.", the unique part and ".tmp".
    // remove_stale_copies() recognises leftovers by this exact shape, so change both together.
    const std::string tmp =
        path::concat(path::parent(to), "." + path::file_name(to) + "." + unique_name() + ".tmp");
    {
        Fd out(::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (out.get() < 0) fail(errno, "Cannot create file", tmp);
        try {
            // The times and mode are set on the temporary file, so the target appears under its
            // name with contents and attributes complete.
            copy_contents(in.get(), sst, out.get(), from, tmp);
            if (::fsync(out.get()) != 0) fail(errno, "Cannot write file", tmp);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
        if (::close(out.release()) != 0) {
            const int e = errno;
            ::unlink(tmp.c_str());
            fail(e, "Cannot write file", tmp);
        }
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        fail(e, "Cannot replace file", to);
    }
    sync_parent(to);
}

// Deletes temporary files that an interrupted copy_atomic() to `to` left behind. It cannot tell
// them from those of a copy still running, so it must not run beside one for the same target.
int remove_stale_copies(const std::string& to) {
    const std::string lead = "." + path::file_name(to) + ".";
    static const std::size_t unique = unique_name().size();
    // The 4 is ".tmp". For "app.exe" the lead has 9 characters, so a 10-character unique part
    // would give 23. Checking the length keeps out the leftovers of "app.exe.bak", which start
    // with the same lead but are 4 longer. This relies on unique_name() giving names of constant
    // length.
    const std::size_t length = lead.size() + unique + 4;
    int removed = 0;
    for (const path::Entry& e : path::list(path::parent(to), {.kind = path::Kind::Files})) {
        if (e.name.size() != length || !text::starts_with_ci(e.name, lead) ||
            !text::ends_with_ci(e.name, ".tmp"))
            continue;
        if (::unlink(e.path.c_str()) == 0) ++removed;
    }
    return removed;
}

void sync(const std::string& path) {
    // fsync works on a descriptor opened for reading, so read-only files can be synced too.
    // O_NOFOLLOW makes a symbolic link an error.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) fail(errno, "Cannot open file", path);
    if (::fsync(fd.get()) != 0) fail(errno, "Cannot write file", path);
}

void rename(const std::string& from, const std::string& to) {
    struct stat sst, dst;
    if (::lstat(from.c_str(), &sst) != 0) fail(errno, "Cannot rename file", from);
    if (::lstat(to.c_str(), &dst) == 0) {
        // Must come before the removal below, which would otherwise delete the very file being
        // renamed.
        if (dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino) {
            // Same file under another spelling (only the case differs): a plain rename.
            if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "Cannot rename file", from);
            return;
        }
        if (S_ISDIR(dst.st_mode))
            throw Error(err::kAccessDenied, "Cannot rename over a folder: " + text::cp1252(to));
        remove(to);
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    // EXDEV means the target is on another file system, where a rename is impossible. The source
    // is removed only after the copy has succeeded, so a failed copy leaves it in place.
    if (errno != EXDEV) fail(errno, "Cannot rename file", from);
    copy(from, to);
    remove(from);
}

bool remove(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    // A file already gone is no error; the result tells callers whether this call deleted it.
    if (errno == ENOENT) return false;
    // Systems differ in the errno for unlinking a folder: Linux gives EISDIR, POSIX names EPERM.
    // As EPERM can also be a real refusal, lstat decides which message applies.
    if (errno == EISDIR || errno == EPERM) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw Error(err::kAccessDenied,
                        "Cannot delete a folder as a file: " + text::cp1252(path));
    }
    fail(errno, "Cannot delete file", path);
}

int remove_matching(const std::string& folder, std::string_view mask) {
    path::ListOptions o;
    o.mask = std::string(mask);
    o.kind = path::Kind::All;
    int count = 0;
    for (const auto& e : path::list(folder, o)) {
        if (e.is_dir) continue;
        // A file that vanished after the listing is not counted. A failed delete throws, leaving
        // the remaining matches in place.
        if (remove(e.path)) ++count;
    }
    return count;
}

void make_dirs(const std::string& folder) {
    const auto comps = path::components(folder);
    std::string cur = path::is_absolute(folder) ? "/" : "";
    for (const auto& c : comps) {
        cur = cur.empty() ? c : path::concat(cur, c);
        // Creating first and checking afterwards tolerates another process making the same folder
        // meanwhile. "a/b/c" tries "a", "a/b" and "a/b/c" in turn.
        if (::mkdir(cur.c_str(), 0777) == 0) continue;
        const int e = errno;
        struct stat st;
        // stat follows links, so a link to a folder is accepted as one.
        if (e == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (e == EEXIST)
            throw Error(err::kCannotCreateFile, "Cannot create folder: " + text::cp1252(cur),
                        "a file of that name exists");
        fail(e, "Cannot create folder", cur);
    }
}

std::uint64_t size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail(errno, "Cannot read file", path);
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_read_only(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail(errno, "Cannot read file", path);
    // Only the owner's write bit counts, the same bit open_for_write() tests and sets.
    return (st.st_mode & S_IWUSR) == 0;
}

void set_read_only(const std::string& path, bool read_only) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail(errno, "Cannot change file", path);
    mode_t m = st.st_mode & 07777;
    // Not a round trip: 0664 becomes 0444 when set, and 0644 when cleared, because only the owner
    // gets writing back.
    m = read_only ? (m & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
    if (::chmod(path.c_str(), m) != 0) fail(errno, "Cannot change file", path);
}

void set_executable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail(errno, "Cannot change file", path);
    mode_t m = st.st_mode & 07777;
    // Whoever may read may also execute: 0640 becomes 0750, and others still get nothing.
    if (m & S_IRUSR) m |= S_IXUSR;
    if (m & S_IRGRP) m |= S_IXGRP;
    if (m & S_IROTH) m |= S_IXOTH;
    if (::chmod(path.c_str(), m) != 0) fail(errno, "Cannot change file", path);
}

void DeltreeResult::throw_if_failed() const {
    if (removed) return;
    // The number is 1705 whatever the cause; the system's reason is in the details.
    throw Error(err::kAccessDenied, "Cannot remove: " + text::cp1252(failed_path), reason);
}

DeltreeResult deltree(const std::string& folder_in) {
    DeltreeResult r;
    const std::string folder = path::resolve(folder_in);
    struct stat st;
    // `r` is written only on failure, so a missing folder gives the same result as a completed
    // removal.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return r;  // nothing to do
    remove_tree(folder, r);
    return r;
}

std::uint64_t calcula_espacio_dir(const std::string& folder) {
    std::uint64_t total = 0;
    // Only these five subfolders count, and one that is absent adds nothing. Sizes are plain file
    // bytes, not rounded up to disk blocks.
    for (const char* sub : {"bitmaps", "data", "dll", "reports", "sys"}) {
        const std::string d = path::join(folder, sub);
        if (path::is_dir(d)) total += sum_sizes(d, "*");
    }
    return total;
}

std::uint64_t calcula_espacio_exe(const std::string& folder) {
    return sum_sizes(folder, "*.exe");
}

}  // namespace zorp::files
