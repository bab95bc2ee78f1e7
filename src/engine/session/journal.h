// The commit log: how the outermost END TRANSACTION (and every single write outside one)
// reaches the disk all or nothing.
//
// Each folder that holds journaled tables has one log, ".zorptx.log", shared by every process
// that commits there; a lock on its first byte puts their commits in one order. commit()
// appends a record holding every held range of every file of the transaction, with a checksum
// and the log's current salt, and syncs the log: from then on the commit counts. It then
// writes the ranges into the files, without syncing them, and notes in the log's header how
// far the records are applied. That is one sync per commit.
//
// The files are made durable later, all at once (a checkpoint): when the records pass a few
// MiB, before any change that bypasses the log (io::set_change_hook: renames, removals,
// creations, direct writes), and when the last session of the process ends. A checkpoint
// syncs every file the records name, then starts the log again under a new salt (older records
// no longer count).
//
// Recovery: a process that died while applying leaves records beyond the applied mark; the
// next commit, opening or lock in the folder replays them (replaying is idempotent). Within one
// run of the machine the files' unsynced writes stay in the kernel's cache, so only those need
// replaying. After a restart (the header names another boot of the machine) every record since
// the last checkpoint is replayed in order, then a checkpoint follows. On filesystems whose
// cache other machines do not share (network shares, FUSE) and where the boot cannot be known,
// every commit checkpoints at once instead: durable files at every commit, as before the log.
//
// Records name their files relative to the log's folder, so that a copy of the folder replays
// into the copy; a replay refuses any path that leaves it.
#pragma once

#include "engine/io/file.h"
#include "engine/io/lock_wait.h"
#include "engine/session/tx_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::engine::session::journal {

inline constexpr const char* kLogName = ".zorptx.log";

struct FileChanges {
    std::string path;          // OS path of the file, as recovery will reopen it
    io::File* file = nullptr;  // the open file the changes are applied to
    const OverlayLayer* changes = nullptr;
};

// Commits the changes of all files as one. Throws zorp::Error when the record cannot be
// written (nothing applied then) or a file cannot be written afterwards (the record stays and
// the next commit or opening in the folder completes it).
void commit(const std::string& folder, const std::vector<FileChanges>& files);

struct RecoveryReport {
    int replayed = 0;   // committed records applied
    int discarded = 0;  // records found incomplete and dropped
};
// Finishes the commits in `folder` left by processes that died. Waits as `wait` says for a
// commit still being made, then throws 108. A folder without a log is nothing to do.
RecoveryReport recover(const std::string& folder,
                       const io::LockWait& wait = io::default_lock_wait());

// Whether `folder` holds commits that recover() must finish (or, after a restart of the
// machine, may have to). Cheap enough to ask at every lock: one read of the log's header.
bool any_journal(const std::string& folder);
bool may_hold_journal(const std::string& folder);

// Makes every commit in `folder` durable in its files and starts the log again (the change
// hook calls it; so does the end of the last session).
void settle(const std::string& folder);
// Settles every log this process has used and removes those nobody else has open.
void close_logs();

// Tests only: called at every step of commit() where a crash leaves a distinct state on disk.
using CrashHook = void (*)(const char* point);
void set_crash_hook(CrashHook hook);
// Tests only: from now on this process takes the machine for restarted, as after a power cut
// (what headers say was applied is not trusted; every record since a checkpoint is replayed).
void simulate_restart();

// The checksum of the log's records (64-bit, word-wise; detects a torn or partly written one).
std::uint64_t checksum(const void* data, std::size_t n);

}  // namespace zorp::engine::session::journal
