#include "engine/session/journal.h"

#include "engine/io/fault.h"
#include "platform/error.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorp::engine::session::journal {
namespace {

constexpr char kMagic[8] = {'Z', 'O', 'R', 'P', 'J', 'N', 'L', 1};
constexpr char kEndMagic[8] = {'Z', 'O', 'R', 'P', 'E', 'N', 'D', 1};
constexpr std::size_t kTrailer = 1 + 8 + 8 + 8;  // 'Z', body length, checksum, end magic
constexpr std::size_t kChunk = 1 << 20;
constexpr const char* kPrefix = ".zorptx-";

std::atomic<CrashHook> crash_hook{nullptr};

void crash_point(const char* point) {
    if (CrashHook hook = crash_hook.load(std::memory_order_relaxed)) hook(point);
}

std::string os_reason() {
    return std::strerror(errno);
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw Error(err::kCannotCreateFile,
                "Cannot write the transaction journal " + path + ": " + what, os_reason());
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
std::uint64_t get_le(const char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// An exclusive open-file-description lock on byte 0: held for the journal's whole life.
bool lock_fd(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether an injected fault fails this call (errno set as the real call would).
bool injected(io::fault::Op op) {
    if (const int e = io::fault::inject(op)) {
        errno = e;
        return true;
    }
    return false;
}

// A change made with the journal's own descriptor, noted for the power-loss tests.
void noted(io::fault::Change::Kind kind, const std::string& path, std::uint64_t offset = 0,
           const char* bytes = nullptr, std::size_t n = 0, const std::string& to = {}) {
    if (!io::fault::recording()) return;
    io::fault::Change c;
    c.kind = kind;
    c.path = path;
    c.to = to;
    c.offset = offset;
    if (bytes) c.bytes.assign(bytes, n);
    io::fault::note(std::move(c));
}
using Kind = io::fault::Change::Kind;

// The path a journal stores for `file`: relative to the journal's folder, so that a copy of
// the folder replays into the copy. Throws for a file outside the folder.
std::string stored_path(const std::string& folder, const std::string& file) {
    const std::filesystem::path rel =
        std::filesystem::path(file).lexically_normal().lexically_relative(
            std::filesystem::path(folder).lexically_normal());
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        throw Error(err::kGeneric, "Cannot commit the transaction: " + file +
                                       " lies outside the folder of its journal, " + folder);
    return rel.string();
}

std::string unique_id() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(static_cast<std::uint64_t>(now) & 0xFFFFFFFF);
}

// checksum() computed as the bytes arrive: the same value over their concatenation.
class Checksum {
  public:
    void update(const char* p, std::size_t n) {
        n_ += n;
        if (tail_len_ > 0) {
            const std::size_t take = std::min(n, sizeof tail_ - tail_len_);
            std::memcpy(tail_ + tail_len_, p, take);
            tail_len_ += take;
            p += take;
            n -= take;
            if (tail_len_ < sizeof tail_) return;
            block(tail_);
            tail_len_ = 0;
        }
        for (; n >= 32; p += 32, n -= 32) block(p);
        std::memcpy(tail_, p, n);
        tail_len_ = n;
    }
    std::uint64_t value() const {
        std::uint64_t h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18) + n_;
        for (std::size_t i = 0; i < tail_len_; ++i)
            h = rotl(h ^ (static_cast<unsigned char>(tail_[i]) * P1), 11) * P2;
        h ^= h >> 33;
        h *= P2;
        h ^= h >> 29;
        return h;
    }

  private:
    static constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL;
    static std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    void block(const char* p) {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * lane, 8);
            v_[lane] = rotl(v_[lane] + w * P2, 31) * P1;
        }
    }
    std::uint64_t v_[4] = {P1 + P2, P2, 0, 0 - P1};
    char tail_[32];
    std::size_t tail_len_ = 0;
    std::uint64_t n_ = 0;
};

// Writes the journal's bytes to `fd` in chunks of kChunk as they are produced, summing them:
// the journal of a transaction of any size is written in bounded memory.
class Writer {
  public:
    Writer(int fd, const std::string& path) : fd_(fd), path_(path) { buf_.reserve(kChunk); }
    std::string& buffer() { return buf_; }
    void put(const char* p, std::size_t n) {
        while (n > 0) {
            if (buf_.size() >= kChunk) flush();
            const std::size_t take = std::min(n, kChunk - buf_.size());
            buf_.append(p, take);
            p += take;
            n -= take;
            if (buf_.size() == kChunk) flush();
        }
    }
    // Writes what is buffered; false with errno set when the file cannot take it.
    bool flush() {
        sum_.update(buf_.data(), buf_.size());
        for (std::size_t done = 0; done < buf_.size();) {
            ssize_t w = injected(io::fault::Op::Write)
                            ? -1
                            : ::pwrite(fd_, buf_.data() + done, buf_.size() - done,
                                       static_cast<off_t>(at_ + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                throw WriteFailed{};
            }
            noted(Kind::Write, path_, at_ + done, buf_.data() + done, static_cast<std::size_t>(w));
            done += static_cast<std::size_t>(w);
        }
        at_ += buf_.size();
        buf_.clear();
        crash_point("journal.chunk");
        return true;
    }
    std::uint64_t written() const { return at_ + buf_.size(); }
    std::uint64_t sum() const { return sum_.value(); }
    struct WriteFailed {};

  private:
    int fd_;
    const std::string& path_;
    std::string buf_;
    std::uint64_t at_ = 0;
    Checksum sum_;
};

void encode(const std::string& folder, const std::vector<FileChanges>& files, Writer& w) {
    std::string& out = w.buffer();
    out.append(kMagic, sizeof kMagic);
    for (std::uint32_t id = 0; id < files.size(); ++id) {
        const FileChanges& f = files[id];
        out.push_back('F');
        put_u32(out, id);
        const std::string path = stored_path(folder, f.path);
        put_u32(out, static_cast<std::uint32_t>(path.size()));
        w.put(path.data(), path.size());
        if (f.changes->cut) {
            out.push_back('T');
            put_u32(out, id);
            put_u64(out, *f.changes->cut);
            out.push_back('T');
            put_u32(out, id);
            put_u64(out, *f.changes->sized);
        }
        f.changes->for_each_write([&](std::uint64_t offset, const char* bytes, std::size_t n) {
            out.push_back('W');
            put_u32(out, id);
            put_u64(out, offset);
            put_u64(out, n);
            w.put(bytes, n);
        });
        if (out.size() >= kChunk) w.flush();
    }
    w.flush();  // the body ends here: its sum is complete
    const std::uint64_t body = w.written();
    const std::uint64_t sum = w.sum();
    out.push_back('Z');
    put_u64(out, body);
    put_u64(out, sum);
    out.append(kEndMagic, sizeof kEndMagic);
    w.flush();
}

struct Replay {
    std::vector<std::unique_ptr<io::File>> files;
    io::File& file(std::uint32_t id, const std::string& journal) {
        if (id >= files.size() || !files[id])
            throw Error(err::kTableCorrupt, "Transaction journal " + journal + " is damaged");
        return *files[id];
    }
};

// Applies a committed journal's body; returns false (nothing written) when it is not
// complete and intact.
bool replay(const std::string& bytes, const std::string& journal, const std::string& folder) {
    if (bytes.size() < sizeof kMagic + kTrailer) return false;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const char* t = bytes.data() + bytes.size() - kTrailer;
    if (t[0] != 'Z' || std::memcmp(t + 17, kEndMagic, sizeof kEndMagic) != 0) return false;
    const std::uint64_t body = get_le(t + 1, 8);
    if (body != bytes.size() - kTrailer) return false;
    if (get_le(t + 9, 8) != checksum(bytes.data(), body)) return false;

    Replay r;
    std::size_t pos = sizeof kMagic;
    auto need = [&](std::size_t n) {
        if (pos + n > body)
            throw Error(err::kTableCorrupt, "Transaction journal " + journal + " is damaged");
    };
    while (pos < body) {
        need(5);
        const char kind = bytes[pos];
        const auto id = static_cast<std::uint32_t>(get_le(&bytes[pos + 1], 4));
        pos += 5;
        if (kind == 'F') {
            need(4);
            const std::size_t len = get_le(&bytes[pos], 4);
            pos += 4;
            need(len);
            if (r.files.size() <= id) r.files.resize(id + 1);
            const std::filesystem::path rel(bytes.substr(pos, len));
            // Only files inside the journal's folder: never write outside it.
            if (rel.empty() || rel.is_absolute() ||
                rel.lexically_normal().begin()->string() == "..")
                throw Error(err::kTableCorrupt,
                            "Transaction journal " + journal + " names a file outside its folder",
                            rel.string());
            r.files[id] = io::open_disk_file((std::filesystem::path(folder) / rel).string(),
                                             io::OpenMode::ReadWrite);
            pos += len;
        } else if (kind == 'T') {
            need(8);
            r.file(id, journal).truncate(get_le(&bytes[pos], 8));
            pos += 8;
        } else if (kind == 'W') {
            need(16);
            const std::uint64_t offset = get_le(&bytes[pos], 8);
            const std::size_t len = get_le(&bytes[pos + 8], 8);
            pos += 16;
            need(len);
            r.file(id, journal).write_at(offset, bytes.data() + pos, len);
            pos += len;
        } else {
            throw Error(err::kTableCorrupt, "Transaction journal " + journal + " is damaged");
        }
    }
    for (auto& f : r.files)
        if (f) f->sync();
    return true;
}

bool read_whole(int fd, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool is_journal_name(const std::string& name) {
    return name.rfind(kPrefix, 0) == 0 && (name.ends_with(".jnl") || name.ends_with(".tmp"));
}

// Voids a journal whose changes are in their files: cut to nothing and synced it can never be
// replayed again (even when the removal is lost in a power cut), then removed.
void retire(int fd, const std::string& path) {
    if (injected(io::fault::Op::Truncate) || ::ftruncate(fd, 0) != 0)
        fail("cannot clear it after the commit", path);
    noted(Kind::Truncate, path);
    if (injected(io::fault::Op::Sync) || ::fdatasync(fd) != 0)
        fail("cannot clear it after the commit", path);
    noted(Kind::Sync, path);
    crash_point("journal.cleared");
    // Cleared and synced, the journal can never be replayed: its removal need not be durable
    // (an empty journal that comes back after a power cut is dropped by the next recovery).
    io::remove_file(path);
}

// Journals of this process whose changes could not be written or whose retirement failed.
// Each keeps its descriptor, and so its lock: no other process replays it while this one
// lives, and this process finishes it before it commits anything else.
struct Unfinished {
    int fd;
    std::string path, folder;
};
std::mutex unfinished_mutex;
std::vector<Unfinished> unfinished;

void keep_unfinished(int fd, const std::string& path, const std::string& folder) {
    std::lock_guard lock(unfinished_mutex);
    unfinished.push_back({fd, path, folder});
}

void finish_unfinished() {
    std::lock_guard lock(unfinished_mutex);
    while (!unfinished.empty()) {
        const Unfinished& u = unfinished.front();
        std::string bytes;
        if (!read_whole(u.fd, bytes)) fail("cannot read it again", u.path);
        if (!bytes.empty()) replay(bytes, u.path, u.folder);
        retire(u.fd, u.path);
        ::close(u.fd);
        unfinished.erase(unfinished.begin());
    }
}

}  // namespace

bool is_journal_file_name(const std::string& name) {
    return is_journal_name(name);
}

bool has_unfinished() {
    std::lock_guard lock(unfinished_mutex);
    return !unfinished.empty();
}

void set_crash_hook(CrashHook hook) {
    crash_hook.store(hook);
}

std::uint64_t checksum(const void* data, std::size_t n) {
    constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL;
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t v[4] = {P1 + P2, P2, 0, 0 - P1};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t w;
            std::memcpy(&w, p + i + 8 * lane, 8);
            v[lane] = rotl(v[lane] + w * P2, 31) * P1;
        }
    std::uint64_t h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18) + n;
    for (; i < n; ++i) h = rotl(h ^ (p[i] * P1), 11) * P2;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    return h;
}

void commit(const std::string& folder, const std::vector<FileChanges>& files) {
    if (files.empty()) return;
    // An earlier commit of this process left its journal: nothing is written before it is
    // finished, or its replay could later undo what follows.
    finish_unfinished();

    // Recovery may take a journal that is created and not yet locked for an orphan and delete
    // it: such a journal is given up and another made under a new name.
    std::string tmp, final_name;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        const std::string base = (std::filesystem::path(folder) / (kPrefix + unique_id())).string();
        tmp = base + ".tmp";
        final_name = base + ".jnl";
        fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) fail("cannot create it", tmp);
        struct stat by_fd {
        }, by_path{};
        if (lock_fd(fd) && ::fstat(fd, &by_fd) == 0 && ::stat(tmp.c_str(), &by_path) == 0 &&
            by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev) {
            noted(Kind::Create, tmp);
            break;
        }
        ::close(fd);
        fd = -1;
        if (attempt == 100) fail("cannot lock it", tmp);
    }
    crash_point("journal.created");
    auto abandon = [&](const std::string& what) {
        const int saved = errno;
        if (::unlink(tmp.c_str()) == 0) noted(Kind::Unlink, tmp);
        ::close(fd);
        errno = saved;
        fail(what, tmp);
    };
    try {
        Writer writer(fd, tmp);
        encode(folder, files, writer);
    } catch (const Writer::WriteFailed&) {
        abandon("write failed");
    } catch (const Error&) {  // a spilled range could not be read back, a file outside
        const int saved = errno;
        if (::unlink(tmp.c_str()) == 0) noted(Kind::Unlink, tmp);
        ::close(fd);
        errno = saved;
        throw;
    }
    if (injected(io::fault::Op::Sync) || ::fdatasync(fd) != 0) abandon("sync failed");
    noted(Kind::Sync, tmp);
    crash_point("journal.synced");
    if (injected(io::fault::Op::Rename) || ::rename(tmp.c_str(), final_name.c_str()) != 0)
        abandon("rename failed");
    noted(Kind::Rename, tmp, 0, nullptr, 0, final_name);
    try {
        io::sync_folder(folder);
    } catch (const Error& e) {
        // The commit is not known durable: void the journal so that nothing replays it later,
        // and report that nothing was written.
        if (::ftruncate(fd, 0) == 0 && ::fdatasync(fd) == 0) {
            noted(Kind::Truncate, final_name);
            noted(Kind::Sync, final_name);
            if (::unlink(final_name.c_str()) == 0) noted(Kind::Unlink, final_name);
        }
        ::close(fd);
        throw Error(err::kCannotCreateFile,
                    "Cannot write the transaction journal " + final_name + ": " + e.message());
    }
    crash_point("journal.committed");

    // From here the transaction is committed: a failure leaves the journal, held by this
    // process and finished by its next commit, or by the next opening after it ends.
    try {
        for (const FileChanges& f : files) {
            if (f.changes->cut) f.file->truncate(*f.changes->cut);
            if (f.changes->sized) f.file->truncate(*f.changes->sized);
            f.changes->for_each_write([&](std::uint64_t offset, const char* bytes, std::size_t n) {
                f.file->write_at(offset, bytes, n);
                crash_point("apply.write");
            });
        }
        for (const FileChanges& f : files) {
            f.file->sync();
            crash_point("apply.synced");
        }
    } catch (const Error& e) {
        keep_unfinished(fd, final_name, folder);
        throw Error(e.number(),
                    "The transaction is committed but could not be written to its files; it will "
                    "be completed before the next commit or when the tables are next opened: " +
                        e.message(),
                    final_name);
    }
    try {
        retire(fd, final_name);
    } catch (const Error& e) {
        keep_unfinished(fd, final_name, folder);
        throw Error(e.number(),
                    "The transaction is written to its files, but its journal could not be "
                    "cleared: " +
                        e.message(),
                    final_name);
    }
    crash_point("journal.removed");
    ::close(fd);
}

bool any_journal(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir))
        if (is_journal_name(e->d_name)) {
            found = true;
            break;
        }
    ::closedir(dir);
    return found;
}

RecoveryReport recover(const std::string& folder, const io::LockWait& wait) {
    // This process's own journals first: they are held, and would be waited for forever.
    finish_unfinished();
    RecoveryReport report;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (is_journal_name(e->d_name)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        int fd = -1;
        bool gone = false;
        // A journal its writer holds is being committed: it removes the journal when done.
        const bool ours = io::wait_for_lock(wait, [&] {
            if (fd >= 0) ::close(fd);
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) return gone = true;  // finished by its writer or another recoverer
            return lock_fd(fd);
        });
        if (gone) continue;
        if (!ours) {
            ::close(fd);
            throw Error(
                err::kFileInUse,
                "A transaction in " + folder + " is still being committed by another process",
                path);
        }
        // The lock may have come from a writer that finished and removed the file between
        // our open and our lock: only a file still under its name is an orphan.
        struct stat by_fd {
        }, by_path{};
        if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0 ||
            by_fd.st_ino != by_path.st_ino || by_fd.st_dev != by_path.st_dev) {
            ::close(fd);
            continue;
        }
        std::string bytes;
        bool committed = false;
        try {
            committed =
                name.ends_with(".jnl") && read_whole(fd, bytes) && replay(bytes, path, folder);
            if (committed) {
                retire(fd, path);
            } else {
                io::remove_file(path);
                io::sync_folder(folder);
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (committed)
            ++report.replayed;
        else
            ++report.discarded;
        ::close(fd);
    }
    return report;
}

}  // namespace zorp::engine::session::journal
