#include "libs/runtime/runtime.h"

#include "platform/path.h"
#include "platform/text.h"

namespace zorp::runtime {

Runtime::Runtime(Clock& clock, ui::Ui& ui, std::string installation_folder)
    : current_folder(std::move(installation_folder)), clock_(clock), ui_(ui) {
    globals.gcrutacli = path::with_trailing_slash(current_folder);
    globals.gcolddir = current_folder;
}

Runtime::~Runtime() {
    // The tables first: member tables are closed before the database that holds them (the
    // members' own order would end the database first).
    areas_.clear();
    database_.reset();
}

engine::dbc::Database& Runtime::open_database(const std::string& path) {
    database_.reset();
    engine::dbc::OpenDatabaseOptions o;
    o.exclusive = false;
    database_.emplace(engine::dbc::Database::open(path, o));
    return *database_;
}

NameList* Runtime::list(std::string_view name) {
    if (name.empty() || text::iequal(name, "oCollectionTable")) return &lists.oCollectionTable;
    if (text::iequal(name, "oCollectionMaster")) return &lists.oCollectionMaster;
    if (text::iequal(name, "oCollectionFile")) return &lists.oCollectionFile;
    for (auto& [n, l] : collections)
        if (text::iequal(n, name)) return &l;
    return nullptr;
}

Area* Runtime::area(std::string_view alias) {
    for (auto& a : areas_)
        if (text::iequal(a->alias, alias)) return a.get();
    return nullptr;
}

int Area::column(std::string_view name) const {
    if (columns.empty()) return table.field_index(name);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (text::iequal(columns[i], name)) return static_cast<int>(i);
    return -1;
}

std::string Area::column_name(int f) const {
    if (!columns.empty()) return text::lower(columns[static_cast<std::size_t>(f)]);
    return text::lower(table.fields()[static_cast<std::size_t>(f)].name);
}

void shorten_names(std::vector<engine::table::FieldSpec>& specs,
                   const std::vector<std::string>& names) {
    std::vector<std::string> used;
    auto taken = [&](const std::string& n) {
        for (const auto& u : used)
            if (text::iequal(u, n)) return true;
        return false;
    };
    for (std::size_t i = 0; i < specs.size(); ++i) {
        std::string n = text::upper(names[i].substr(0, 10));
        for (int k = 1; taken(n); ++k) {
            const std::string suffix = std::to_string(k);
            n = text::upper(names[i].substr(0, 10 - suffix.size())) + suffix;
        }
        used.push_back(n);
        specs[i].name = n;
    }
}

Area& Runtime::create_cursor(std::string alias, std::vector<engine::table::FieldSpec> specs,
                             std::vector<std::string> names) {
    shorten_names(specs, names);
    auto t = engine::table::Table::create_cursor(alias, specs);
    return open(std::move(alias), std::move(t), true, std::move(names));
}

Area& Runtime::open(std::string alias, engine::table::Table table, bool cursor,
                    std::vector<std::string> columns) {
    close(alias);
    auto a = std::make_unique<Area>(
        Area{std::move(alias), std::move(table), cursor, std::move(columns), {}, {}, {}, 0});
    if (a->table.record_count() > 0) a->recno = 1;
    areas_.push_back(std::move(a));
    return *areas_.back();
}

void Runtime::close(std::string_view alias) {
    for (auto it = areas_.begin(); it != areas_.end(); ++it) {
        if (text::iequal((*it)->alias, alias)) {
            (*it)->table.close();
            areas_.erase(it);
            return;
        }
    }
}

std::vector<std::string> Runtime::aliases() const {
    std::vector<std::string> out;
    for (const auto& a : areas_) out.push_back(a->alias);
    return out;
}

}  // namespace zorp::runtime
