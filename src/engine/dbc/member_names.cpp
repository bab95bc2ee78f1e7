#include "engine/dbc/member_names.h"

#include "engine/dbc/database.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace zorp::engine::dbc {

namespace {

namespace fs = std::filesystem;

struct Stamp {
    std::uintmax_t size = 0, memo_size = 0;
    fs::file_time_type time{}, memo_time{};
    bool operator==(const Stamp&) const = default;
};

struct Kept {
    Stamp stamp;
    std::map<std::string, std::vector<std::string>> members;  // canonical DBF path -> names
};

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
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(dbc).parent_path(), ec))
        if (text::iequal(e.path().filename().string(), memo.filename().string())) {
            s.memo_size = e.file_size(ec);
            s.memo_time = e.last_write_time(ec);
        }
    return s;
}

Kept read_container(const std::string& dbc, const Stamp& stamp) {
    Kept k;
    k.stamp = stamp;
    Database db = Database::open(dbc, OpenDatabaseOptions{false, true});
    for (const MemberTable& t : db.tables()) {
        std::vector<std::string> names;
        for (const FieldMeta& f : db.fields(t.name)) names.push_back(text::lower(f.name));
        k.members[canonical(db.table_file(t))] = std::move(names);
    }
    return k;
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
    auto m = it->second.members.find(canonical(dbf_path));
    return m == it->second.members.end() ? std::vector<std::string>{} : m->second;
}

void forget_member_names(const std::string& dbc_path) {
    std::lock_guard lock(g_mutex);
    g_kept.erase(canonical(dbc_path));
}

}  // namespace zorp::engine::dbc
