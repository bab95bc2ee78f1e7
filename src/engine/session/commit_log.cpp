// The commit log file (commit_log.h).
#include "engine/session/commit_log.h"

#include "engine/io/fault.h"
#include "engine/io/file.h"
#include "engine/session/journal.h"
#include "platform/error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zorp::engine::session::journal::log {
namespace {

constexpr char kMagic[8] = {'Z', 'O', 'R', 'P', 'L', 'O', 'G', 1};
constexpr char kRecordMagic[4] = {'Z', 'R', 'E', 'C'};
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kChunk = 1 << 20;

using Kind = io::fault::Change::Kind;

std::atomic<CrashHook> crash_hook{nullptr};
std::atomic<std::uint64_t> pretended_boot{0};

void put_u64(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
std::uint64_t get_u64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

bool injected(io::fault::Op op) {
    if (const int e = io::fault::inject(op)) {
        errno = e;
        return true;
    }
    return false;
}

void noted(Kind kind, const std::string& path, std::uint64_t offset = 0,
           const char* bytes = nullptr, std::size_t n = 0) {
    if (!io::fault::recording()) return;
    io::fault::Change c;
    c.kind = kind;
    c.path = path;
    c.offset = offset;
    if (bytes) c.bytes.assign(bytes, n);
    io::fault::note(std::move(c));
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw Error(err::kCannotCreateFile, "Cannot write the commit log " + path + ": " + what,
                std::strerror(errno));
}
[[noreturn]] void damaged(const std::string& path) {
    throw Error(err::kTableCorrupt, "The commit log " + path + " is damaged");
}

bool read_exact(int fd, std::uint64_t at, void* buf, std::size_t n) {
    auto* out = static_cast<char*>(buf);
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void write_exact(int fd, const std::string& path, std::uint64_t at, const char* p, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = injected(io::fault::Op::Write)
                              ? -1
                              : ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            fail("write failed", path);
        }
        noted(Kind::Write, path, at + done, p + done, static_cast<std::size_t>(w));
        done += static_cast<std::size_t>(w);
    }
}

std::uint64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint64_t new_salt() {
    static std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())
                                                            << 32};
    std::uint64_t s = 0;
    while (s == 0) s = rng();
    return s;
}

// Local filesystems only: a file's unsynced writes are in this kernel's cache, seen by every
// process of the machine.
bool local_filesystem(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

std::string normal_folder(const std::string& folder) {
    std::string f = std::filesystem::path(folder.empty() ? "." : folder).lexically_normal();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

// The logs this process has open, by folder. A log inherited over fork() is opened again:
// its lock would be shared with the parent.
struct Open {
    int fd = -1;
    pid_t pid = 0;
    bool defers = false;
};
std::mutex process_mutex;  // every log operation of the process

// Where this process last saw the records of a folder's log end, all applied, and under which
// salt: the next look reads on from there.
struct Seen {
    std::uint64_t salt = 0, end = 0;
};
std::mutex seen_mutex;
std::map<std::string, Seen>& seen() {
    static std::map<std::string, Seen> m;
    return m;
}
std::uint64_t seen_end(const std::string& folder, std::uint64_t salt) {
    std::lock_guard guard(seen_mutex);
    const auto it = seen().find(folder);
    return it != seen().end() && it->second.salt == salt ? it->second.end : kFirst;
}
void see(const std::string& folder, std::uint64_t salt, std::uint64_t end) {
    std::lock_guard guard(seen_mutex);
    seen()[folder] = {salt, end};
}
std::map<std::string, Open>& opened() {
    static std::map<std::string, Open> m;
    return m;
}

bool lock_byte(int fd, short type, off_t at, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}
constexpr off_t kOrderByte = 0;  // held while a commit, recovery or checkpoint runs
constexpr off_t kUseByte = 1;    // read-locked by every process that has the log open

bool same_file(int fd, const std::string& path) {
    struct stat by_fd {
    }, by_path{};
    return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
           by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev;
}

struct Record {
    std::uint64_t body = 0, length = 0, next = 0, sum = 0;
    std::uint32_t state = 0;
};

// Reads the head of the record at `at`: true when it carries `salt` and its body fits in the
// file (whether the body is whole, verify() tells).
bool read_head(int fd, std::uint64_t at, std::uint64_t salt, Record& r) {
    char head[kRecordHead];
    if (!read_exact(fd, at, head, sizeof head)) return false;
    if (std::memcmp(head, kRecordMagic, 4) != 0 || get_u64(head + 8) != salt) return false;
    r.state = get_u32(head + 4);
    r.body = at + kRecordHead;
    r.length = get_u64(head + 16);
    r.sum = get_u64(head + 24);
    const std::uint64_t size = file_size(fd);
    if (r.body > size || r.length > size - r.body) return false;
    r.next = r.body + r.length;
    return true;
}

// Whether the body of a record whose head was read matches its checksum.
bool verify(int fd, const Record& r) {
    Checksum sum;
    std::string buf;
    for (std::uint64_t pos = r.body; pos < r.next;) {
        buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, r.next - pos)));
        if (!read_exact(fd, pos, buf.data(), buf.size())) return false;
        sum.update(buf.data(), buf.size());
        pos += buf.size();
    }
    return sum.value() == r.sum;
}

// Walks a record's entries: with `apply` writes them into their files, and adds the path of
// every file it names to `files`.
void walk(int fd, const std::string& log_path, const std::string& folder, const Record& r,
          bool apply, std::set<std::string>& files) {
    std::vector<std::unique_ptr<io::File>> open;
    std::uint64_t pos = r.body;
    auto take = [&](void* out, std::size_t n) {
        if (pos + n > r.next || !read_exact(fd, pos, out, n)) damaged(log_path);
        pos += n;
    };
    auto file = [&](std::uint32_t id) -> io::File* {
        if (id >= open.size()) damaged(log_path);
        return open[id].get();
    };
    std::string buf;
    while (pos < r.next) {
        char e[5];
        take(e, 5);
        const std::uint32_t id = get_u32(e + 1);
        if (e[0] == 'F') {
            char len[4];
            take(len, 4);
            std::string name(get_u32(len), '\0');
            take(name.data(), name.size());
            const std::filesystem::path rel(name);
            // Only files inside the log's folder: never write outside it.
            if (rel.empty() || rel.is_absolute() ||
                rel.lexically_normal().begin()->string() == "..")
                throw Error(err::kTableCorrupt,
                            "The commit log " + log_path + " names a file outside its folder",
                            name);
            const std::string path = (std::filesystem::path(folder) / rel).string();
            files.insert(path);
            if (open.size() <= id) open.resize(id + 1);
            // A file removed since (by hand: changes beside the log checkpoint first) is
            // passed over.
            if (apply && std::filesystem::exists(path))
                open[id] = io::open_disk_file(path, io::OpenMode::ReadWrite);
        } else if (e[0] == 'T') {
            char size[8];
            take(size, 8);
            if (io::File* f = file(id); apply && f) f->truncate(get_u64(size));
        } else if (e[0] == 'W') {
            char w[16];
            take(w, 16);
            std::uint64_t offset = get_u64(w);
            std::uint64_t left = get_u64(w + 8);
            io::File* f = file(id);
            if (!apply || f == nullptr) {
                if (left > r.next - pos) damaged(log_path);
                pos += left;
                continue;
            }
            while (left > 0) {
                buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left)));
                take(buf.data(), buf.size());
                f->write_at(offset, buf.data(), buf.size());
                offset += buf.size();
                left -= buf.size();
            }
        } else {
            damaged(log_path);
        }
    }
}

}  // namespace

void crash_point(const char* point) {
    if (CrashHook hook = crash_hook.load(std::memory_order_relaxed)) hook(point);
}

std::uint64_t this_boot() {
    if (const std::uint64_t p = pretended_boot.load()) return p;
    static const std::uint64_t boot = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string id;
        if (!std::getline(in, id) || id.size() < 16) return std::uint64_t{0};
        return checksum(id.data(), id.size()) | 1;
    }();
    return boot;
}

void pretend_restart() {
    pretended_boot.store(new_salt() | 1);
}

Held::Held(const std::string& folder_in, bool create, const io::LockWait& wait)
    : folder_(normal_folder(folder_in)) {
    path_ = (std::filesystem::path(folder_) / kLogName).string();
    std::map<std::string, Open>& logs = opened();
    Open& o = logs[folder_];
    if (o.fd >= 0 && o.pid != ::getpid()) {
        ::close(o.fd);  // the parent's descriptor: its locks are the parent's
        o.fd = -1;
    }
    for (int attempt = 0;; ++attempt) {
        if (o.fd < 0) {
            o.fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
            if (o.fd < 0 && errno == ENOENT && create) {
                o.fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (o.fd < 0 && errno == EEXIST) continue;
                if (o.fd >= 0) noted(Kind::Create, path_);
            }
            if (o.fd < 0) {
                // Without a log, or without the right to change it (read-only media, a user
                // who may only read): there is nothing this process could replay.
                if (!create &&
                    (errno == ENOENT || errno == EACCES || errno == EROFS || errno == EPERM))
                    return;
                fail("cannot open it", path_);
            }
            o.pid = ::getpid();
            o.defers = this_boot() != 0 && local_filesystem(folder_);
            // Shows that the log is in use, so that nobody removes it.
            lock_byte(o.fd, F_RDLCK, kUseByte, true);
        }
        if (!io::wait_for_lock(wait, [&] { return lock_byte(o.fd, F_WRLCK, kOrderByte, false); }))
            throw Error(err::kFileInUse,
                        "A transaction in " + folder_ +
                            " is still being committed by another "
                            "process (waited " +
                            wait.describe() + ")",
                        path_);
        if (same_file(o.fd, path_)) break;
        // Removed or replaced since it was opened: open it again under its name.
        ::close(o.fd);
        o.fd = -1;
        if (attempt == 100) fail("it keeps being replaced", path_);
    }
    fd_ = o.fd;
    defers_ = o.defers;
    if (file_size(fd_) == 0) {  // new, or its creator died before writing the header
        Header h;
        h.salt = new_salt();
        h.boot = this_boot();
        write_header(h);
        sync();
        io::sync_folder(folder_);
    }
}

Held::~Held() {
    if (fd_ < 0) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kOrderByte;
    fl.l_len = 1;
    ::fcntl(fd_, F_OFD_SETLK, &fl);
}

void Held::reserve(std::uint64_t at) const {
    const std::uint64_t size = file_size(fd_);
    if (size >= at + kSlack) return;
    const std::string zeros(64 << 10, '\0');
    for (std::uint64_t pos = size; pos < at + kGrowth;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), at + kGrowth - pos));
        write_exact(fd_, path_, pos, zeros.data(), n);
        pos += n;
    }
}

Header Held::read_header() const {
    char b[kHeaderSize];
    if (!read_exact(fd_, 0, b, sizeof b) || std::memcmp(b, kMagic, 8) != 0 ||
        get_u64(b + 40) != checksum(b, 40))
        damaged(path_);
    Header h;
    h.salt = get_u64(b + 8);
    h.boot = get_u64(b + 16);
    return h;
}

void Held::write_header(const Header& h) const {
    char b[kHeaderSize];
    std::memcpy(b, kMagic, 8);
    put_u64(b + 8, h.salt);
    put_u64(b + 16, h.boot);
    put_u64(b + 24, 0);
    put_u64(b + 32, 0);
    put_u64(b + 40, checksum(b, 40));
    write_exact(fd_, path_, 0, b, sizeof b);
}

void Held::sync() const {
    if (injected(io::fault::Op::Sync) || ::fdatasync(fd_) != 0) fail("sync failed", path_);
    noted(Kind::Sync, path_);
}

std::uint64_t Held::bring_up_to_date(Header& h, Report& report) const {
    std::set<std::string> files;
    Record r;
    if (h.boot != this_boot()) {
        // The machine restarted since the header was written: writes not synced may be lost,
        // so every record since the last checkpoint is applied again, in order.
        std::uint64_t at = kFirst;
        for (; read_head(fd_, at, h.salt, r) && verify(fd_, r); at = r.next) {
            walk(fd_, path_, folder_, r, true, files);
            ++report.replayed;
        }
        h.boot = this_boot();
        if (at > kFirst) {
            checkpoint(h, at);
        } else {
            write_header(h);
            see(folder_, h.salt, kFirst);
        }
        return kFirst;
    }
    // Within the same run: a record not marked applied was left by a committer that died (or
    // failed) after writing it. It may not be durable yet: the log is synced before it is
    // applied. One that is not whole never counted (its writer died before its sync).
    std::uint64_t at = seen_end(folder_, h.salt);
    for (; read_head(fd_, at, h.salt, r); at = r.next) {
        if (r.state == 1) continue;
        if (!verify(fd_, r)) {
            ++report.discarded;
            write_exact(fd_, path_, at, std::string(kRecordHead, '\0').data(), kRecordHead);
            break;
        }
        sync();
        walk(fd_, path_, folder_, r, true, files);
        mark_applied(at);
        ++report.replayed;
    }
    see(folder_, h.salt, at);
    if (report.replayed > 0 && !defers_) {
        checkpoint(h, at);
        return kFirst;
    }
    return at;
}

void Held::mark_applied(std::uint64_t at) const {
    const char applied[4] = {1, 0, 0, 0};
    write_exact(fd_, path_, at + 4, applied, sizeof applied);
}

void Held::remember_end(const Header& h, std::uint64_t end) const {
    see(folder_, h.salt, end);
}

void Held::checkpoint(Header& h, std::uint64_t end) const {
    std::set<std::string> files;
    Record r;
    for (std::uint64_t at = kFirst; at < end && read_head(fd_, at, h.salt, r); at = r.next)
        walk(fd_, path_, folder_, r, false, files);
    for (const std::string& f : files)
        if (std::filesystem::exists(f)) io::open_disk_file(f, io::OpenMode::ReadWrite)->sync();
    h.salt = new_salt();
    h.boot = this_boot();
    write_header(h);
    sync();
    see(folder_, h.salt, kFirst);
    crash_point("journal.checkpoint");
    if (file_size(fd_) > kKeepAtMost && ::ftruncate(fd_, kFirst) == 0)
        noted(Kind::Truncate, path_, kFirst);
}

State peek(const std::string& folder_in) {
    const std::string folder = normal_folder(folder_in);
    const std::string path = (std::filesystem::path(folder) / kLogName).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return State::Absent;
    char b[kHeaderSize];
    State state = State::Clean;
    if (!read_exact(fd, 0, b, sizeof b) || std::memcmp(b, kMagic, 8) != 0 ||
        get_u64(b + 40) != checksum(b, 40) || get_u64(b + 16) != this_boot()) {
        state = State::Pending;  // being made, damaged or from another boot: see to it locked
    } else {
        const std::uint64_t salt = get_u64(b + 8);
        std::uint64_t at = seen_end(folder, salt);
        Record r;
        for (; read_head(fd, at, salt, r); at = r.next)
            if (r.state != 1) {
                state = State::Pending;
                break;
            }
        if (state != State::Pending) {
            see(folder, salt, at);
            state = at > kFirst ? State::Unsettled : State::Clean;
        }
    }
    ::close(fd);
    return state;
}

void close_all() {
    std::lock_guard guard(process_mutex);
    std::map<std::string, Open>& logs = opened();
    for (auto& [folder, o] : logs) {
        if (o.fd < 0) continue;
        if (o.pid == ::getpid()) {
            try {
                // No waiting: a log another process is committing to stays in use.
                Held held(folder, false, io::LockWait::extra_tries(0));
                if (held.present()) {
                    Header h = held.read_header();
                    Report ignored;
                    const std::uint64_t end = held.bring_up_to_date(h, ignored);
                    if (end > kFirst) held.checkpoint(h, end);
                    // Nobody else has it open: it goes (a removal lost in a power cut brings
                    // back a log with nothing to replay).
                    if (lock_byte(held.fd(), F_WRLCK, kUseByte, false) &&
                        ::unlink(held.path().c_str()) == 0)
                        noted(Kind::Unlink, held.path());
                }
            } catch (const Error&) {
                // Left as it is: the next process to use the folder settles it.
            }
        }
        ::close(o.fd);
        o.fd = -1;
    }
    logs.clear();
}

std::mutex& mutex() {
    return process_mutex;
}

std::uint64_t checksum(const void* data, std::size_t n) {
    Checksum sum;
    sum.update(static_cast<const char*>(data), n);
    return sum.value();
}

void Checksum::update(const char* p, std::size_t n) {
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

std::uint64_t Checksum::value() const {
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    std::uint64_t h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18) + n_;
    for (std::size_t i = 0; i < tail_len_; ++i)
        h = rotl(h ^ (static_cast<unsigned char>(tail_[i]) * kP1), 11) * kP2;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    return h;
}

void Checksum::block(const char* p) {
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    for (int lane = 0; lane < 4; ++lane) {
        std::uint64_t w;
        std::memcpy(&w, p + 8 * lane, 8);
        v_[lane] = rotl(v_[lane] + w * kP2, 31) * kP1;
    }
}

void set_crash_hook_impl(CrashHook hook) {
    crash_hook.store(hook);
}

}  // namespace zorp::engine::session::journal::log
