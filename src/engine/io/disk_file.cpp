// Disk files: pread/pwrite on one descriptor, open-file-description byte-range locks.
#include "engine/io/fault.h"
#include "engine/io/file.h"
#include "platform/error.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorp::engine::io {
namespace {

// Implements File over a POSIX descriptor, plus the path operations that create, rename and delete
// files and sync a folder. open_disk_file and create_disk_file obtain the descriptor and hand it
// to a DiskFile, which closes it when destroyed. Writes, truncations, syncs, renames and deletions
// ask injected() before the system call, and changes are passed to note() only after they succeed,
// so a recording holds what really happened. System failures surface as Error with the text of
// errno, so errno must survive until the message is built.
std::string os_reason() {
    return std::strerror(errno);
}

// Whether an injected fault fails this operation (errno set as the real call would).
bool injected(fault::Op op) {
    // Asking also counts the call, so each attempt must ask exactly once. Callers put this before
    // the real call in an || or ?:, so an injected failure leaves the disk untouched.
    if (const int e = fault::inject(op)) {
        errno = e;
        return true;
    }
    return false;
}

void note(fault::Change::Kind kind, const std::string& path, std::uint64_t offset = 0,
          const void* bytes = nullptr, std::size_t n = 0, const std::string& to = {}) {
    // Leaves before copying path and bytes, so a write costs almost nothing extra while recording
    // is off.
    if (!fault::recording()) return;
    fault::Change c;
    c.kind = kind;
    c.path = path;
    c.to = to;
    c.offset = offset;
    if (bytes) c.bytes.assign(static_cast<const char*>(bytes), n);
    fault::note(std::move(c));
}

using Kind = fault::Change::Kind;

// Owns the descriptor. Reads and writes name their offset, so there is no shared file position for
// callers to disturb.
class DiskFile final : public File {
  public:
    DiskFile(std::string path, int fd, bool read_only)
        : path_(std::move(path)), label_(text::cp1252(path_)), fd_(fd), read_only_(read_only) {}
    ~DiskFile() override { ::close(fd_); }

    const std::string& name() const override { return path_; }

    // Loops because pread may return less than asked. A result below n means the end of the file
    // was reached: asking for 100 bytes with 60 left returns 60, and starting at or past the end
    // returns 0. Callers must check the count, as the rest of buf is not filled.
    std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) override {
        auto* out = static_cast<char*>(buf);
        std::size_t done = 0;
        while (done < n) {
            ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw Error(err::kAccessDenied, "cannot read " + label_ + ": " + os_reason());
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    // Not atomic: if a 4096-byte write stores 1000 bytes and the next attempt fails, those 1000
    // stay in the file when the error is thrown.
    void write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        if (read_only_) throw Error(err::kAccessDenied, label_ + " is open read-only");
        const auto* in = static_cast<const char*>(buf);
        std::size_t done = 0;
        while (done < n) {
            ssize_t put = injected(fault::Op::Write) ? -1
                                                     : ::pwrite(fd_, in + done, n - done,
                                                                static_cast<off_t>(offset + done));
            if (put < 0) {
                // An interrupted attempt wrote nothing, so it is repeated from the same position.
                // The repeat asks injected() again and counts as another write.
                if (errno == EINTR) continue;
                throw Error(err::kAccessDenied, "cannot write " + label_ + ": " + os_reason());
            }
            // Notes the piece actually stored, at its own offset, so a write done in parts is
            // recorded as several changes. This must precede the change of done.
            note(Kind::Write, path_, offset + done, in + done, static_cast<std::size_t>(put));
            done += static_cast<std::size_t>(put);
        }
    }

    // Asks the system on each call, so growth or truncation by another process is seen.
    std::uint64_t size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw Error(err::kAccessDenied, "cannot stat " + label_ + ": " + os_reason());
        return static_cast<std::uint64_t>(st.st_size);
    }

    // A size beyond the current end extends the file with zero bytes.
    void truncate(std::uint64_t size) override {
        if (read_only_) throw Error(err::kAccessDenied, label_ + " is open read-only");
        if (injected(fault::Op::Truncate) || ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
            throw Error(err::kAccessDenied, "cannot truncate " + label_ + ": " + os_reason());
        note(Kind::Truncate, path_, size);
    }

    void sync() override {
        // write_at and truncate refuse a read-only file, so this object has no changes to flush.
        if (read_only_) return;
        // fdatasync covers the data and the metadata needed to read it back, such as the size, but
        // not the file's name in its folder; sync_folder is for that.
        if (injected(fault::Op::Sync) || ::fdatasync(fd_) != 0)
            throw Error(err::kAccessDenied, "cannot sync " + label_ + ": " + os_reason());
        note(Kind::Sync, path_);
    }

    // Never waits: false means another holder has a conflicting lock, and other failures throw.
    // The lock belongs to the open file description, so two DiskFiles opened separately on one
    // path conflict even within a process, and closing one does not drop the other's locks. The
    // zeroed struct matters, since these commands require l_pid to be 0. A length of 0 would lock
    // to the end of the file, however far it grows.
    bool try_lock(std::uint64_t offset, std::uint64_t length) override {
        struct flock fl {};
        // A read-only descriptor cannot hold a write lock; readers take a read lock, which still
        // conflicts with every writer's lock on the range.
        fl.l_type = read_only_ ? F_RDLCK : F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
        if (errno == EACCES || errno == EAGAIN) return false;
        throw Error(err::kAccessDenied, "cannot lock " + label_ + ": " + os_reason());
    }

    void unlock(std::uint64_t offset, std::uint64_t length) override {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = static_cast<off_t>(length);
        if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0)
            throw Error(err::kAccessDenied, "cannot unlock " + label_ + ": " + os_reason());
    }

    bool read_only() const override { return read_only_; }

    // Compares inode and device rather than names, so it turns false once the path has been
    // deleted or another file renamed over it, and stays true through a hard or symbolic link. A
    // failed stat also gives false.
    bool is_at(const std::string& path) const override {
        struct stat by_fd {
        }, by_path{};
        return ::fstat(fd_, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
               by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev;
    }

  private:
    std::string path_;
    std::string label_;  // the path in the code page, for messages
    int fd_;
    bool read_only_;
};

}  // namespace

std::unique_ptr<File> open_disk_file(const std::string& path, OpenMode mode) {
    const bool ro = mode == OpenMode::ReadOnly;
    // Without O_CREAT a missing file is an error and is never created by opening it.
    int fd = ::open(path.c_str(), (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw Error(err::kFileNotFound, "file " + text::cp1252(path) + " does not exist");
        throw Error(err::kAccessDenied,
                    "file access denied: " + text::cp1252(path) + " (" + os_reason() + ")");
    }
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX systems, so the kind of file has to be checked
    // afterwards. No DiskFile owns the descriptor yet, hence the explicit close before the throw.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(err::kAccessDenied, text::cp1252(path) + " is not a regular file");
    }
    return std::make_unique<DiskFile>(path, fd, ro);
}

std::unique_ptr<File> create_disk_file(const std::string& path) {
    // O_TRUNC empties a file that already exists under this name. The process umask narrows the
    // 0666 permissions.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Error(err::kCannotCreateFile,
                    "cannot create file " + text::cp1252(path) + ": " + os_reason());
    note(Kind::Create, path);
    return std::make_unique<DiskFile>(path, fd, false);
}

// An existing file at the new name is replaced in one step, so other processes see either the old
// or the new one. Both names must be on the same file system.
void rename_file(const std::string& from, const std::string& to) {
    if (injected(fault::Op::Rename) || ::rename(from.c_str(), to.c_str()) != 0)
        throw Error(err::kAccessDenied, "cannot rename " + text::cp1252(from) + " to " +
                                            text::cp1252(to) + ": " + os_reason());
    note(Kind::Rename, from, 0, nullptr, 0, to);
}

bool remove_file(const std::string& path) {
    if (injected(fault::Op::Unlink) || ::unlink(path.c_str()) != 0) {
        // A file that is already gone is reported as false rather than as an error, and no change
        // is noted.
        if (errno == ENOENT) return false;
        throw Error(err::kAccessDenied, "cannot delete " + text::cp1252(path) + ": " + os_reason());
    }
    note(Kind::Unlink, path);
    return true;
}

// Creations, renames and deletions change the folder, so they survive a power cut for certain only
// after the folder itself is synced. An empty name means the current folder.
void sync_folder(const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw Error(err::kAccessDenied,
                    "cannot open folder " + text::cp1252(dir) + ": " + os_reason());
    const bool failed = injected(fault::Op::Sync) || ::fsync(fd) != 0;
    // close may overwrite errno, so the reason for the failed sync is kept across it.
    const int saved = errno;
    ::close(fd);
    if (failed) {
        errno = saved;
        throw Error(err::kAccessDenied, "cannot make the changes of folder " + text::cp1252(dir) +
                                            " durable: " + os_reason());
    }
    note(Kind::SyncFolder, dir);
}

}  // namespace zorp::engine::io
