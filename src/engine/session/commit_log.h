// The commit log file of a folder (journal.h tells what it is for): its header, its records,
// the lock that orders the commits of every process, replay and checkpoints. Private to
// journal.cpp, which writes the records.
//
// Layout. The header fills the first bytes of the first sector (written in place, never torn)
// and is written only when the log is made and at checkpoints:
//   magic "ZORPLOG\1", salt, boot, 0, 0, checksum of the five        (6 x 8 bytes)
// `salt` changes at every checkpoint; only records carrying it count. `boot` is the run of the
// machine that wrote the header last. Records follow from kFirst, one after another, up to
// the first that is not valid (zeros, or an older salt's):
//   "ZREC", state (4 + 4 bytes), salt, body length, checksum of the body, body
// `state` is 0 while the record is written and applied and 1 once it is in its files; the
// committer sets it without sync, so it is trusted only within the same run of the machine.
// The body is a list of entries: 'F' id, name length, name (a file, relative to the folder);
// 'T' id, size (a truncation); 'W' id, offset, length, bytes (a write). A commit touches the
// header's sector not at all: its sync writes the record's pages and nothing else.
#pragma once

#include "engine/io/lock_wait.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace zorp::engine::session::journal::log {

inline constexpr std::uint64_t kFirst = 512;
inline constexpr std::uint64_t kRecordHead = 32;
// Records past this many bytes are checkpointed by the commit that wrote them.
inline constexpr std::uint64_t kCheckpointAt = 4ULL << 20;
inline constexpr std::uint64_t kSlack = 256ULL << 10;
inline constexpr std::uint64_t kGrowth = 1ULL << 20;
// A log grown past this (a large transaction) is cut back at its checkpoint.
inline constexpr std::uint64_t kKeepAtMost = 16ULL << 20;

struct Header {
    std::uint64_t salt = 0, boot = 0;
};

struct Report {
    int replayed = 0, discarded = 0;
};

// The log of a folder, opened and locked for this process's exclusive use while the object
// lives (a process-wide mutex keeps the process's threads apart too).
class Held {
  public:
    // Waits as `wait` says for the lock and throws 108 when it is not granted. With `create`
    // a missing log is created (and made durable, folder included); without, present() is false.
    Held(const std::string& folder, bool create, const io::LockWait& wait);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    bool present() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    // Whether unsynced writes may wait for a checkpoint: a local filesystem and a known boot.
    bool defers_syncs() const { return defers_; }

    // Makes the log at least `at` + kSlack long, in zeros: a record then overwrites bytes the
    // file already has, and syncing it needs no change of the file's size (on the filesystems
    // we run on, a sync that changes no metadata writes the data and nothing else).
    void reserve(std::uint64_t at) const;

    Header read_header() const;
    void write_header(const Header& h) const;  // not synced
    void sync() const;                         // fdatasync of the log

    // Replays what a dead committer left (or, after a restart, every record since the last
    // checkpoint, then checkpoints); returns where the records end.
    std::uint64_t bring_up_to_date(Header& h, Report& report) const;
    // Marks the record at `at` applied.
    void mark_applied(std::uint64_t at) const;
    // Notes where the records end now, for the next look (the log's records up to there are
    // applied).
    void remember_end(const Header& h, std::uint64_t end) const;
    // Makes the files of the records before `end` durable, then starts the log again.
    void checkpoint(Header& h, std::uint64_t end) const;

  private:
    int fd_ = -1;
    std::string path_, folder_;
    bool defers_ = false;
};

// What a folder's log says, read without the lock. Pending: recovery is needed (a record not
// marked applied, another boot, or a header being written or damaged); Unsettled: applied
// records wait for a checkpoint; Clean: neither. Reads on from where this process last looked.
enum class State { Absent, Clean, Unsettled, Pending };
State peek(const std::string& folder);

// Settles and closes every log this process holds open; removes those nobody else has open.
void close_all();

// This run of the machine (0: unknown). Tests may pretend a restart.
std::uint64_t this_boot();
void pretend_restart();

// Called at each step where a crash leaves a distinct state (journal::set_crash_hook).
void crash_point(const char* point);
void set_crash_hook_impl(void (*hook)(const char* point));

// Held by every log operation of the process, around the Held lock.
std::mutex& mutex();

// The record checksum, and the same computed as the bytes arrive.
std::uint64_t checksum(const void* data, std::size_t n);
class Checksum {
  public:
    void update(const char* p, std::size_t n);
    std::uint64_t value() const;

  private:
    void block(const char* p);
    std::uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    char tail_[32];
    std::size_t tail_len_ = 0;
    std::uint64_t n_ = 0;
    static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL, kP2 = 0xC2B2AE3D27D4EB4FULL;
};

}  // namespace zorp::engine::session::journal::log
