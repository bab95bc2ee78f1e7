#include "engine/dbc/member_names.h"

#include "engine/dbc/database.h"
#include "engine/dbc/property.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace zorp::engine::dbc {

namespace {

namespace fs = std::filesystem;

struct Stamp {
    std::uintmax_t size = 0, memo_size = 0;
    fs::file_time_type time{}, memo_time{};
    bool operator==(const Stamp&) const = default;
};

// A member's file is resolved only when a table of its file name is opened: resolving every
// member's path each time the container changed made every opening after a change of the
// structure cost a walk over the whole folder tree for each of the container's tables.
struct Member {
    std::string rel;  // relative to the container's folder, as the container stores it
    std::vector<std::string> names;
    std::optional<std::string> file;  // canonical, once resolved
};

struct Kept {
    Stamp stamp;
    std::string folder;
    std::multimap<std::string, Member> members;  // by file name, ASCII letters in lower case
};

std::string name_key(std::string_view p) {
    const std::size_t slash = p.find_last_of("/\\");
    std::string k(slash == std::string_view::npos ? p : p.substr(slash + 1));
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

std::mutex g_mutex;
std::map<std::string, Kept> g_kept;  // by canonical container path

std::string canonical(const std::string& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::path(p), ec);
    return ec ? p : c.string();
}

Stamp stamp_of(const std::string& dbc) {
    Stamp s;
    std::error_code ec;
    s.size = fs::file_size(dbc, ec);
    s.time = fs::last_write_time(dbc, ec);
    fs::path memo = fs::path(dbc).replace_extension(".dct");
    // The memo file as the container's own extension is spelt, else as any spelling (a listing
    // of the folder, which holds every table's files).
    const std::string ext = fs::path(dbc).extension().string();
    const bool upper =
        !ext.empty() && ext.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    fs::path spelt = fs::path(dbc).replace_extension(upper ? ".DCT" : ".dct");
    if (fs::is_regular_file(spelt, ec)) {
        s.memo_size = fs::file_size(spelt, ec);
        s.memo_time = fs::last_write_time(spelt, ec);
        return s;
    }
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(dbc).parent_path(), ec))
        if (text::iequal(e.path().filename().string(), memo.filename().string())) {
            s.memo_size = e.file_size(ec);
            s.memo_time = e.last_write_time(ec);
        }
    return s;
}

// The members and their fields, in one pass over the rows (Database::tables, table_file and
// fields give the same, a pass over the rows for each table).
Kept kept_from(const Database& db, const Stamp& stamp) {
    Kept k;
    k.stamp = stamp;
    k.folder = db.folder();
    std::map<std::int32_t, Member> by_id;
    for (const ObjectRow& r : db.rows())
        if (!r.deleted && r.parent == 1 && text::iequal(r.type, "Table") && !by_id.count(r.id)) {
            const std::string path = r.properties.string(prop::kPath).value_or("");
            by_id[r.id].rel = utf8(path.empty() ? text::lower(r.name) + ".dbf" : path);
        }
    for (const ObjectRow& r : db.rows())
        if (!r.deleted && text::iequal(r.type, "Field"))
            if (auto it = by_id.find(r.parent); it != by_id.end())
                it->second.names.push_back(text::lower(r.name));
    for (auto& [id, m] : by_id) k.members.emplace(name_key(m.rel), std::move(m));
    return k;
}

Kept read_container(const std::string& dbc, const Stamp& stamp) {
    return kept_from(Database::open(dbc, OpenDatabaseOptions{false, true}), stamp);
}

// The names of the member whose file is `dbf` (canonical), or null. Members of the same file
// name are resolved first; the others only when none of them is the file (a name that differs
// in the case of a letter beyond ASCII).
const std::vector<std::string>* find_member(Kept& k, const std::string& dbf) {
    auto is_file = [&](Member& m) {
        if (!m.file) m.file = canonical(path::join(k.folder, m.rel));
        return *m.file == dbf;
    };
    const auto [from, to] = k.members.equal_range(name_key(dbf));
    for (auto it = from; it != to; ++it)
        if (is_file(it->second)) return &it->second.names;
    for (auto& [key, m] : k.members)
        if (is_file(m)) return &m.names;
    return nullptr;
}

}  // namespace

std::vector<std::string> member_field_names(const std::string& dbf_path,
                                            const std::string& backlink) {
    if (backlink.empty()) return {};
    std::string link = utf8(backlink);
    std::replace(link.begin(), link.end(), '\\', '/');
    std::string dbc = path::join(path::parent(dbf_path), link);
    if (!path::is_file(dbc)) return {};
    dbc = canonical(dbc);
    const Stamp stamp = stamp_of(dbc);
    std::lock_guard lock(g_mutex);
    auto it = g_kept.find(dbc);
    if (it == g_kept.end() || !(it->second.stamp == stamp)) {
        try {
            it = g_kept.insert_or_assign(dbc, read_container(dbc, stamp)).first;
        } catch (const Error&) {
            return {};  // a damaged container names nothing; the DBF's own names hold
        }
    }
    const std::vector<std::string>* names = find_member(it->second, canonical(dbf_path));
    return names ? *names : std::vector<std::string>{};
}

void remember_member_names(const Database& db) {
    const std::string dbc = canonical(db.path());
    Kept k = kept_from(db, stamp_of(dbc));
    std::lock_guard lock(g_mutex);
    g_kept.insert_or_assign(dbc, std::move(k));
}

void forget_member_names(const std::string& dbc_path) {
    std::lock_guard lock(g_mutex);
    g_kept.erase(canonical(dbc_path));
}

}  // namespace zorp::engine::dbc
