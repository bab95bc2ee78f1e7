// The stores a visit of the master merge keeps, one per target and key, and the formulation
// rules installed in this process.
#include "libs/zpcorreo/master_merge.h"

#include "platform/error.h"
#include "platform/text.h"

namespace zorp::zpcorreo {

using runtime::Area;

KeyedStore& MasterVisit::keyed(std::string_view alias, const std::string& key) {
    Area* t = rt.area(alias);
    if (!t)
        throw Error(err::kAliasNotFound, "table " + std::string(alias) + " is not open",
                    std::string(alias));
    const std::string& k = key.empty() ? t->primary_key : key;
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
    static FormulationRules rules = formulation_merge_rules();
    return rules;
}

}  // namespace zorp::zpcorreo
