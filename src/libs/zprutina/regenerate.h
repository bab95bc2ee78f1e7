// Index, relation and trigger regeneration (regenerate.cpp, relations.cpp, triggers.cpp) and
// database validation (validate.cpp): what the four files share.
//
// Tags, keys, relations and triggers are changed through the data-definition layer
// (engine/dbc/ddl.h) on tables the session holds for exclusive use; key expressions and tag
// names from the dictionary are compiled as expressions and names, never spliced into a
// statement. A dry run (RegenerationPlan) records each change instead of making it, and later
// steps see the tags as the recorded changes would leave them.
#pragma once

#include "engine/dbc/database.h"
#include "engine/value/value.h"
#include "libs/runtime/runtime.h"
#include "libs/zprutina/zorpmnt.h"
#include "platform/datetime.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::zprutina {

class ZorpRutina;

// What regeneratedata would change, one line per change, in order:
//   delete tag TAG of TABLE | delete all tags of TABLE
//   create tag TAG of TABLE on KEY [descending] | create primary key TAG of TABLE on KEY
//   reindex TABLE | pack TABLE
//   delete relation CHILD.TAG -> PARENT | create relation CHILD.TAG -> PARENT
//   load stored procedures from FILE | delete FILE
//   delete KIND trigger of TABLE | create KIND trigger of TABLE: EXPRESSION
//   rules RRR of relation CHILD.TAG -> PARENT
struct RegenerationPlan {
    std::vector<std::string> changes;
    // The tags of each table (upper-case name) as the recorded changes leave them.
    struct Tag {
        std::string name, key;
        bool primary = false;
    };
    std::map<std::string, std::vector<Tag>> tags;
    // Relations as the recorded changes leave them (starts as the database's).
    std::optional<std::vector<engine::dbc::Relation>> relations;
};

namespace regen {

// A trigger flag of a dictionary row: a number (1 set) or a logical value.
bool flag(schema::DictionaryRows& rows, std::uint32_t row, std::string_view column);
// Stores a trigger flag in the column's own type (1 or 0, or true or false).
void set_flag(schema::DictionaryRows& rows, std::uint32_t row, std::string_view column, bool on);

// "Users.DBF" -> "Users" (the name up to its first point).
std::string table_of_file(std::string_view file_name);
// The name without a trailing ".DBF" (any case).
std::string without_dbf(std::string_view name);

// The database file `file` (a table's file name) found in the installation's Data folder.
bool in_data(runtime::Runtime& rt, std::string_view file);

// Closes every open table and the database; dictionary cursors stay open when `keep_cursors`
// (when no loader re-reads them).
void close_databases(runtime::Runtime& rt, bool keep_cursors);

// The tags of a member table (the dry run's view when there is one), in tag order.
std::vector<RegenerationPlan::Tag> tags_of(runtime::Runtime& rt, RegenerationPlan* plan,
                                           std::string_view table);

std::string relation_text(const engine::dbc::Relation& r);

// How the dictionary files are read: the object's read_dictionary when set, else lee_sys of
// oCorreoUE; empty when neither is there (the cursors are expected open).
std::function<void(std::string_view mode)> dictionary_reader(ZorpRutina& rutina);

}  // namespace regen
}  // namespace zorp::zprutina
