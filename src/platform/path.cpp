// Path names, case-insensitive resolution, masks and sorted listings (see path.h).
#include "platform/path.h"

#include "platform/text.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace zorp::path {
namespace {

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// Folds a UTF-8 name for comparison without case: every code point the code page has becomes
// the code point of its upper-case byte; others stay; a malformed byte becomes a value above
// the Unicode range so that it only equals itself.
std::u32string fold(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const char32_t cp = text::decode_utf8(s, i);
        if (cp == text::kMalformedUtf8) {
            for (std::size_t k = at; k < i; ++k)
                out.push_back(0x110000 + static_cast<unsigned char>(s[k]));
            continue;
        }
        // A character outside the code page gives a negative byte and is kept as it is. Otherwise
        // the byte is upper-cased and turned back: "ñ" is byte 0xF1, its upper case 0xD1, which is
        // "Ñ" again.
        const int b = text::byte_of(cp);
        out.push_back(b < 0 ? cp
                            : text::code_point(
                                  static_cast<unsigned char>(text::upper(static_cast<char>(b)))));
    }
    return out;
}

// Walks mask and name together and keeps one point to go back to: `star` is the last `*` seen,
// `back` the place in the name where its run ends. On a mismatch that run grows by one character
// and matching resumes after the star. With "*ab" and "aab", the second "a" fails against "b", so
// the run takes the first "a" and "ab" then matches the rest.
bool match_folded(const std::u32string& mask, const std::u32string& name) {
    std::size_t m = 0, n = 0, star = std::u32string::npos, back = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == U'*') {
            star = m++;
            back = n;
        } else if (star != std::u32string::npos) {
            m = star + 1;
            n = ++back;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    // The name is used up here, and trailing stars have matched the empty run, so "ab*" accepts
    // "ab". A mask with anything else left over needed a longer name.
    return m == mask.size();
}

bool lstat_ok(const std::string& p, struct stat& st) {
    return ::lstat(p.c_str(), &st) == 0;
}

// An empty folder name means the working folder. A folder that cannot be opened gives no names
// instead of an error, which is why list() returns an empty list for a missing one.
std::vector<std::string> read_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

// Names equal in sort_key are ordered by their bytes, so "A.txt" comes before "a.txt" and the
// order never depends on how the system returns the entries.
bool name_less(const std::string& a, const std::string& b) {
    const std::string ka = sort_key(a), kb = sort_key(b);
    if (ka != kb) return ka < kb;
    return a < b;
}

// One component looked up in `folder`: the exact spelling when it exists, else the first
// equal without case, else nullopt.
std::optional<std::string> lookup(const std::string& folder, const std::string& name) {
    struct stat st;
    const std::string exact = folder.empty() ? name : concat(folder, name);
    // lstat also finds a dangling symbolic link, so its name counts as existing. An exact hit
    // avoids reading the whole folder.
    if (lstat_ok(exact, st)) return name;
    std::vector<std::string> hits;
    for (auto& n : read_names(folder))
        if (same_name(n, name)) hits.push_back(n);
    if (hits.empty()) return std::nullopt;
    // Several entries may differ only in case. Taking the smallest by name_less makes the choice
    // repeatable: "a.Txt" beside "A.TXT" and "a.txt" gives "A.TXT".
    return *std::min_element(hits.begin(), hits.end(), name_less);
}

// Resolves `comps` starting at `start` ("/" or "" for relative, or an already resolved path).
std::string resolve_from(std::string start, const std::vector<std::string>& comps) {
    std::string cur = std::move(start);
    bool lost = false;  // a component was missing: keep the rest as written
    for (const auto& c : comps) {
        std::string next = c;
        // ".." is passed on without a lookup and stays in the path for the OS to follow. After the
        // first missing component nothing more is looked up: with only "/Data" on disk,
        // "/data/Foo/bar" becomes "/Data/Foo/bar".
        if (!lost && c != "..") {
            if (auto hit = lookup(cur, c))
                next = *hit;
            else
                lost = true;
        }
        cur = cur.empty() ? next : concat(cur, next);
    }
    // A relative path without components, such as "" or ".", means the working folder.
    if (cur.empty()) return ".";
    return cur;
}

}  // namespace

std::vector<std::string> components(std::string_view p) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i])) ++i;
        std::size_t j = i;
        while (j < p.size() && !is_sep(p[j])) ++j;
        if (j > i) {
            std::string_view c = p.substr(i, j - i);
            if (c != ".") out.emplace_back(c);
        }
        i = j;
    }
    return out;
}

std::string slashes(std::string_view p) {
    std::string out(p);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string file_name(std::string_view p) {
    std::size_t i = p.size();
    while (i > 0 && !is_sep(p[i - 1])) --i;
    return std::string(p.substr(i));
}

std::string parent(std::string_view p) {
    std::size_t i = p.size();
    while (i > 0 && !is_sep(p[i - 1])) --i;
    if (i == 0) return {};
    // Steps back over the whole run of separators, so "a//b" gives "a". Reaching the start means
    // only separators came before the name, as in "/b", and the parent is the root.
    std::size_t j = i - 1;
    while (j > 0 && is_sep(p[j - 1])) --j;
    if (j == 0) return "/";
    return slashes(p.substr(0, j));
}

std::string extension(std::string_view p) {
    const std::string name = file_name(p);
    const auto dot = name.rfind('.');
    // A dot in first place marks a hidden name, not an extension: ".profile" has none, and stem()
    // returns it whole. Only the last dot counts, so "a.tar.gz" has ".gz".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

std::string stem(std::string_view p) {
    const std::string name = file_name(p);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string replace_extension(std::string_view p, std::string_view ext) {
    // The extension is the very end of `p`, so cutting its length leaves the folder part and its
    // separators as written.
    const std::string ex = extension(p);
    std::string out(p.substr(0, p.size() - ex.size()));
    out.append(ext);
    return out;
}

bool is_absolute(std::string_view p) {
    return !p.empty() && is_sep(p[0]);
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (is_sep(c) || c == '\0') return false;
    return true;
}

bool is_within(std::string_view root, std::string_view candidate) {
    // Folds "." and ".."; false when ".." climbs above the start.
    auto normal = [](std::string_view p, std::vector<std::string>& out) {
        for (auto& c : components(p)) {
            if (c != "..") {
                out.push_back(std::move(c));
            } else if (out.empty()) {
                return false;
            } else {
                out.pop_back();
            }
        }
        return true;
    };
    const std::string full =
        is_absolute(candidate) ? std::string(candidate) : concat(root, candidate);
    // A relative and an absolute path cannot be compared without knowing the working folder, so
    // the answer is no.
    if (is_absolute(root) != is_absolute(full)) return false;
    std::vector<std::string> r, c;
    if (!normal(root, r) || !normal(full, c)) return false;
    // Compares whole components, so "/a/bc" is not inside "/a/b" although the text starts the
    // same. The root itself counts as inside. With root "/a/b", "../c" folds to "/a/c" and fails.
    return c.size() >= r.size() && std::equal(r.begin(), r.end(), c.begin());
}

std::string concat(std::string_view a, std::string_view b) {
    // An empty `a` must not add a separator, or the relative name "x" would turn into "/x".
    if (is_absolute(b) || a.empty()) return slashes(b);
    std::string out = slashes(a);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    std::string_view rest = b;
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    // The root already ends in its slash; "/" and "x" give "/x", not "//x".
    if (out != "/") out.push_back('/');
    out.append(slashes(rest));
    return out;
}

std::string with_trailing_slash(std::string_view p) {
    std::string out = slashes(p);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty() || out.back() != '/') out.push_back('/');
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    return fold(a) == fold(b);
}

std::string sort_key(std::string_view name) {
    return text::upper(text::cp1252(name));
}

bool match_mask(std::string_view mask, std::string_view name) {
    // "*.*" needs this shortcut, because match_folded would insist on a dot and refuse "README".
    if (mask == "*.*" || mask == "*") return true;
    return match_folded(fold(mask), fold(name));
}

bool is_hidden_name(std::string_view name) {
    return !name.empty() && name[0] == '.';
}

std::string resolve(std::string_view p) {
    return resolve_from(is_absolute(p) ? "/" : "", components(p));
}

std::string join(std::string_view base, std::string_view rel) {
    if (is_absolute(rel)) return resolve(rel);
    std::vector<std::string> comps = components(base);
    for (auto& c : components(rel)) comps.push_back(std::move(c));
    // Both parts are resolved as one list, so a missing component in `base` also stops the lookups
    // for `rel`.
    return resolve_from(is_absolute(base) ? "/" : "", comps);
}

std::string join(std::string_view base, std::initializer_list<std::string_view> rels) {
    std::string cur(base);
    // Each step resolves the path gathered so far again, and an absolute element drops everything
    // before it.
    for (auto r : rels) cur = join(cur, r);
    return cur;
}

std::optional<std::string> find(std::string_view base, std::string_view rel) {
    std::string p = join(base, rel);
    // exists() follows links, so a dangling link that join() found by name still gives nullopt
    // here.
    if (!exists(p)) return std::nullopt;
    return p;
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<Entry> list(std::string_view folder_in, const ListOptions& options) {
    const std::string folder = resolve(folder_in);
    std::vector<Entry> out;
    for (auto& name : read_names(folder)) {
        if (!options.include_hidden && is_hidden_name(name)) continue;
        if (!match_mask(options.mask, name)) continue;
        Entry e;
        e.path = concat(folder, name);
        struct stat st;
        if (!lstat_ok(e.path, st)) continue;  // vanished meanwhile
        e.is_symlink = S_ISLNK(st.st_mode);
        // A followed link takes the type, size and permissions of its target. When the target is
        // missing, `st` still describes the link, and the entry is neither file nor folder.
        if (e.is_symlink && options.follow_symlinks) {
            struct stat target;
            if (::stat(e.path.c_str(), &target) == 0) st = target;
        }
        if (!e.is_symlink || options.follow_symlinks) {
            e.is_dir = S_ISDIR(st.st_mode);
            e.is_file = S_ISREG(st.st_mode);
        }
        e.hidden = is_hidden_name(name);
        // Looks only at the owner's write bit, whoever runs the process: mode 0444 is read-only,
        // 0644 is not.
        e.read_only = (st.st_mode & S_IWUSR) == 0;
        e.size = e.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
        // The name is moved out last, since the mask, the path and the hidden test above still
        // read it.
        e.name = std::move(name);
        // The kind can be checked only now, once the flags are set from the file's status.
        if (options.kind == Kind::Files && !e.is_file) continue;
        if (options.kind == Kind::Folders && !e.is_dir) continue;
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return name_less(a.name, b.name); });
    return out;
}

std::vector<Entry> files_in(std::string_view folder, std::string_view mask) {
    ListOptions o;
    o.mask = std::string(mask);
    o.kind = Kind::Files;
    // The ListOptions default includes hidden names, so this has to be switched off explicitly.
    o.include_hidden = false;
    o.follow_symlinks = false;
    return list(folder, o);
}

}  // namespace zorp::path
