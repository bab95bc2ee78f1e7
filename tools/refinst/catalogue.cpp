// The catalogue in order: the groups' entries, appended group by group.
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"

namespace zorp::refinst {

// Puts the catalogue together by letting each group append to one list, so call order is catalogue
// order. every_table decides whether the last three groups join: Tables::All says yes at either
// size, BySize only for Large, and Chain never.
bool every_table(const Options& o) {
    return o.tables == Tables::All || (o.tables == Tables::BySize && o.size == Size::Large);
}

std::vector<TableDef> all_tables(const Options& o) {
    std::vector<TableDef> out;
    core_tables(o, out);
    legacy_tables(o, out);
    retired_tables(o, out);
    accounting_tables(o, out);
    if (every_table(o)) {
        master_tables(o, out);
        formulation_tables(o, out);
        unit_tables(o, out);
    }
    return out;
}

std::vector<RelationDef> all_relations(const Options& o) {
    (void)o;
    std::vector<RelationDef> out;
    core_relations(out);
    return out;
}

DictionaryNews all_news(const Options& o) {
    DictionaryNews out;
    core_news(o, out);
    return out;
}

}  // namespace zorp::refinst
