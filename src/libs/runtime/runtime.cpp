#include "libs/runtime/runtime.h"

#include "platform/path.h"
#include "platform/text.h"

namespace zorp::runtime {

Runtime::Runtime(Clock& clock, ui::Ui& ui, std::string installation_folder)
    : current_folder(std::move(installation_folder)), clock_(clock), ui_(ui) {
    globals.gcrutacli = path::with_trailing_slash(current_folder);
    globals.gcolddir = current_folder;
}

Runtime::~Runtime() = default;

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

Area& Runtime::open(std::string alias, engine::table::Table table, bool cursor) {
    close(alias);
    auto a = std::make_unique<Area>(Area{std::move(alias), std::move(table), cursor, {}, 0});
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
