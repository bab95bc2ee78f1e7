// Paths (docs/architecture.md). Names that come from data or from the system's own tables may use
// `\` or `/` as separator; the helpers here accept both, resolve every component case-insensitively
// against what exists, and produce OS paths with `/`.
//
// Encoding: all strings here are OS paths and names in UTF-8 (the edge rule of text.h). A name
// held as data (cp1252 bytes) is converted with zorp::utf8() before it is joined. Comparison
// without case folds each character through the code page's upper case (text.h), so "ñ"
// matches "Ñ"; characters outside the code page compare as they are.
//
// Hidden = name starting with '.'. Read-only = no write permission for the owner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::path {

// --- Pure name helpers (no file system access) ---

// Splits on `\` and `/`, dropping empty components and "." (".." is kept).
std::vector<std::string> components(std::string_view p);
// `p` with every `\` turned into `/`.
std::string slashes(std::string_view p);
// Last component ("" when `p` ends with a separator), and everything before it (without the
// trailing separator; "" when there is none, "/" for the root).
std::string file_name(std::string_view p);
std::string parent(std::string_view p);
// Extension with its dot (".XML"), "" when none; the name without its extension; the name with
// the extension replaced (`ext` given with its dot, or "" to drop it).
std::string extension(std::string_view p);
std::string stem(std::string_view p);
std::string replace_extension(std::string_view p, std::string_view ext);
// Whether `p` is absolute (starts with a separator).
bool is_absolute(std::string_view p);
// A plain file name: not empty, no separator, not "." or "..", no NUL.
bool is_plain_name(std::string_view name);
// Lexical: whether `candidate` (after joining to `root` when relative and folding "." and "..")
// stays inside `root`. No file system access, no case folding.
bool is_within(std::string_view root, std::string_view candidate);
// `a` + "/" + `b` without resolution (b's separators normalised; b absolute gives b).
std::string concat(std::string_view a, std::string_view b);
// Ensures exactly one trailing `/`.
std::string with_trailing_slash(std::string_view p);

// Case-insensitive name comparison (see the header comment) and the sort key of listings:
// the name upper-cased in the code page, compared in byte order.
bool same_name(std::string_view a, std::string_view b);
std::string sort_key(std::string_view name);
// Masks with `*` (any run, also empty) and `?` (exactly one character), matched without case
// against the whole name. "*.*" and "*" match every name (with or without a dot).
bool match_mask(std::string_view mask, std::string_view name);
// Whether a name is hidden (starts with '.').
bool is_hidden_name(std::string_view name);

// --- Resolution against the file system ---

// `base` joined with `rel` (which may use `\` or `/`; if absolute, `base` is ignored). Each
// component of `rel` is looked up in the folder reached so far: an entry spelled exactly so is
// taken, else the first entry (in sort_key order, then bytes) equal without case; from the
// first component that exists in no spelling on, the rest is kept as written. `base` itself is
// resolved the same way. The result need not exist.
std::string join(std::string_view base, std::string_view rel);
// Several components: join(join(a, b), c)...
std::string join(std::string_view base, std::initializer_list<std::string_view> rels);
// `p` (absolute, or relative to the process's working folder) resolved as join does.
std::string resolve(std::string_view p);
// The resolved path when it exists (any kind), else nullopt.
std::optional<std::string> find(std::string_view base, std::string_view rel);

bool exists(const std::string& p);   // anything (a dangling symbolic link does not count)
bool is_dir(const std::string& p);   // a folder (following links)
bool is_file(const std::string& p);  // a regular file (following links)

// --- Listings ---

struct Entry {
    std::string name;  // as on disk
    std::string path;  // folder + "/" + name
    bool is_dir = false;
    bool is_file = false;  // regular file (not following a symbolic link)
    bool is_symlink = false;
    bool hidden = false;
    bool read_only = false;
    std::uint64_t size = 0;  // regular files
};

enum class Kind { Files, Folders, All };
struct ListOptions {
    std::string mask = "*";
    Kind kind = Kind::All;
    bool include_hidden = true;
    bool follow_symlinks = false;  // when false, a symbolic link is neither file nor folder
};

// Entries of `folder` (resolved as join does) matching the options, sorted by sort_key, ties by
// the name's bytes. A missing folder gives an empty list; "." and ".." never appear.
std::vector<Entry> list(std::string_view folder, const ListOptions& options = {});
// "Files lying directly in a folder": regular files only (no folders, no symbolic links), not
// hidden, matching `mask`, sorted as list() sorts.
std::vector<Entry> files_in(std::string_view folder, std::string_view mask = "*");

}  // namespace zorp::path
