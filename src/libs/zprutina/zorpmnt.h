// Dictionary-driven schema maintenance (ZorpRutina::zorpmnt and its steps), split by step:
// zorpmnt.cpp (the driver, drops), zorpmnt_create.cpp (createtable), zorpmnt_modify.cpp
// (modifytable), zorpmnt_data.cpp (synchronizestable, loaddataini).
//
// Every change is a statement of the statement language, built from dictionary rows, parsed
// and checked to be the one change the row means before it runs (a name or type text from a
// dictionary file can never add a column or a second statement), then run by the executor
// with the database open for exclusive use. The statement text is the step's statement, so
// the error report shows it. A dry run (SchemaPreview) records the statements instead.
#pragma once

#include "engine/value/value.h"
#include "libs/runtime/runtime.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/datetime.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::zprutina {

// Which dictionary rows act, by their fecha_creacion.
struct DateFilter {
    std::string condition;              // the condition as text (for reports)
    std::optional<LocalDateTime> from;  // none: every row

    static DateFilter all();                                 // fecha_creacion = fecha_creacion
    static DateFilter news(const LocalDateTime& from);       // fecha_creacion >= from
    bool passes(const engine::Value& fecha_creacion) const;  // a date or date-time value
};

// What a dry run of the maintenance would do, and the database as its statements would leave
// it: tables dropped and created, columns added and removed (names compared without case).
struct SchemaPreview {
    std::vector<std::string> statements;

    std::set<std::string> dropped;                                 // upper-case table names
    std::map<std::string, std::set<std::string>> created;          // table -> its columns
    std::set<std::pair<std::string, std::string>> added, removed;  // (table, column)
    std::set<std::pair<std::string, std::string>> tags_deleted;    // (table, tag), "*" all
};

namespace schema {

// A dictionary cursor's rows, read by column name; absent columns read empty.
class DictionaryRows {
  public:
    // Error 13 naming the cursor when it is not open.
    DictionaryRows(runtime::Runtime& rt, std::string_view cursor);
    runtime::Area& area() { return *area_; }
    // The rows to visit, in cursor order (rows marked deleted are left out when SET DELETED
    // is on).
    const std::vector<std::uint32_t>& rows() const { return rows_; }
    bool has(std::string_view column) const { return area_->column(column) >= 0; }
    std::string text(std::uint32_t row, std::string_view column);  // trimmed
    double number(std::uint32_t row, std::string_view column);     // 0 when not a number
    engine::Value value(std::uint32_t row, std::string_view column);

  private:
    runtime::Area* area_;
    std::vector<std::uint32_t> rows_;
};

// The table name of a dictionary file name: without its last four characters (".DBF").
std::string table_of_file(std::string_view file_name);

// The database as the maintenance sees it: the open database, through a dry run's changes.
class SchemaView {
  public:
    SchemaView(runtime::Runtime& rt, SchemaPreview* preview) : rt_(rt), preview_(preview) {}

    bool belongs(std::string_view table) const;  // a member of the database
    // A member whose DBF exists (a member with missing files is skipped without a message).
    bool present(std::string_view table) const;
    // Whether the member has the column: the dry run's changes first, else its columns as
    // the container and the DBF give them. False when the table cannot be read.
    bool has_column(std::string_view table, std::string_view column) const;
    // Whether the member's DBF (not a dry run's change) has the column: opened for the look
    // only when no area has it open.
    bool stored_column(std::string_view table, std::string_view column) const;

  private:
    runtime::Runtime& rt_;
    SchemaPreview* preview_;
};

// Runs a statement over the current database (tables it opens: exclusive), or records it in
// the dry run. Callers parse and check the statement first (engine/statements/parser.h).
void run_statement(runtime::Runtime& rt, SchemaPreview* preview, const std::string& statement);

// A dictionary name (table, column, tag) that is a plain word of the statement language:
// a letter or underscore, then letters, digits or underscores. Error 10 naming `what`.
void require_word(std::string_view name, const std::string& what);

}  // namespace schema
}  // namespace zorp::zprutina
