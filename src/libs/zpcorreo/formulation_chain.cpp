// The functional-chain rule of CFF and NOV files: a received chain row makes (or revives) its
// project and component rows, named from the name tables, and becomes a new chain numbered
// after the highest live chain of its year, unit and budget type, unless that chain exists.
#include "libs/zpcorreo/formulation.h"
#include "libs/zpcorreo/xml.h"

#include "engine/session/session.h"
#include "platform/error.h"
#include "platform/text.h"

#include <cstdlib>

namespace zorp::zpcorreo::formulation {

using runtime::Area;

namespace {

constexpr const char* kProjectKey = "ano_eje+sec_ejec+tipo_presupuesto+sec_act_proy";
constexpr const char* kComponentKey = "ano_eje+sec_ejec+tipo_presupuesto+sec_componente";
constexpr const char* kChainKey =
    "ano_eje+sec_ejec+tipo_presupuesto+funcion+programa+sub_programa+sec_act_proy+"
    "sec_componente";

Area& open_area(MasterVisit& v, std::string_view alias) {
    Area* a = v.rt.area(alias);
    if (!a)
        throw Error(err::kAliasNotFound, "table " + std::string(alias) + " is not open",
                    std::string(alias));
    return *a;
}

// The project or component row of the chain: inserted when absent, revived and overwritten
// when deleted, left as it is when live; a new or revived row takes its name row's values.
void working_row(MasterVisit& v, std::uint32_t row, std::string_view table, const char* key,
                 Area& names, std::uint32_t name,
                 std::initializer_list<std::pair<std::string_view, std::string>> values,
                 std::initializer_list<std::string_view> copied) {
    Area& t = open_area(v, table);
    KeyedStore& store = v.keyed(table, key);
    const std::uint32_t found = store.find(row);
    if (found && !is_deleted(t, found)) return;
    const std::uint32_t stored = store.store(row);
    put_text(t, stored, "nombre", text_of(names, name, "nombre"));
    for (const auto& [column, value] : values) put_text(t, stored, column, value);
    if (copied.size()) copy_columns(names, name, t, stored, copied);
}

// The highest number among the live chains of the row's year, unit and budget type.
int highest_chain(Area& chains, Area& cursor, std::uint32_t row) {
    const std::string year = text_of(cursor, row, "ano_eje"),
                      unit = text_of(cursor, row, "sec_ejec"),
                      type = text_of(cursor, row, "tipo_presupuesto");
    int highest = 0;
    const std::uint32_t n = chains.work_area().record_count();
    for (std::uint32_t r = 1; r <= n; ++r) {
        if (is_deleted(chains, r) || text_of(chains, r, "ano_eje") != year ||
            text_of(chains, r, "sec_ejec") != unit ||
            text_of(chains, r, "tipo_presupuesto") != type)
            continue;
        highest =
            std::max(highest, std::atoi(trimmed_of(chains, r, "sec_componente_ejec").c_str()));
    }
    return highest;
}

// A deleted chain holding `number` under the row's stage gives it up (its number becomes a
// filler), so that the new chain's key is free in the table's unique index.
void free_number(Area& chains, Area& cursor, std::uint32_t row, const std::string& number) {
    const std::string year = text_of(cursor, row, "ano_eje"),
                      unit = text_of(cursor, row, "sec_ejec"),
                      type = text_of(cursor, row, "tipo_presupuesto");
    const std::uint32_t n = chains.work_area().record_count();
    for (std::uint32_t r = 1; r <= n; ++r)
        if (is_deleted(chains, r) && text_of(chains, r, "ano_eje") == year &&
            text_of(chains, r, "sec_ejec") == unit &&
            text_of(chains, r, "tipo_presupuesto") == type &&
            trimmed_of(chains, r, "sec_componente_ejec") == number)
            put_text(chains, r, "sec_componente_ejec", filler(4));
}

}  // namespace

void functional_chain(MasterVisit& v, std::uint32_t row) {
    Area& c = v.cursor;
    put_text(c, row, "sec_act_proy", text_of(c, row, "act_proy"));
    put_text(c, row, "sec_componente", text_of(c, row, "componente"));
    put_text(c, row, "estado_envio", "A");
    const bool project =
        first_of_group(v, "Tmp_Act_Proy", row, {"ano_eje", "sec_ejec", "sec_act_proy"});
    const bool component =
        first_of_group(v, "Tmp_Componente", row, {"ano_eje", "sec_ejec", "sec_componente"});
    const bool chain = first_of_group(v, "Tmp_Componente_Ejec", row,
                                      {"ano_eje", "sec_ejec", "funcion", "programa", "sub_programa",
                                       "sec_act_proy", "sec_componente"});

    // A chain needs the names of its project and component (deleted name rows count).
    const std::uint32_t project_name = v.keyed("Act_Proy_Nombre", "ano_eje+act_proy").find(row);
    const std::uint32_t component_name =
        v.keyed("Componente_Nombre", "ano_eje+componente").find(row);
    if (!project_name || !component_name) return;
    const std::string act_proy = text_of(c, row, "act_proy");
    const std::string componente = text_of(c, row, "componente");
    if (project)
        working_row(v, row, "Tmp_Act_Proy", kProjectKey, open_area(v, "Act_Proy_Nombre"),
                    project_name, {{"tipo_act_proy", act_proy.substr(0, 1)}},
                    {"sector_snip", "naturaleza_snip", "intervencion_snip"});
    if (component)
        working_row(v, row, "Tmp_Componente", kComponentKey, open_area(v, "Componente_Nombre"),
                    component_name, {{"tipo_componente", componente.substr(0, 1)}}, {});
    if (!chain) return;

    Area& chains = open_area(v, "Tmp_Componente_Ejec");
    KeyedStore& by_chain = v.keyed("Tmp_Componente_Ejec", kChainKey);
    const std::uint32_t found = by_chain.find(row);
    if (found && !is_deleted(chains, found)) return;  // a live chain keeps its number
    if (v.chain == 0) v.chain = highest_chain(chains, c, row);
    const std::string number = digits(++v.chain, 4);
    put_text(c, row, "sec_componente_ejec", number);
    free_number(chains, c, row, number);
    c.go(row);
    v.xml.dbc_loadxml_normal(c.alias, chains.alias, "1");
    by_chain.add(row, chains.recno());
}

}  // namespace zorp::zpcorreo::formulation
