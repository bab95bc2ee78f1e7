// The master table merge (Xml::dbc_loadxml_master, master_merge.cpp): one received reference
// file stored into the application's tables, one transaction per pending registration.
//
// The formulation files (submodule RAF) and the functional chain (CFF, NOV) have rules of
// their own that plug in here: FormulationRules holds them (formulation_rules.cpp installs
// them). A rule that is not installed makes the rows that need it fail their registration with
// a message that says so (result 1), so no formulation row is ever stored by the generic keyed
// store by mistake.
#pragma once

#include "libs/runtime/runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorp::zpcorreo {

class Xml;
class KeyedStore;
class AreaKey;

// The keys a RAF file's first goal row sets for the loaders run after the file's commit.
struct FormulationKeys {
    std::string follow_on;  // ano_eje+sec_ejec+tipo_presupuesto of the follow-on stage
    std::string unit;       // ano_eje+"01"+unit+tipo_presupuesto: the unit's sheets to carry
    std::string pliego;     // the same with "02": the pliego's result sheets
};

// What a rule sees of the table being visited: the table, its received cursor, the rows of the
// registration in the cursor, and the state that lives for one call of the merge.
struct MasterVisit {
    runtime::Runtime& rt;
    Xml& xml;
    const std::string& table;                // the catalogue name being visited
    runtime::Area& target;                   // the open table
    runtime::Area& cursor;                   // c_ + table
    const std::vector<std::uint32_t>& rows;  // the registration's rows of the cursor
    const std::string& archivo;              // the registration's row tag (right-trimmed)
    const std::string& submodulo;            // its submodule code (trimmed)
    bool& accumulate;                        // the formulation accumulation flag
    FormulationKeys& keys;                   // set with the flag
    int& chain;                              // the chain counter, 0 at each table
    // Keyed store of cursor row `row` into the open table `alias` by `key` (field names
    // joined by '+'), deleted rows visible: a row of that key is revived and overwritten,
    // else the row is inserted. Returns the table's row. `key` empty: its primary key.
    std::uint32_t store(std::string_view alias, std::uint32_t row, const std::string& key = {});
    // The keyed store of this visit's cursor into the open table or cursor `alias` by `key`
    // (its primary key when empty), made at the first use; store() goes through it too.
    KeyedStore& keyed(std::string_view alias, const std::string& key = {});

    // Stores built in this visit, by target and key (their key maps are read once).
    std::unordered_map<std::string, std::unique_ptr<KeyedStore>>* stores = nullptr;
    // What the rules remember between the rows of this visit (the file groups seen so far,
    // by derived table and group fields, with what the group's first row left).
    std::unordered_map<std::string, std::string>* groups = nullptr;
};

using MasterRowRule = std::function<void(MasterVisit&, std::uint32_t row)>;
using MasterTableStep = std::function<void(MasterVisit&)>;

// The formulation and functional-chain rules (dispatch rows 1 to 4 and 6), the pre-delete of
// Pp_Meta in a RAF file, and the loaders a committed file with the accumulation flag on runs.
struct FormulationRules {
    MasterRowRule goals;             // Pp_Meta, RAF
    MasterRowRule expense;           // Pp_Formulacion_Gastos, RAF
    MasterRowRule income;            // Pp_Formulacion_Ingresos, RAF
    MasterRowRule generic;           // any other table, RAF
    MasterRowRule functional_chain;  // Tmp_Componente_Ejec, CFF or NOV
    MasterTableStep pre_delete;      // Pp_Meta, RAF, before its rows
    // After the registration's transaction ended with the flag on (acumula_mfp, carga_fichas).
    std::function<void(runtime::Runtime&, const FormulationKeys&)> accumulate;
};

// The formulation rules (formulation_rules.cpp).
FormulationRules formulation_merge_rules();
// The rules every merge of this process uses: formulation_merge_rules() unless replaced.
FormulationRules& formulation_rules();

// The keyed store of one cursor's rows into one table by one key expression: the table's rows
// are read once into a map by key (deleted rows included, pending changes as the work area
// sees them); rows stored through it join the map.
class KeyedStore {
  public:
    KeyedStore(Xml& xml, runtime::Runtime& rt, runtime::Area& table, runtime::Area& source,
               const std::string& key);
    ~KeyedStore();
    KeyedStore(const KeyedStore&) = delete;
    KeyedStore& operator=(const KeyedStore&) = delete;

    // Stores source row `row`; returns the table's row (current in the table afterwards).
    std::uint32_t store(std::uint32_t row);
    // The table's row holding the key of source row `row`, deleted or not; 0 when none.
    std::uint32_t find(std::uint32_t row);
    // Records that table row `recno` now holds the key of source row `row`.
    void add(std::uint32_t row, std::uint32_t recno);

  private:
    Xml& xml_;
    runtime::Area& table_;
    runtime::Area& source_;
    std::unique_ptr<AreaKey> table_key_, source_key_;
    std::unordered_map<std::string, std::uint32_t> rows_;
};

}  // namespace zorp::zpcorreo
