// Database: a database container (NAME.dbc with its memo NAME.dct and index NAME.dcx), itself a
// table whose rows are the database's objects. The first five rows are the standard ones
// (Database, TransactionLog, StoredProceduresSource, StoredProceduresObject,
// StoredProceduresDependencies); then Table, Field, Index, Relation, View and Connection rows,
// each with its properties (property.h) and, for relations, RIINFO.
//
// A Database keeps every row in memory (containers hold hundreds of rows) and writes each
// change to the container at once, through the table layer, so the DCX tags stay current.
// Removing an object marks its rows deleted; ids are never reused. "Belongs to the database"
// compares table names without case. Member tables' DBF backlinks are written by the data
// definition layer (ddl.h), which keeps both links consistent.
//
// In a shared database, changes take the container's table lock for their duration and reload
// the rows first, so processes sharing a database do not overwrite each other's objects. Who
// edits the rows through container() calls reload() afterwards. Errors are zorp::Error
// naming the container and the object.
#pragma once

#include "engine/dbc/property.h"
#include "engine/table/table.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::dbc {

struct ObjectRow {
    std::uint32_t recno = 0;
    std::int32_t id = 0;
    std::int32_t parent = 0;
    std::string type;  // OBJECTTYPE without trailing blanks ("Table", "Field", ...)
    std::string name;  // OBJECTNAME without trailing blanks
    PropertyList properties;
    std::string code;    // CODE memo
    std::string riinfo;  // RIINFO (6 characters)
    bool deleted = false;
};

enum class TriggerKind { Insert = 0, Update = 1, Delete = 2 };
std::string_view trigger_name(TriggerKind kind);  // "INSERT", "UPDATE", "DELETE"
int trigger_property(TriggerKind kind);           // its Table property id (14, 15, 16)

struct MemberTable {
    std::int32_t id = 0;
    std::string name;         // OBJECTNAME, case kept
    std::string path;         // property 1, relative to the container's folder, as stored
    std::string primary_tag;  // property 20, "" when none
    std::array<std::string, 3> triggers;  // by TriggerKind; "" when none
};

struct FieldMeta {
    std::string name;  // long name (stored lower case)
    std::string default_expr;
};

// A validation rule: an expression that must be true, and the message shown when it is not
// ("" when the container stores none).
struct RuleMeta {
    std::string expression;
    std::string message;
};

struct IndexMeta {
    std::string tag;         // stored lower case
    bool candidate = false;  // primary or candidate (property 17)
};

struct Relation {
    std::int32_t id = 0;
    std::string child;       // child table's object name
    std::string child_tag;   // property 13
    std::string parent;      // property 18
    std::string parent_tag;  // property 19
    std::string riinfo;      // update, delete, insert rule letters, then blanks
};

struct OpenDatabaseOptions {
    bool exclusive = true;
    bool read_only = false;
    // How long a change waits for another user's change to the container (and the memo lock);
    // null: io::default_lock_wait(). The session passes its SET REPROCESS setting.
    const io::LockWait* lock_wait = nullptr;
    Clock* clock = nullptr;  // dates changes of the container's table (null: the machine's)
};

class Database {
  public:
    // Creates a container at `path` (".dbc" added when it has no extension) with the standard
    // rows and the DCX tags. Refuses (Error 1102) when a file of that name exists.
    static Database create(const std::string& path, Clock* clock = nullptr);
    // Opens an existing container; Error 1 when absent, 15 when it is not a container.
    static Database open(const std::string& path, OpenDatabaseOptions options = {});

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();
    void close();

    const std::string& path() const { return path_; }  // resolved OS path of the .dbc
    std::string folder() const;                        // its folder
    std::string name() const;                          // file name without extension
    bool exclusive() const { return options_.exclusive; }
    bool read_only() const { return options_.read_only; }

    // --- Objects ---
    const std::vector<ObjectRow>& rows() const { return rows_; }  // deleted rows included
    const ObjectRow* object(std::int32_t id) const;               // live row of that id
    // Live rows with parent `parent` and type `type` (without case), in record order.
    std::vector<const ObjectRow*> children(std::int32_t parent, std::string_view type) const;
    // Re-reads the rows (after the container was changed as a table).
    void reload();
    // Changes whenever the rows may have (read again, edited, closed); never repeats within
    // the process, so what was derived from the rows is current while it stays the same.
    std::uint64_t generation() const { return generation_; }

    // --- Member tables ---
    std::vector<MemberTable> tables() const;
    std::optional<MemberTable> table(std::string_view name) const;
    bool contains(std::string_view table_name) const { return table(table_name).has_value(); }
    // The member's DBF as an OS path, resolved without case against the container's folder.
    std::string table_file(const MemberTable& table) const;
    std::vector<FieldMeta> fields(std::string_view table) const;
    std::vector<IndexMeta> indexes(std::string_view table) const;
    std::optional<std::string> field_default(std::string_view table, std::string_view field) const;
    // The field rules in field order (an empty expression: none), and the row rule.
    std::vector<RuleMeta> field_rules(std::string_view table) const;
    RuleMeta row_rule(std::string_view table) const;
    // Relations, all or those where `table` is the child or the parent.
    std::vector<Relation> relations() const;
    std::vector<Relation> relations_of_child(std::string_view table) const;
    std::vector<Relation> relations_of_parent(std::string_view table) const;

    // --- Changes ---
    // Adds a Table row and its Field and Index rows. Error when the name is taken.
    void add_table(std::string_view name, std::string_view relative_path,
                   const std::vector<FieldMeta>& fields, const std::vector<IndexMeta>& indexes,
                   std::string_view primary_tag);
    // Marks the table's rows, its fields', indexes' and relations' rows deleted, and the
    // relations in which it is the parent.
    void remove_table(std::string_view name);
    // Replaces the Field rows with `fields` in this order; rows of fields that stay keep their
    // other properties (captions, comments, rules).
    void set_fields(std::string_view table, const std::vector<FieldMeta>& fields);
    void set_indexes(std::string_view table, const std::vector<IndexMeta>& indexes);
    void set_primary_key(std::string_view table, std::string_view tag);  // "" removes
    void set_trigger(std::string_view table, TriggerKind kind, std::string_view expression);
    // The rule of field `field`, or the row rule when `field` is ""; an empty expression
    // removes it. Error 1 when the table or field is not in the database.
    void set_rule(std::string_view table, std::string_view field, const RuleMeta& rule);
    // Adds a Relation row under the child ("Relation n", n counted per child) and returns its
    // id; replaces the child tag's existing relation.
    std::int32_t add_relation(std::string_view child, std::string_view child_tag,
                              std::string_view parent, std::string_view parent_tag,
                              std::string_view riinfo);
    // Removes the child's relation carried by `child_tag`; false when there is none.
    bool remove_relation(std::string_view child, std::string_view child_tag);
    void set_riinfo(std::int32_t relation_id, std::string_view riinfo);

    // Stored procedures: the CODE of "StoredProceduresSource" and "StoredProceduresObject".
    std::string stored_procedures_source() const;
    void set_stored_procedures(std::string_view source, std::string_view object);

    // The container as a table (the DCX maintained on every write).
    table::Table& container() { return *table_; }

    // Runs `fn` as one change of the container: its lock held throughout (a shared database)
    // and its rows current; the changes `fn` makes are flushed at the end. When `fn` fails,
    // the rows are read again from the files (which whoever undid the change restored).
    void as_one_change(const char* what, const std::function<void()>& fn);
    // The container's files that exist (DBC, DCT, DCX) and making their written bytes durable.
    std::vector<std::string> files();
    void sync();

  private:
    Database() = default;
    void attach(table::Table t);
    ObjectRow read_row(std::uint32_t recno);
    const ObjectRow& require_table_row(std::string_view table) const;
    ObjectRow* live(std::int32_t id);

    // A change: table lock held, rows reloaded; `fn` runs and the container is flushed.
    template <class Fn>
    auto change(const char* what, Fn&& fn);
    std::int32_t append_row(std::int32_t parent, std::string_view type, std::string_view name,
                            const PropertyList& properties, std::string_view riinfo = {});
    void write_row(const ObjectRow& row);
    void delete_row(std::int32_t id);

    std::string path_;
    OpenDatabaseOptions options_;
    std::optional<table::Table> table_;
    std::vector<ObjectRow> rows_;
    int f_id_ = -1, f_parent_ = -1, f_type_ = -1, f_name_ = -1, f_property_ = -1, f_code_ = -1,
        f_riinfo_ = -1;
    int held_ = 0;  // depth of as_one_change: the lock and the rows are current already
    std::uint64_t generation_ = 0;
    void rows_changed();
};

}  // namespace zorp::engine::dbc
