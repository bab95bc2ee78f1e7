// Data definition: creating, altering and dropping tables, their tags, primary and foreign keys
// and triggers, keeping the table files and the database container consistent. This is the C++
// API under the statement language; the maintenance library calls it directly.
//
// A Catalog is where names are resolved: the open database (may be null) and the folder of
// free tables (the database's folder when one is open). Table names are plain names — never a
// folder or `..` — so nothing reaches outside the folder. A member of the database is found by
// its object name; otherwise a free table NAME.dbf in the folder (both without case).
//
// Operations that work on a table take it open for exclusive use (table::Table&, from the
// session's work area or opened by the caller) and its name. Each operation checks everything
// it can before it writes, so a refused change leaves files and container as they were. Errors
// are zorp::Error naming the table, column or tag.
#pragma once

#include "engine/dbc/column.h"
#include "engine/dbc/database.h"
#include "engine/expr/expr.h"
#include "engine/table/table.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorp::engine::dbc {

struct Catalog {
    Database* database = nullptr;
    std::string folder;      // OS path of the folder of free tables
    Clock* clock = nullptr;  // dates the tables created here (null: the machine's clock)

    // Throws Error 10 when `name` is not a plain table name (optionally ending in .dbf).
    static std::string plain_name(std::string_view name);
    // The DBF of table `name`: the member's file, else NAME.dbf in the folder when it exists.
    // Throws Error 1 when neither exists.
    std::string table_path(std::string_view name) const;
    // The member's object name (case kept) when `name` belongs to the database.
    std::optional<std::string> member_name(std::string_view name) const;
    bool exists(std::string_view name) const;
};

// --- Tables ---

// CREATE TABLE: NAME.dbf (lower case) in the catalog's folder, a member of the database when
// one is open (with backlink, Field rows and defaults), else a free table. Refuses a name that
// is taken, a file that exists, duplicate columns, and defaults on a free table (there is no
// place to keep them). Returns the new DBF's path.
std::string create_table(Catalog& catalog, std::string_view name,
                         const std::vector<ColumnSpec>& columns);

// DROP TABLE: removes the member from the container (with its relations) and deletes its DBF,
// memo and index files, both or neither. `table` is the table, open for exclusive use by the
// caller until it is closed after this call, so nobody opens it in between. Files outside the
// database's folder are left in place (the container is not trusted to point anywhere on the
// disk).
void drop_table(Catalog& catalog, table::Table& table, std::string_view name);

// ALTER TABLE ... ADD COLUMN / ALTER COLUMN / DROP COLUMN on an open, exclusive table. Data and
// memos are kept, values converted where the type changes; a new column that accepts null is
// null in the rows that were there, another is blank. A tag whose key or filter no longer
// compiles after the change refuses it, naming the tag (delete the tag first).
void add_column(Catalog& catalog, table::Table& table, std::string_view name,
                const ColumnSpec& column);
void alter_column(Catalog& catalog, table::Table& table, std::string_view name,
                  const ColumnSpec& column);
void drop_column(Catalog& catalog, table::Table& table, std::string_view name,
                 std::string_view column);
// ALTER COLUMN keeps the column's default unless it gives one; this sets it alone ("" drops
// it) on a member table, leaving the data as it is.
void set_column_default(Catalog& catalog, table::Table& table, std::string_view name,
                        std::string_view column, std::string_view default_expr);

// --- Tags ---

struct TagOptions {
    std::string filter;  // FOR clause, "" none
    bool descending = false;
    bool candidate = false;
    bool unique = false;
};

// INDEX ON key TAG tag: builds (or rebuilds, replacing) a tag of the table's structural index;
// the container's Index rows follow for a member table.
void index_on(Catalog& catalog, table::Table& table, std::string_view name, std::string_view key,
              std::string_view tag, const TagOptions& options = {});
// DELETE TAG: one tag, or all. Deleting the primary tag clears the primary key; deleting a
// tag that carries a relation removes the relation.
void delete_tag(Catalog& catalog, table::Table& table, std::string_view name, std::string_view tag);
void delete_all_tags(Catalog& catalog, table::Table& table, std::string_view name);
std::vector<table::TagInfo> tags_of(table::Table& table);

// --- Keys and relations (member tables only) ---

// ADD PRIMARY KEY: a candidate tag on `key` that becomes the table's primary key. Refused when
// the table has a primary key already or the key has duplicate values.
void add_primary_key(Catalog& catalog, table::Table& table, std::string_view name,
                     std::string_view key, std::string_view tag);
// DROP PRIMARY KEY: deletes the primary tag (and the relations that refer to it).
void drop_primary_key(Catalog& catalog, table::Table& table, std::string_view name);
// ADD FOREIGN KEY key TAG tag REFERENCES parent [TAG ptag]: a regular tag on the child (kept
// when it exists with that key) and a persistent relation to the parent's primary key (or
// ptag, which must be primary or candidate). `riinfo` as the relation's rules (blank: none).
void add_foreign_key(Catalog& catalog, table::Table& child, std::string_view child_name,
                     std::string_view key, std::string_view tag, std::string_view parent,
                     std::string_view parent_tag = {}, std::string_view riinfo = {});
// DROP FOREIGN KEY TAG tag: removes the relation and the tag.
void drop_foreign_key(Catalog& catalog, table::Table& child, std::string_view child_name,
                      std::string_view tag);

// CREATE TRIGGER / DELETE TRIGGER: the table's insert, update or delete trigger expression.
// The expression is checked to compile (against the table's fields) before it is stored.
void create_trigger(Catalog& catalog, std::string_view name, TriggerKind kind,
                    std::string_view expression);
void delete_trigger(Catalog& catalog, std::string_view name, TriggerKind kind);

// --- Appending rows ---

// The evaluated defaults of a member's fields, (field number, value), for a row being appended
// (the session appends; whoever appends for a member applies these to the new row). Empty for
// a free table. A default that does not evaluate is an Error naming the table and column.
std::vector<std::pair<int, Value>> default_values(const Database& database, std::string_view member,
                                                  const table::Table& table,
                                                  const expr::Context& context);

// --- Member tables' files ---

// Writes the backlink area of a DBF header (the owning container's path relative to the
// table's folder, "" for a free table). The table must not be open.
void write_backlink(const std::string& dbf_path, std::string_view backlink);
// The backlink a member at `dbf_path` should carry for `database`.
std::string backlink_for(const Database& database, const std::string& dbf_path);

}  // namespace zorp::engine::dbc
