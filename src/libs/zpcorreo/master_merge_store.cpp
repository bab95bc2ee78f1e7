// The keyed store of the master merge: received rows stored into a table by a key, a key held
// by a row marked deleted reviving that row rather than adding a second one.
#include "libs/zpcorreo/area_key.h"
#include "libs/zpcorreo/master_merge.h"
#include "libs/zpcorreo/xml.h"

#include "engine/format/cdx_key.h"
#include "engine/table/record_row.h"
#include "platform/error.h"
#include "platform/text.h"

namespace zorp::zpcorreo {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

KeyedStore::KeyedStore(Xml& xml, runtime::Runtime& rt, Area& table, Area& source,
                       const std::string& key)
    : xml_(xml), table_(table), source_(source) {
    // Reached with an empty key when the caller gave none and the table's primary key is empty
    // too, since keyed() falls back to that one.
    if (key.empty())
        throw Error(err::kTagNotFound,
                    "table " + table.alias + " has no primary key to store received rows by",
                    table.alias);
    table_key_ = std::make_unique<AreaKey>(table, key, rt.context(), nullptr);
    // Built from the table key's format, so table_key_ must exist first; both sides then give
    // strings that can be compared in the map.
    source_key_ = std::make_unique<AreaKey>(source, key, rt.context(), &table_key_->format());
    const std::uint32_t n = table.work_area().record_count();
    rows_.reserve(n);
    // Record numbers start at 1, which leaves 0 free to mean "none" in find(). emplace keeps the
    // first entry, so if rows 3 and 8 share a key, row 3 is the one found.
    for (std::uint32_t r = 1; r <= n; ++r) rows_.emplace((*table_key_)(r), r);
}

KeyedStore::~KeyedStore() = default;

std::uint32_t KeyedStore::find(std::uint32_t row) {
    const auto it = rows_.find((*source_key_)(row));
    return it == rows_.end() ? 0 : it->second;
}

void KeyedStore::add(std::uint32_t row, std::uint32_t recno) {
    rows_.emplace((*source_key_)(row), recno);
}

std::uint32_t KeyedStore::store(std::uint32_t row) {
    const std::uint32_t found = find(row);
    source_.go(row);
    // The load call receives aliases, not row numbers, so both areas must be positioned before it.
    if (!found) {
        xml_.dbc_loadxml_normal(source_.alias, table_.alias, "1");
        const std::uint32_t recno = table_.recno();
        add(row, recno);
        return recno;
    }
    WorkArea& wa = table_.work_area();
    wa.go(found);
    // Revived before the overwrite, so the stored row does not stay marked deleted.
    if (wa.deleted()) table_.set_deleted(found, false);
    table_.go(found);
    source_.go(row);
    xml_.dbc_loadxml_normal(source_.alias, table_.alias, "2");
    return found;
}

KeyedStore& MasterVisit::keyed(std::string_view alias, const std::string& key) {
    Area* t = rt.area(alias);
    if (!t)
        throw Error(err::kAliasNotFound, "table " + std::string(alias) + " is not open",
                    std::string(alias));
    const std::string& k = key.empty() ? t->primary_key : key;
    // Lowercased, so "Pp_Meta" and "PP_META" share one store. The cursor is not part of the id, so
    // the map must not outlive its visit.
    const std::string id = text::lower(t->alias) + "|" + text::lower(k);
    auto& slot = (*stores)[id];
    if (!slot) slot = std::make_unique<KeyedStore>(xml, rt, *t, cursor, k);
    return *slot;
}

std::uint32_t MasterVisit::store(std::string_view alias, std::uint32_t row,
                                 const std::string& key) {
    return keyed(alias, key).store(row);
}

FormulationRules& formulation_rules() {
    // Built at the first call; the reference is mutable, so a replaced rule holds for later
    // callers.
    static FormulationRules rules = formulation_merge_rules();
    return rules;
}

}  // namespace zorp::zpcorreo
