// Parsed statements of the statement language. Names (tables, columns, tags, aliases) are kept
// as written; embedded expressions are kept as their source text, compiled by the executor
// against the table they apply to.
#pragma once

#include "engine/dbc/column.h"
#include "engine/dbc/database.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorp::engine::statements {

// An embedded expression: its text exactly as written, and where it starts in the statement.
struct ExprText {
    std::string text;
    std::size_t offset = 0;
};

using dbc::TriggerKind;

struct CreateTable {
    std::string table;
    std::vector<dbc::ColumnSpec> columns;
};
struct DropTable {
    std::string table;
};
struct AddColumn {
    std::string table;
    dbc::ColumnSpec column;
};
struct AlterColumn {
    std::string table;
    dbc::ColumnSpec column;
};
// ALTER COLUMN c SET DEFAULT expr / DROP DEFAULT: the default alone ("" drops it).
struct AlterDefault {
    std::string table;
    std::string column;
    std::string default_expr;
};
struct DropColumn {
    std::string table;
    std::string column;
};
struct AddPrimaryKey {
    std::string table;
    ExprText key;
    std::string tag;
};
struct DropPrimaryKey {
    std::string table;
};
struct AddForeignKey {
    std::string table;
    ExprText key;
    std::string tag;
    std::string parent;
    std::string parent_tag;  // empty: the parent's primary key
};
struct DropForeignKey {
    std::string table;
    std::string tag;
};
struct CreateTrigger {
    std::string table;
    TriggerKind kind;
    ExprText expression;
};
struct DeleteTrigger {
    std::string table;
    TriggerKind kind;
};
// INDEX ON expr TAG name [FOR cond] [DESCENDING] [CANDIDATE | UNIQUE], on the table in use.
struct IndexOn {
    ExprText key;
    std::string tag;
    std::optional<ExprText> filter;
    bool descending = false;
    bool candidate = false;
    bool unique = false;
};
struct DeleteTag {
    std::string tag;  // empty with `all`
    bool all = false;
};
struct Pack {};
struct Reindex {};
struct Zap {};
// USE name [ALIAS a] [EXCLUSIVE | SHARED] [ORDER [TAG] tag]; a bare USE closes the area in use.
struct Use {
    std::string table;  // empty: close
    std::string alias;
    std::optional<bool> exclusive;
    std::string order;
};
struct Insert {
    std::string table;
    std::vector<std::string> columns;  // empty: every column in field order
    std::vector<ExprText> values;
};
struct Assignment {
    std::string column;
    ExprText value;
};
struct Update {
    std::string table;
    std::vector<Assignment> assignments;
    std::optional<ExprText> where;
};
struct Delete {
    std::string table;
    std::optional<ExprText> where;
};
struct OrderItem {
    std::string column;
    bool descending = false;
};
struct Select {
    std::string table;
    std::vector<std::string> columns;  // empty: *
    std::optional<ExprText> where;
    std::vector<OrderItem> order_by;
};
struct BeginTransaction {};
struct EndTransaction {};
struct Rollback {};
struct SetOption {
    std::string option;  // DELETED or EXACT, upper case
    bool on = false;
};
// SET REPROCESS TO n | n SECONDS | AUTOMATIC: how long a refused lock is tried again.
struct SetReprocess {
    enum class Kind { Tries, Seconds, Automatic } kind = Kind::Tries;
    int count = 0;
};
struct ValidateDatabase {
    bool recover = false;
};
// OPEN DATABASE name [EXCLUSIVE | SHARED]: the container name.dbc of the folder becomes the
// current database. CLOSE DATABASES: every work area is closed, and the current database.
struct OpenDatabaseCommand {
    std::string name;
    std::optional<bool> exclusive;
};
struct CloseDatabases {};
// APPEND FROM file SDF (or TYPE SDF): fixed-width text into the table in use.
struct AppendFrom {
    std::string file;
};

using Statement =
    std::variant<CreateTable, DropTable, AddColumn, AlterColumn, AlterDefault, DropColumn,
                 AddPrimaryKey, DropPrimaryKey, AddForeignKey, DropForeignKey, CreateTrigger,
                 DeleteTrigger, IndexOn, DeleteTag, Pack, Reindex, Zap, Use, Insert, Update, Delete,
                 Select, BeginTransaction, EndTransaction, Rollback, SetOption, SetReprocess,
                 ValidateDatabase, AppendFrom, OpenDatabaseCommand, CloseDatabases>;

}  // namespace zorp::engine::statements
