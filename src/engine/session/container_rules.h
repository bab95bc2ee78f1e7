// The rules of a database container's member tables, for the work areas of a session to apply
// on every write (table_rules.h): defaults of the container's fields, field and row rules, and
// the triggers (the referential procedures among them), which reach the other member tables
// through this session's work areas (opened shared under the member's name when none has
// them). Expressions are evaluated with `context` (SET EXACT, the clock).
//
// The database, the session and the context must outlive the provider (whoever opens the
// database installs it with Session::set_rules and removes it before closing).
#pragma once

#include "engine/dbc/database.h"
#include "engine/expr/expr.h"
#include "engine/session/session.h"

namespace zorp::engine::session {

RulesProvider container_rules(Session& session, dbc::Database& database,
                              const expr::Context& context);

}  // namespace zorp::engine::session
