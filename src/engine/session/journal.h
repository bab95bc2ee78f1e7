// The commit journal: how the outermost END TRANSACTION reaches the disk all or nothing.
//
// commit() writes every held range of every file of the transaction into one journal file in
// the database's folder, with a checksum over the whole, syncs it, gives it its final name
// (only a file with that name and a matching checksum counts as committed), then writes the
// ranges into the files, syncs them and removes the journal. A process killed before the
// rename leaves the files as before; killed after it, recover() replays the journal (replaying
// is idempotent) and the files are as after. The session runs recover() when a table is opened
// and when a shared table's writer takes a lock, before it writes.
//
// While it lives a journal is held by an open-file-description lock of its writer; recover()
// touches only journals nobody holds, that is, whose writer has died.
//
// Names: ".zorptx-<id>.jnl" (committed), ".zorptx-<id>.tmp" (being written).
#pragma once

#include "engine/io/file.h"
#include "engine/io/lock_wait.h"
#include "engine/session/tx_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::engine::session::journal {

struct FileChanges {
    std::string path;          // OS path of the file, as recovery will reopen it
    io::File* file = nullptr;  // the open file the changes are applied to
    const OverlayLayer* changes = nullptr;
};

// Commits the changes of all files as one. Throws zorp::Error when the journal cannot be
// written (nothing applied then) or a file cannot be written afterwards (the journal stays and
// the next opening completes the commit).
void commit(const std::string& folder, const std::vector<FileChanges>& files);

struct RecoveryReport {
    int replayed = 0;   // committed journals applied
    int discarded = 0;  // incomplete journals dropped
};
// Finishes or drops the journals in `folder` left by processes that died. Waits as `wait` says
// for journals whose writer is still committing, then throws 108. A missing folder is nothing
// to do.
RecoveryReport recover(const std::string& folder,
                       const io::LockWait& wait = io::default_lock_wait());

// Whether `folder` holds a journal file at all (committed or being written).
bool any_journal(const std::string& folder);

// Whether `folder` may hold a journal that recover() must see: any_journal() the first time
// and whenever another process has since created a journal there (the kernel watches the
// folder; on filesystems it cannot watch, any_journal() every time), and always while a
// commit of this process is unfinished. Cheap enough to ask at every lock.
bool may_hold_journal(const std::string& folder);

// The names journals have (committed or being written), and whether a commit of this process
// failed halfway and waits to be finished (journal_watch.cpp asks).
bool is_journal_file_name(const std::string& name);
bool has_unfinished();

// Tests only: called at every step of commit() where a crash leaves a distinct state on disk.
using CrashHook = void (*)(const char* point);
void set_crash_hook(CrashHook hook);

// The checksum of the journal (64-bit, word-wise; detects a torn or partly written file).
std::uint64_t checksum(const void* data, std::size_t n);

}  // namespace zorp::engine::session::journal
