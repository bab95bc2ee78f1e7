// The rules of a formulation file (submodule RAF): the pre-delete that clears the unit's stage,
// the goals rule with the working rows it derives, the expense rule with its two totals, the
// income rule and the generic rule. Every row is stored under two budget types, its own and
// the follow-on stage's; the goals also set the keys of the loaders run after the commit.
#include "libs/zpcorreo/area_key.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/formulation.h"
#include "libs/zpcorreo/xml.h"

#include "platform/error.h"
#include "platform/text.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>

namespace zorp::zpcorreo::formulation {

using runtime::Area;

namespace {

// The stage tables the pre-delete clears, in its order.
constexpr std::string_view kStageTables[] = {"Pp_Formula_Acumulado_Act_Proy",
                                             "Pp_Formula_Modificacion_Gto",
                                             "Pp_Formula_Modificacion_Ing",
                                             "Pp_Formulacion_Gastos",
                                             "Pp_Formula_Generica_Gto",
                                             "Pp_Meta",
                                             "Tmp_Componente_Ejec",
                                             "Tmp_Componente",
                                             "Tmp_Act_Proy",
                                             "Tmp_Act_Proy_x_Entidad",
                                             "Tmp_Finalidad",
                                             "Pp_Formulacion_Ingresos_Det",
                                             "Pp_Formulacion_Ingresos",
                                             "Pp_Formulacion_Personal_Detalle",
                                             "Pp_Formulacion_Personal",
                                             "Pp_Formulacion_Tap",
                                             "Pp_Formulacion"};

// These key expressions all hold tipo_presupuesto, so one received row stored in both passes ends
// up as two rows, one for each stage.
constexpr const char* kProjectKey = "ano_eje+sec_ejec+tipo_presupuesto+sec_act_proy";
constexpr const char* kComponentKey = "ano_eje+sec_ejec+tipo_presupuesto+sec_componente";
constexpr const char* kPurposeKey = "ano_eje+sec_ejec+tipo_presupuesto+sec_finalidad";
constexpr const char* kChainKey =
    "ano_eje+sec_ejec+tipo_presupuesto+funcion+programa+sub_programa+sec_act_proy+"
    "sec_componente";
constexpr const char* kGenericKey =
    "ano_eje+sec_ejec+tipo_presupuesto+origen+fuente_financ+tipo_recurso+categ_gasto+"
    "grupo_gasto";
// Adds the functional chain to the generic key. expense() must therefore have filled those four
// columns in the cursor row before this key is used.
constexpr const char* kActivityKey =
    "ano_eje+sec_ejec+tipo_presupuesto+origen+fuente_financ+tipo_recurso+funcion+programa+"
    "sub_programa+act_proy+categ_gasto+grupo_gasto";

// The budget type of a received row as a number.
int budget_type(Area& cursor, std::uint32_t row) {
    const std::string t = trimmed_of(cursor, row, "tipo_presupuesto");
    char* end = nullptr;
    const long n = std::strtol(t.c_str(), &end, 10);
    // The empty test is needed on its own, because strtol stops at the terminator of an empty
    // string just as it does after a complete number. "12" gives 12, "1A" throws.
    if (t.empty() || *end != '\0')
        throw Error(err::kDataTypeMismatch,
                    "tipo_presupuesto \"" + t + "\" of " + cursor.alias + " is not a budget type",
                    cursor.alias);
    return static_cast<int>(n);
}

// The follow-on stage is 19 types on for a national unit's stage 12 (12 then 31), else 9.
int increment(const runtime::Runtime& rt, int type) {
    // Unit type "E" with type 12 gives 12 + 19 = 31; another unit with type 12 gets 21, and type
    // 11 gives 20 for either.
    return text::trim(rt.globals.gctipo_unidad) == "E" && type == 12 ? 19 : 9;
}

// The two passes of a received row: its own budget type, then the follow-on one.
struct Passes {
    int own, next;
};
// Must be called before enter() changes the row: it reads the type from the cursor, so a call
// after the second pass would take the follow-on type for the row's own.
Passes passes_of(MasterVisit& v, std::uint32_t row) {
    const int t = budget_type(v.cursor, row);
    return {t, t + increment(v.rt, t)};
}

// Enters the pass of type `type`: the row carries it (and so does its key).
void enter(MasterVisit& v, std::uint32_t row, int type) {
    // Nothing restores the earlier type, so after a rule's loop the cursor row still carries the
    // follow-on type.
    put_text(v.cursor, row, "tipo_presupuesto", digits(type, 2));
}

// Another unit's rows are not stored under the follow-on stages 21 and 31.
bool skipped(MasterVisit& v, std::uint32_t row, int type) {
    // Tests the number of the type being entered, so a row whose own type is already 21 or 31 is
    // skipped in its first pass as well. Both unit codes are compared trimmed, so padding does not
    // make them differ.
    return (type == 21 || type == 31) &&
           trimmed_of(v.cursor, row, "sec_ejec") != text::trim(v.rt.globals.gcsec_ejec);
}

// For tables a rule can't do without: a missing one is an error here, whereas pre_delete passes
// over tables that are not open.
Area& open_area(MasterVisit& v, std::string_view alias) {
    Area* a = v.rt.area(alias);
    if (!a)
        throw Error(err::kAliasNotFound, "table " + std::string(alias) + " is not open",
                    std::string(alias));
    return *a;
}

// The row of `alias` holding the key of the cursor row (deleted rows seen), 0 when none.
std::uint32_t lookup(MasterVisit& v, std::string_view alias, const std::string& key,
                     std::uint32_t row) {
    return v.keyed(alias, key).find(row);
}

// The goal's working rows: stored, made active, named from the name table.
void derive(MasterVisit& v, std::uint32_t row, std::string_view table, const char* key,
            std::initializer_list<std::pair<std::string_view, std::string>> values,
            std::string_view names, const char* names_key,
            std::initializer_list<std::string_view> copied) {
    // The order matters. The fixed values go in after the store, which supplies the row number,
    // and the name table's columns go in last, so a blank "nombre" given in values is replaced
    // when a name is found and stays blank when none is.
    Area& t = open_area(v, table);
    const std::uint32_t stored = v.store(table, row, key);
    for (const auto& [column, value] : values) put_text(t, stored, column, value);
    if (const std::uint32_t name = lookup(v, names, names_key, row))
        copy_columns(open_area(v, names), name, t, stored, copied);
}

// A total of the expense lines: the group's first row starts it, the others add to it.
void add_to_total(MasterVisit& v, std::uint32_t row, std::string_view table, const char* key,
                  bool first) {
    // The caller decides first once for both passes, so each stage's total is started by the same
    // received row.
    if (first) {
        v.store(table, row, key);
        return;
    }
    KeyedStore& store = v.keyed(table, key);
    const std::uint32_t found = store.find(row);
    // With no total under this key the line is not added, and no new total is started.
    if (!found) return;
    Area& t = open_area(v, table);
    // The running amount is read before the row is stored again, so the sum does not depend on
    // what the store leaves in monto. With 100.10 held and a line of 50.25, the total is then
    // written as 150.35.
    const double before = number_of(t, found, "monto");
    store.store(row);
    put_number(t, found, "monto", cents(before + number_of(v.cursor, row, "monto")));
}

// Clears the live rows whose primary key starts with prefix. This relies on the key beginning with
// the same fields, in the same order and widths, as the caller joined them.
void clear_stage(MasterVisit& v, Area& table, const std::string& prefix) {
    if (table.primary_key.empty())
        throw Error(err::kTagNotFound,
                    "table " + table.alias + " has no primary key to clear a formulation stage by",
                    table.alias);
    // Matching rows are collected before anything is written, since the rewrite below changes the
    // very fields the key is built from.
    AreaKey key(table, table.primary_key, v.rt.context());
    std::vector<std::uint32_t> rows;
    const std::uint32_t n = table.work_area().record_count();
    for (std::uint32_t r = 1; r <= n; ++r)
        if (!is_deleted(table, r) && key(r).compare(0, prefix.size(), prefix) == 0)
            rows.push_back(r);
    if (rows.empty()) return;
    // Keyed look-ups see deleted rows too, so a row deleted under its old key could still be found
    // for an incoming one. Year, unit and type are therefore overwritten with filler first. One
    // set of fillers serves the whole call; the rest of the key still tells the moved rows apart.
    const std::string year = filler(4), unit = filler(6), type = filler(2);
    const std::vector<std::pair<int, engine::Value>> moved = {
        {column_of(table, "ano_eje"), engine::Value::character(year)},
        {column_of(table, "sec_ejec"), engine::Value::character(unit)},
        {column_of(table, "tipo_presupuesto"), engine::Value::character(type)}};
    for (std::uint32_t r : rows) {
        // The key is moved before the row is marked deleted, so the stage's key is already free
        // when the mark is set.
        table.replace(r, moved);
        table.set_deleted(r, true);
    }
}

}  // namespace

void pre_delete(MasterVisit& v) {
    // A set, so a stage shared by many received rows is cleared once. It must be filled before the
    // rules run, while the rows still carry their own type.
    std::set<std::tuple<std::string, std::string, int>> stages;
    for (std::uint32_t r : v.rows)
        stages.emplace(text_of(v.cursor, r, "ano_eje"), text_of(v.cursor, r, "sec_ejec"),
                       budget_type(v.cursor, r));
    const std::string own_unit = v.rt.globals.gcsec_ejec;
    // Clears both stages the rules will fill: received type 11 clears 11 and 20, and type 12 of an
    // "E" unit clears 12 and 31.
    for (const auto& [year, unit, type] : stages)
        for (const int x : {type, type + increment(v.rt, type)}) {
            // Two digits for the type, as enter() writes it, so the prefix matches stored keys:
            // year "2020", unit "000123" and type 12 give "202000012312".
            const std::string stage = year + unit + digits(x, 2);
            for (std::string_view name : kStageTables)
                if (Area* t = v.rt.area(name)) clear_stage(v, *t, stage);
            // The pliego's ceilings of the unit: sec_ejec is the pliego there.
            if (Area* t = v.rt.area("Pp_Formulacion_Pliego_Det_Tap"))
                clear_stage(v, *t, year + own_unit + digits(x, 2) + unit);
        }
}

// Works in two parts: the group questions are answered once for the row, then each pass stores the
// derived working rows, the chain and the goal itself under that pass's budget type.
void goals(MasterVisit& v, std::uint32_t row) {
    Area& c = v.cursor;
    const Passes p = passes_of(v, row);
    // The first goal row to get here sets the loader keys, and raising accumulate at the end keeps
    // later rows from replacing them. Units of type "M" set none, so the flag stays as it was.
    if (!v.accumulate && text::trim(v.rt.globals.gctipo_unidad) != "M") {
        const std::string year = text_of(c, row, "ano_eje");
        const std::string& own = v.rt.globals.gcsec_ejec;
        // Here the key is year, unit and type, the stage whose ceilings acumula_mfp recomputes.
        v.keys.follow_on = year + text_of(c, row, "sec_ejec") + digits(p.next, 2);
        // The sheet keys have 14 characters: year, "01" or "02" for tipo_ue, unit, and the type
        // less one. carga_fichas adds 10 to that type, so a received type 11 gives "10" here and
        // sheets copied to 20, the follow-on stage.
        v.keys.unit = year + "01" + own + digits(p.own - 1, 2);
        v.keys.pliego = year + "02" + own + digits(p.own - 1, 2);
        v.accumulate = true;
    }
    // Asked outside the loop because asking records the group: inside it the second pass would get
    // false, and the follow-on stage would miss its working rows. The budget type is left out of
    // the fields for the same reason, as both passes share one answer.
    const bool project =
        first_of_group(v, "Tmp_Act_Proy", row, {"ano_eje", "sec_ejec", "sec_act_proy"});
    const bool component =
        first_of_group(v, "Tmp_Componente", row, {"ano_eje", "sec_ejec", "sec_componente"});
    const bool purpose =
        first_of_group(v, "Tmp_Finalidad", row, {"ano_eje", "sec_ejec", "sec_finalidad"});
    const std::initializer_list<std::string_view> chain_fields = {
        "ano_eje",      "sec_ejec",     "funcion",       "programa",
        "sub_programa", "sec_act_proy", "sec_componente"};
    // Must come before the look-up of the number, whose [] would itself create the entry and make
    // every chain seem already seen.
    const bool chain = first_of_group(v, "Tmp_Componente_Ejec", row, chain_fields);
    // A chain's goals all carry the number its first row was given.
    std::string& number = (*v.groups)[group_key(v, "Tmp_Componente_Ejec", row, chain_fields)];
    // When the received table has the column, the number is put in the cursor row before the
    // stores; otherwise it is written into each stored row afterwards.
    const bool carries_number = c.column("sec_componente_ejec") >= 0;

    for (const int x : {p.own, p.next}) {
        enter(v, row, x);
        // Tested after enter(), so a skipped pass still leaves its type in the cursor row.
        if (skipped(v, row, x)) continue;
        // The first character of these codes becomes the type of the project or component row
        // below.
        const std::string act_proy = text_of(c, row, "act_proy");
        const std::string componente = text_of(c, row, "componente");
        if (project)
            derive(v, row, "Tmp_Act_Proy", kProjectKey,
                   {{"nombre", ""},
                    {"tipo_act_proy", act_proy.substr(0, 1)},
                    {"estado", "A"},
                    {"estado_envio", "A"}},
                   "Act_Proy_Nombre", "ano_eje+act_proy",
                   {"nombre", "sector_snip", "naturaleza_snip", "intervencion_snip"});
        if (component)
            derive(v, row, "Tmp_Componente", kComponentKey,
                   {{"nombre", ""},
                    {"tipo_componente", componente.substr(0, 1)},
                    {"estado", "A"},
                    {"estado_envio", "A"}},
                   "Componente_Nombre", "ano_eje+componente", {"nombre"});
        if (purpose)
            derive(v, row, "Tmp_Finalidad", kPurposeKey,
                   {{"nombre", ""}, {"estado", "A"}, {"estado_envio", "A"}}, "Finalidad",
                   "ano_eje+finalidad", {"nombre"});
        // The chain's number is given once, in the first pass that stores the row.
        if (chain && number.empty()) number = digits(++v.chain, 4);
        // The third chain gets "0003", and the second pass finds it already filled in and reuses
        // it. A row whose group has no number takes the current count instead.
        const std::string& given = number.empty() ? digits(v.chain, 4) : number;
        if (carries_number) put_text(c, row, "sec_componente_ejec", given);
        if (chain) {
            Area& chains = open_area(v, "Tmp_Componente_Ejec");
            const std::uint32_t stored = v.store("Tmp_Componente_Ejec", row, kChainKey);
            if (!carries_number) put_text(chains, stored, "sec_componente_ejec", given);
            put_text(chains, stored, "estado", "A");
            put_text(chains, stored, "estado_envio", "A");
        }
        // Unlike the working rows, the goal is stored for each received row, not just for the
        // first of a group.
        const std::uint32_t goal = v.store(v.table, row);
        if (!carries_number) put_text(v.target, goal, "sec_componente_ejec", given);
    }
}

// Fills in the goal's functional chain, then in each pass updates both totals and stores the line.
// When no goal matches, or c_Pp_Meta is not open, the row keeps the chain values it came with.
void expense(MasterVisit& v, std::uint32_t row) {
    Area& c = v.cursor;
    const Passes p = passes_of(v, row);
    // The goal's functional chain (the goals of the same file, kept in c_Pp_Meta).
    if (v.rt.area("c_Pp_Meta"))
        if (const std::uint32_t goal =
                lookup(v, "c_Pp_Meta", "archivo+ano_eje+sec_ejec+sec_meta", row))
            copy_columns(open_area(v, "c_Pp_Meta"), goal, c, row,
                         {"funcion", "programa", "sub_programa", "act_proy"});
    const bool generic_first = first_of_group(v, "Pp_Formula_Generica_Gto", row,
                                              {"ano_eje", "sec_ejec", "origen", "fuente_financ",
                                               "tipo_recurso", "categ_gasto", "grupo_gasto"});
    // Comes after the chain has been copied, because funcion to act_proy are part of this group;
    // asked earlier, lines of different activities could fall into one.
    const bool activity_first =
        first_of_group(v, "Pp_Formula_Acumulado_Act_Proy", row,
                       {"ano_eje", "sec_ejec", "origen", "fuente_financ", "tipo_recurso", "funcion",
                        "programa", "sub_programa", "act_proy", "categ_gasto", "grupo_gasto"});
    for (const int x : {p.own, p.next}) {
        enter(v, row, x);
        if (skipped(v, row, x)) continue;
        add_to_total(v, row, "Pp_Formula_Generica_Gto", kGenericKey, generic_first);
        add_to_total(v, row, "Pp_Formula_Acumulado_Act_Proy", kActivityKey, activity_first);
        const std::uint32_t line = v.store(v.table, row);
        // The initial amount is the received line's own monto, not the group's running total.
        put_number(v.target, line, "monto_inicial", number_of(c, row, "monto"));
    }
}

void income(MasterVisit& v, std::uint32_t row) {
    const Passes p = passes_of(v, row);
    for (const int x : {p.own, p.next}) {
        enter(v, row, x);
        if (!skipped(v, row, x)) v.store(v.table, row);
    }
}

// Has no skipped() test, so rows of other units are stored under types 21 and 31 as well.
void generic(MasterVisit& v, std::uint32_t row) {
    // A table without a budget type has one row for both stages.
    if (v.cursor.column("tipo_presupuesto") < 0) {
        // Leaves before passes_of(), which would throw for the missing column.
        v.store(v.table, row);
        return;
    }
    const Passes p = passes_of(v, row);
    for (const int x : {p.own, p.next}) {
        enter(v, row, x);
        v.store(v.table, row);
    }
}

}  // namespace zorp::zpcorreo::formulation

namespace zorp::zpcorreo {

// Gives the merge its rules as callables. pre_delete is meant to clear the stages before the row
// rules store into them, and accumulate uses the keys that goals() has set.
FormulationRules formulation_merge_rules() {
    FormulationRules r;
    r.goals = formulation::goals;
    r.expense = formulation::expense;
    r.income = formulation::income;
    r.generic = formulation::generic;
    r.functional_chain = formulation::functional_chain;
    r.pre_delete = formulation::pre_delete;
    r.accumulate = [](runtime::Runtime& rt, const FormulationKeys& keys) {
        // Uses the open transmission object when there is one, otherwise a temporary one that
        // lives until this call ends.
        std::optional<CorreoUE> own;
        CorreoUE& correo = rt.oCorreoUE ? *rt.oCorreoUE : own.emplace(rt);
        correo.acumula_mfp(keys.follow_on);
        correo.carga_fichas(keys.unit);
        // The pliego's sheets are a second run of the same loader, made when gcespliego is "S";
        // its key differs from the unit's just in "02" for "01".
        if (text::trim(rt.globals.gcespliego) == "S") correo.carga_fichas(keys.pliego);
    };
    return r;
}

}  // namespace zorp::zpcorreo
