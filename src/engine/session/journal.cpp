#include "engine/session/journal.h"

#include "engine/io/fault.h"
#include "engine/session/commit_log.h"
#include "platform/error.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <unistd.h>

namespace zorp::engine::session::journal {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr char kRecordMagic[4] = {'Z', 'R', 'E', 'C'};
using Kind = io::fault::Change::Kind;
using log::crash_point;

// How long a commit waits for the log while other processes commit: theirs are short, and a
// commit refused here has written nothing.
const io::LockWait& commit_wait() {
    static const io::LockWait w = io::LockWait::timed(std::chrono::seconds(30));
    return w;
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw Error(err::kCannotCreateFile, "Cannot write the commit log " + path + ": " + what,
                std::strerror(errno));
}

bool injected(io::fault::Op op) {
    if (const int e = io::fault::inject(op)) {
        errno = e;
        return true;
    }
    return false;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The path a record stores for `file`: relative to the log's folder, so that a copy of the
// folder replays into the copy. Throws for a file outside the folder.
std::string stored_path(const std::string& folder, const std::string& file) {
    const std::filesystem::path rel =
        std::filesystem::path(file).lexically_normal().lexically_relative(
            std::filesystem::path(folder.empty() ? "." : folder).lexically_normal());
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        throw Error(err::kGeneric, "Cannot commit the transaction: " + file +
                                       " lies outside the folder of its log, " + folder);
    return rel.string();
}

// Writes a record's body to the log from `at` in chunks of kChunk as it is produced, summing
// it: the record of a transaction of any size is written in bounded memory.
class Writer {
  public:
    Writer(int fd, const std::string& path, std::uint64_t at) : fd_(fd), path_(path), at_(at) {
        buf_.reserve(kChunk);
    }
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
    void flush() {
        sum_.update(buf_.data(), buf_.size());
        for (std::size_t done = 0; done < buf_.size();) {
            const ssize_t w = injected(io::fault::Op::Write)
                                  ? -1
                                  : ::pwrite(fd_, buf_.data() + done, buf_.size() - done,
                                             static_cast<off_t>(at_ + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                fail("write failed", path_);
            }
            if (io::fault::recording()) {
                io::fault::Change c;
                c.kind = Kind::Write;
                c.path = path_;
                c.offset = at_ + done;
                c.bytes.assign(buf_.data() + done, static_cast<std::size_t>(w));
                io::fault::note(std::move(c));
            }
            done += static_cast<std::size_t>(w);
        }
        at_ += buf_.size();
        written_ += buf_.size();
        buf_.clear();
        crash_point("journal.chunk");
    }
    std::uint64_t written() const { return written_ + buf_.size(); }
    std::uint64_t sum() const { return sum_.value(); }

  private:
    int fd_;
    const std::string& path_;
    std::string buf_;
    std::uint64_t at_, written_ = 0;
    log::Checksum sum_;
};

void encode(const std::string& folder, const std::vector<FileChanges>& files, Writer& w) {
    std::string& out = w.buffer();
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
    w.flush();
}

std::string record_head(std::uint64_t salt, std::uint64_t length, std::uint64_t sum) {
    std::string head(kRecordMagic, 4);
    put_u32(head, 0);
    put_u64(head, salt);
    put_u64(head, length);
    put_u64(head, sum);
    return head;
}

void write_head(const log::Held& h, std::uint64_t at, const std::string& head) {
    if (injected(io::fault::Op::Write) ||
        ::pwrite(h.fd(), head.data(), head.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(head.size()))
        fail("write failed", h.path());
    if (io::fault::recording()) {
        io::fault::Change c;
        c.kind = Kind::Write;
        c.path = h.path();
        c.offset = at;
        c.bytes = head;
        io::fault::note(std::move(c));
    }
}

// A record whose commit failed: its head is cleared so that no replay takes it (best effort;
// the next record is written over it anyway).
void void_record(const log::Held& h, std::uint64_t at) {
    const int saved = errno;
    try {
        write_head(h, at, std::string(log::kRecordHead, '\0'));
    } catch (const Error&) {
    }
    errno = saved;
}

void settle_hook(const std::string& folder) {
    settle(folder);
}
const bool hook_installed = [] {
    io::set_change_hook(&settle_hook);
    return true;
}();

}  // namespace

void set_crash_hook(CrashHook hook) {
    log::set_crash_hook_impl(hook);
}

void simulate_restart() {
    log::pretend_restart();
}

std::uint64_t checksum(const void* data, std::size_t n) {
    return log::checksum(data, n);
}

void commit(const std::string& folder, const std::vector<FileChanges>& files) {
    if (files.empty()) return;
    (void)hook_installed;
    io::LogScope scope;
    std::lock_guard guard(log::mutex());
    const log::Held h(folder, true, commit_wait());
    log::Header hd = h.read_header();
    log::Report earlier;
    const std::uint64_t at = h.bring_up_to_date(hd, earlier);  // a dead committer's goes first
    crash_point("journal.created");
    Writer writer(h.fd(), h.path(), at + log::kRecordHead);
    try {
        h.reserve(at);
        encode(folder, files, writer);
        write_head(h, at, record_head(hd.salt, writer.written(), writer.sum()));
        h.sync();
    } catch (const Error&) {
        // Nothing of it is applied; cleared, no replay takes it.
        void_record(h, at);
        throw;
    }
    const std::uint64_t end = at + log::kRecordHead + writer.written();
    crash_point("journal.synced");
    crash_point("journal.committed");

    // From here the transaction is committed: a failure leaves the record unapplied, and the
    // next commit or opening in the folder (this process's or another's) applies it.
    try {
        for (const FileChanges& f : files) {
            if (f.changes->cut) f.file->truncate(*f.changes->cut);
            if (f.changes->sized) f.file->truncate(*f.changes->sized);
            f.changes->for_each_write([&](std::uint64_t offset, const char* bytes, std::size_t n) {
                f.file->write_at(offset, bytes, n);
                crash_point("apply.write");
            });
        }
        h.mark_applied(at);
    } catch (const Error& e) {
        throw Error(e.number(),
                    "The transaction is committed but could not be written to its files; it will "
                    "be completed by the next commit or opening in its folder: " +
                        e.message(),
                    h.path());
    }
    h.remember_end(hd, end);
    crash_point("journal.applied");
    if (!h.defers_syncs() || end - log::kFirst >= log::kCheckpointAt) {
        try {
            h.checkpoint(hd, end);
        } catch (const Error& e) {
            throw Error(e.number(),
                        "The transaction is committed, but its files could not be made durable: " +
                            e.message(),
                        h.path());
        }
    }
}

bool any_journal(const std::string& folder) {
    return log::peek(folder) == log::State::Pending;
}

bool may_hold_journal(const std::string& folder) {
    return log::peek(folder) == log::State::Pending;
}

RecoveryReport recover(const std::string& folder, const io::LockWait& wait) {
    io::LogScope scope;
    std::lock_guard guard(log::mutex());
    const log::Held h(folder, false, wait);
    if (!h.present()) return {};
    log::Header hd = h.read_header();
    log::Report r;
    h.bring_up_to_date(hd, r);
    return {r.replayed, r.discarded};
}

void settle(const std::string& folder) {
    const log::State state = log::peek(folder);
    if (state == log::State::Absent || state == log::State::Clean) return;
    io::LogScope scope;
    std::lock_guard guard(log::mutex());
    const log::Held h(folder, false, io::default_lock_wait());
    if (!h.present()) return;
    log::Header hd = h.read_header();
    log::Report ignored;
    const std::uint64_t end = h.bring_up_to_date(hd, ignored);
    if (end > log::kFirst) h.checkpoint(hd, end);
}

void close_logs() {
    io::LogScope scope;
    log::close_all();
}

}  // namespace zorp::engine::session::journal
