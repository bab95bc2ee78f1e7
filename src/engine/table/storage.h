// Storage: where a table's three files live. A table asks its storage for the DBF, the memo
// file and the structural index by role, and for replacements when it rewrites them (pack,
// zap, restructure). Disk storage resolves the names without case beside the DBF; memory
// storage holds cursors; the session layer wraps either to interpose its transaction overlay.
// Every byte a table reads or writes goes through the io::File objects handed out here.
#pragma once

#include "engine/io/file.h"
#include "engine/io/lock_wait.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorp::engine::table {

// A byte no other lock uses (past the use slots and the waiting area): the writer of a
// rewrite's temporary "<file>.<pid>.new" holds it until the temporary belongs to a marker, so
// that no opening takes a temporary still being written (by a process of another machine,
// whose number says nothing here) for a dead process's.
inline constexpr std::uint64_t kTemporaryGuard = io::kWaitBase + io::kWaitSlots;

enum class Part { Data, Memo, Index };  // .dbf, .fpt, .cdx

class Storage {
  public:
    virtual ~Storage() = default;

    // The name of a part in messages (the resolved OS path, or "cursor.fpt" for a cursor).
    virtual std::string name(Part part) const = 0;
    virtual bool exists(Part part) = 0;
    // Opens an existing part (zorp::Error 1 when absent, 1705 when refused).
    virtual std::unique_ptr<io::File> open(Part part, io::OpenMode mode) = 0;
    // Creates a part, empty, in place (a new table, a memo or index added later).
    virtual std::unique_ptr<io::File> create(Part part) = 0;
    virtual void remove(Part part) = 0;

    // A new, empty file to be written aside and later put in place of `part`.
    virtual std::unique_ptr<io::File> create_replacement(Part part) = 0;
    // Puts the written replacements in place (disk: synced, then renamed over the originals;
    // the memo and index go first, the DBF last; a marker file "<table>.replacing" lists the
    // renames while they happen, and opening the table finishes them after a crash) and
    // returns each part reopened read-write, in the same order. Parts absent from the list are left
    // alone; the caller has closed its handles of the replaced parts.
    using Replacement = std::pair<Part, std::unique_ptr<io::File>>;
    virtual std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> replacements) = 0;
    // The same, together with a change made in place to other files (a member table's
    // database container): `change` writes and syncs `files`, and the rewrite and the change
    // happen both or neither, after a crash too. Disk storage keeps a copy of each of `files`
    // under an undo marker while `change` runs (the files must lie in the table's folder) and
    // puts the copies back when it or anything before the renames fails. The default runs
    // `change` first, then the renames (storages without a marker of their own).
    struct Alongside {
        std::vector<std::string> files;  // OS paths
        std::function<void()> change;
    };
    virtual std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> replacements, const Alongside& alongside) {
        alongside.change();
        return commit_replacements(std::move(replacements));
    }
    // Removes the table's files (DROP TABLE), with the change of `alongside` (may be null) as
    // one: both or neither, as commit_replacements. The table's handles stay usable until it
    // is closed. The default runs the change first.
    virtual void remove_all(const Alongside* alongside) {
        if (alongside) alongside->change();
        remove(Part::Index);
        remove(Part::Memo);
        remove(Part::Data);
    }
    // Removes every replacement created and not committed (a rewrite that failed halfway).
    virtual void discard_replacements() = 0;

    // The dBASE memo file (.dbt) of an old table that has no .fpt, opened read-only; null
    // when there is none (the default). remove_legacy_memo() deletes it once a rewrite has put
    // the memos into an FPT file.
    virtual std::unique_ptr<io::File> open_legacy_memo() { return nullptr; }
    virtual void remove_legacy_memo() {}
};

// The storage of the DBF at `path`: the file itself when it exists in any letter case (else
// `path` as given, with ".dbf" added when it has no extension), and the memo and index beside
// it with the same stem and extensions ".fpt" and ".cdx" (found without case; created lower
// case when the DBF's extension is lower case, else upper case). A database container
// (extension ".dbc") has ".dct" and ".dcx" instead.
std::unique_ptr<Storage> disk_storage(const std::string& path);
// Cursor storage: three memory files named `name` + ".dbf"/".fpt"/".cdx".
std::unique_ptr<Storage> memory_storage(const std::string& name);

// A path resolved without case: each component that does not exist as written is looked up
// case-insensitively in its folder. Components that exist in no spelling are kept as written.
std::string resolve_without_case(const std::string& path);

}  // namespace zorp::engine::table
