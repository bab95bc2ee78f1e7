// Files: the file operations the system's conventions ask for, over OS paths (UTF-8,
// see path.h; callers resolve names with path::join first). Failures throw zorp::Error with
// the xBase numbers: 1 (file does not exist), 1705 (access denied) or 1102 (cannot create
// file), the message naming the file and the OS reason in the details.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zorp::files {

// Whole-file reading and writing (bytes unchanged).
std::string read(const std::string& path);
void write(const std::string& path, std::string_view bytes);  // create or truncate
// The same with the bytes handed over piece by piece: `produce` calls its sink with each.
void write(const std::string& path,
           const std::function<void(const std::function<void(std::string_view)>& sink)>& produce);
void append(const std::string& path, std::string_view bytes);  // create when missing
// Atomic whole-file write: a temporary file beside `path` is written and synced, then renamed
// over `path`; readers see the old content or the new, never a part.
void write_atomic(const std::string& path, std::string_view bytes);

// Copies `from` over `to` (replaced when it exists, also when read-only). The copy keeps the
// source's permission bits and modification time.
void copy(const std::string& from, const std::string& to);
// The same, atomically: the bytes go to a temporary name in the folder of `to`, are synced,
// and the file is renamed over `to` (a symbolic link there is replaced, never followed); a
// kill or a failure leaves `to` as it was or whole, and no temporary file behind a failure.
void copy_atomic(const std::string& from, const std::string& to);
// copy_atomic's temporary for `to` is hidden beside it: "." + its name + "." + a unique name +
// ".tmp". A process killed while copying leaves it; this removes those of `to` (its name
// compared without case) and returns how many. Call it where no other copy to `to` runs.
int remove_stale_copies(const std::string& to);
// Flushes a file or a folder (its entries) to the disk.
void sync(const std::string& path);
// Renames `from` to `to`, first erasing a file of the target name (the convention "a rename
// first erases a file of the target name"). Falls back to copy+delete across file systems.
void rename(const std::string& from, const std::string& to);
// Deletes a file whatever its read-only bit. Returns false when there was no such file.
bool remove(const std::string& path);
// Deletes every file matching `mask` lying directly in `folder` (hidden ones included when the
// mask matches them; folders untouched). Returns the count.
int remove_matching(const std::string& folder, std::string_view mask);

// Creates `folder` and any missing parent (no error when it exists).
void make_dirs(const std::string& folder);
std::uint64_t size(const std::string& path);
bool is_read_only(const std::string& path);
void set_read_only(const std::string& path, bool read_only);
void set_executable(const std::string& path);  // adds the execute bits where read is allowed

// deltree: removes `folder` (resolved as path::resolve does, so `\` and any case
// are accepted) with everything below it. Files go whatever their
// read-only or hidden state, subfolders depth first, read-only folders are made writable
// first; a symbolic link is removed itself, never followed. A missing folder is nothing to do.
// When an entry cannot be removed the removal ends there and the folder remains: deltree does not
// throw for that, it returns the failure, and throw_if_failed() turns it into zorp::Error 1705
// naming the entry for callers that report.
struct DeltreeResult {
    bool removed = true;      // false: something could not be removed
    std::string failed_path;  // the entry that could not be removed
    std::string reason;       // the OS reason
    explicit operator bool() const { return removed; }
    void throw_if_failed() const;
};
DeltreeResult deltree(const std::string& folder);

// calcula_espacio_dir: total size in bytes of the files lying directly in the folders
// `bitmaps`, `data`, `dll`, `reports` and `sys` of `folder` (names found without case; a missing
// folder adds nothing; subfolders, hidden files and symbolic links not counted).
std::uint64_t calcula_espacio_dir(const std::string& folder);
// calcula_espacio_exe: total size in bytes of the files matching `*.exe` lying
// directly in `folder`.
std::uint64_t calcula_espacio_exe(const std::string& folder);

}  // namespace zorp::files
