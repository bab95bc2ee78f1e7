// Triggers and the engine's own referential-integrity procedures.
//
// A member table's insert, update and delete triggers (container properties 14-16) run after
// the change is written, inside the caller's transaction: a refusal is zorp::Error 1539
// ("trigger failed") and the caller rolls the change back. A trigger expression of the form
// __RI_INSERT_<table>(), __RI_UPDATE_<table>() or __RI_DELETE_<table>() runs the procedure
// below for that table; any other expression is evaluated over the changed row and refuses the
// change when it is not true.
//
// The procedure follows each relation's RIINFO letters: position 1 the update rule, 2 the delete
// rule, 3 the insert rule; C cascade, R restrict, I (or blank) ignore.
//   - insert into a child, or an update that changes a child's foreign key, with insert rule R:
//     a live parent row with that key must exist;
//   - delete of a parent row: R refuses while live children carry its key, C deletes them
//     (running their own delete triggers);
//   - update that changes a parent's key: R refuses while live children carry the old key, C
//     writes the new key into them (their key and the parent's must be fields joined by '+').
// Keys are the values of the relation's tag expressions; null keys are not checked.
#pragma once

#include "engine/dbc/database.h"
#include "engine/expr/expr.h"
#include "engine/table/table.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorp::engine::dbc {

struct RiCall {
    TriggerKind kind;
    std::string table;
};
// "__RI_UPDATE_orders()" -> {Update, "orders"} (without case); nullopt for other expressions.
std::optional<RiCall> parse_ri_call(std::string_view expression);
inline bool is_ri_call(std::string_view expression) {
    return parse_ri_call(expression).has_value();
}
// The standard expression of a table's referential trigger: "__RI_UPDATE_" + table + "()".
std::string ri_call(TriggerKind kind, std::string_view table);

// How the procedures reach other member tables and change them: the caller opens them (in its
// work areas, with its locks and transaction) and writes through its own layer.
class RiTables {
  public:
    virtual ~RiTables() = default;
    virtual table::Table& table(std::string_view member) = 0;
    virtual void mark_deleted(std::string_view member, std::uint32_t recno) = 0;
    virtual void replace(std::string_view member, std::uint32_t recno, int field,
                         const Value& value) = 0;
};

// Runs `member`'s trigger of `kind` after a change of record `recno`: `old_image` is the row
// before (null for an insert), `new_image` after (null for a delete). Nothing happens when the
// table has no such trigger.
void fire_trigger(Database& db, RiTables& tables, std::string_view member, TriggerKind kind,
                  std::uint32_t recno, const char* old_image, const char* new_image,
                  const expr::Context& context);

}  // namespace zorp::engine::dbc
