// TableRules: what a database container requires of every write to one of its tables. The
// work areas apply them whoever writes (statements, the libraries, a buffered commit): a new
// row's defaults, the field and row rules checked on the row as it will be written, and the
// insert, update and delete triggers run after the write. A session gets them from the
// provider that whoever opens a database installs (container_rules.h); free tables and
// cursors have none. NOT NULL is the table's own (Table::put refuses a null).
#pragma once

#include "engine/table/table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::session {

class TableRules {
  public:
    enum class Write { Insert, Update, Delete };
    virtual ~TableRules() = default;

    // A new row: the fields `given` does not name take their defaults.
    virtual void defaults(table::Table& table, char* image, const std::vector<int>& given) = 0;
    // Throws zorp::Error 1582 (a field rule) or 1583 (the row rule), naming the table and the
    // field, when the row about to be written breaks a rule.
    virtual void check(table::Table& table, const char* image, std::uint32_t recno) = 0;
    // Whether a trigger runs after writes of `kind`: the work area then makes the write and
    // the trigger one transaction when none is open.
    virtual bool has_trigger(Write kind) = 0;
    // After the write of row `recno`: `old_image` null for an insert, `new_image` null for a
    // delete. Throws zorp::Error 1539 when the trigger refuses the change.
    virtual void after(Write kind, std::uint32_t recno, const char* old_image,
                       const char* new_image) = 0;
    // The container's names of the table's columns in field order (they may be longer than
    // a DBF field name); empty when they are the DBF's.
    virtual const std::vector<std::string>& column_names() = 0;
};

// The rules of the table whose DBF is at `path` (absolute), null when it has none.
using RulesProvider = std::function<std::shared_ptr<TableRules>(const std::string& path)>;

}  // namespace zorp::engine::session
