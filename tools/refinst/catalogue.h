// The reference installation's catalogue: one readable description per table of the older
// version that the installation holds, and the changes the new version's dictionary brings.
// Entries are grouped by subsystem in the catalogue_*.cpp files; a new table or row set is one
// more entry in the group it belongs to (docs/architecture.md, "Reference installation").
#pragma once

#include <string>
#include <vector>

namespace zorp::refinst {

struct Options;

// Rows of a table: fixed rows (texts in column order, UTF-8; numbers as written, dates
// yyyymmdd, datetimes "yyyymmdd hh:mm:ss", logicals T/F; "" blank; ".NULL." a null in a NULL
// column), followed by `generated` rows made from the seed (unique primary keys, values of the
// column's type). The large installation multiplies `generated` by `large_factor`. `deleted`
// lists fixed rows (by position) written marked deleted.
struct Rows {
    std::vector<std::vector<std::string>> fixed;
    int generated = 0;
    int large_factor = 1;
    std::vector<int> deleted{};
};

// A table of the older version as Data/ZORP.DBC holds it.
//   columns: "name type[ NULL][ DEFAULT expr], ..." with the types of a CREATE TABLE
//            ("ano_eje C(4), monto N(14,2), fecha D, nota M NULL")
//   tags:    "[P|D|C ]tag key; ..." (P primary, D descending, C candidate; keys without
//            blanks, long column names allowed)
struct TableDef {
    std::string name;  // as the application spells it (Proveedor_Servicio, tipo_cambio)
    std::string columns;
    std::string tags;
    Rows rows;
};

// A persistent relation of the older version: the child's tag (declared in its tags) refers
// to the parent's primary key.
struct RelationDef {
    std::string child, tag, parent;
};

// --- The new version's dictionary ------------------------------------------------------

// Dates in the dictionary are yyyymmdd; rows dated on or after 20060801 are the "news" the
// maintenance applies under its news filter.
inline constexpr const char* kOldDate = "20050315";
inline constexpr const char* kNewDate = "20061015";

// A table of the new version that the older installation lacks.
struct NewTableDef {
    std::string name, columns, tags, fecha = kNewDate;
    std::string estado = "A";
};
// A column change: tipo ADD, ALT or DRP; tipo_dato the full type text ("C(10)", "N(12,2)").
struct ColumnChange {
    std::string tipo, table, campo, tipo_dato, estado = "A", fecha = kNewDate;
};
// A tag of the new version: kind "" regular, "D" descending, "P" primary; estado "I" asks
// for the tag to be removed.
struct TagChange {
    std::string table, tag, key, kind, estado = "A", fecha = kNewDate;
};
struct RelationChange {
    std::string child, parent, tag, estado = "A", fecha = kNewDate;
};
struct TableDrop {
    std::string table, estado = "A";
};
struct DictionaryNews {
    std::vector<NewTableDef> tables;
    std::vector<ColumnChange> columns;
    std::vector<TagChange> tags;
    std::vector<RelationChange> relations;
    std::vector<TableDrop> drops;
    // Tables the dictionary lists without any index row (their tags are left as they are).
    std::vector<std::string> without_tags;
};

// --- The groups -------------------------------------------------------------------------

// Registry, users and menus, the unit, periods and the process tables every step opens.
void core_tables(const Options& o, std::vector<TableDef>& out);
// The older structures schema maintenance recognises (tipo_cambio with organismo, CREDITO,
// Proveedor_Servicio with proveedor_servicio_id) and their companions.
void legacy_tables(const Options& o, std::vector<TableDef>& out);
// Tables the new version retires (its dictionary drops them).
void retired_tables(const Options& o, std::vector<TableDef>& out);
// The accounting reference tables the TXT updates write.
void accounting_tables(const Options& o, std::vector<TableDef>& out);

// The reference tables of the central catalogue.
void master_tables(const Options& o, std::vector<TableDef>& out);
// The budget formulation tables and the sheets carried between its stages.
void formulation_tables(const Options& o, std::vector<TableDef>& out);

// The unit's own data (expenditure files, budget, goals, accumulations, notes, controls).
void unit_tables(const Options& o, std::vector<TableDef>& out);
// The tables the unit data refresh writes its control rows, numbers, annex lines and
// accumulations into (catalogue_refresh.cpp); part of the unit's data.
void refresh_tables(const Options& o, std::vector<TableDef>& out);

// The unit's Ejecutora row as the refresh reads it: the pliego mark, the opening and closing
// months and the last numbers (core_tables adds them when Data holds every table).
void refresh_ejecutora(const Options& o, TableDef& ejecutora);
// The rows of code tables the refresh reads or fills (Maestro_Anexo_Det, Tipo_Recurso, ...).
void refresh_master_rows(const Options& o, TableDef& table);

// True when Data holds every table of the catalogue (not only the maintenance chain's).
bool every_table(const Options& o);

void core_relations(std::vector<RelationDef>& out);

// The new version's changes, by group.
void core_news(const Options& o, DictionaryNews& out);

// Every table of the older version, every relation, and the news, in catalogue order.
std::vector<TableDef> all_tables(const Options& o);
std::vector<RelationDef> all_relations(const Options& o);
DictionaryNews all_news(const Options& o);

}  // namespace zorp::refinst
