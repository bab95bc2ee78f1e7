// io::File: random-access byte storage under every table, memo and index file. The format
// layers (DBF, FPT, CDX) do all their I/O through it, so that the same code runs over a disk
// file, over memory (cursors), and over the transaction layer's private overlay (writes held
// back until the outermost transaction commits through the journal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorp::engine::io {

class File {
  public:
    virtual ~File() = default;

    // The name used in error messages (the OS path for disk files).
    virtual const std::string& name() const = 0;

    // Reads up to n bytes at offset; returns the count read (short only at end of file).
    virtual std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) = 0;
    // Writes n bytes at offset, growing the file if needed. Throws zorp::Error on failure.
    virtual void write_at(std::uint64_t offset, const void* buf, std::size_t n) = 0;
    virtual std::uint64_t size() = 0;
    virtual void truncate(std::uint64_t size) = 0;
    // Makes written bytes durable (fdatasync for disk files; nothing for memory).
    virtual void sync() = 0;

    // Advisory byte-range locks between processes (open-file-description locks for disk
    // files, so closing another descriptor never drops them). Exclusive locks only, as the
    // xBase scheme uses. try_lock returns false when another holder has the range.
    virtual bool try_lock(std::uint64_t offset, std::uint64_t length) = 0;
    virtual void unlock(std::uint64_t offset, std::uint64_t length) = 0;

    // Whether this file was opened read-only.
    virtual bool read_only() const = 0;

    // Whether `path` names this very file still (not removed or replaced by a rename since it
    // was opened). Files that are not on disk have no path to lose: always true.
    virtual bool is_at(const std::string& path) const {
        (void)path;
        return true;
    }
};

enum class OpenMode { ReadOnly, ReadWrite };

// Opens an existing disk file. Throws zorp::Error 1 (does not exist) or 1705 (access denied).
std::unique_ptr<File> open_disk_file(const std::string& path, OpenMode mode);
// Creates (or truncates) a disk file for reading and writing.
std::unique_ptr<File> create_disk_file(const std::string& path);
// An empty file in memory, named for messages.
std::unique_ptr<File> memory_file(std::string name);

// Folder operations of the disk layer (fault injection sees them; io/fault.h). Each throws
// zorp::Error 1705 naming the path on failure. remove_file returns false when there was no such
// file. sync_folder makes renames and removals in `folder` durable.
void rename_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
void sync_folder(const std::string& folder);

// Changes made beside the commit log. Commits reach their files through the log of their
// folder, and the files are made durable only now and then (session/journal.h); a change that
// bypasses the log (a rename, a removal, a creation, a file's first direct write) must find
// every earlier commit of the folder durable, or replaying the log after a power cut would
// write over it. The disk layer therefore calls the hook with the folder before each such
// change; the session installs it. The log's own writes run inside a LogScope and are exempt.
using ChangeHook = void (*)(const std::string& folder);
void set_change_hook(ChangeHook hook);
class LogScope {
  public:
    LogScope();
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;
};

}  // namespace zorp::engine::io
