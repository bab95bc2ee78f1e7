// Executor: runs statements of the statement language over a session, a folder and, when one
// is open, a database. Table names resolve to members of the database, else to free tables
// NAME.dbf in the folder; a statement never names a path.
//
// - Tables named by INSERT, UPDATE, DELETE and SELECT are opened in a work area under their
//   name when no area has them (shared unless the executor is exclusive) and stay open.
//   INDEX ON, DELETE TAG, PACK, REINDEX, ZAP and APPEND FROM work on the area in use.
// - Data definition needs a table for exclusive use: when this session has it open only
//   shared, its areas are closed for the change and opened again afterwards (another
//   process's use refuses the change with 108).
// - INSERT, UPDATE, DELETE and APPEND FROM are atomic: each runs inside its own transaction
//   level, so a refusal halfway (a NOT NULL column given null, a trigger that fails) leaves no
//   row changed. Defaults of the columns an INSERT does not name, field and row rules and
//   triggers are the container's, applied by the session's work areas to every write
//   (session/container_rules.h): the executor installs them while it lives.
// - BEGIN TRANSACTION, END TRANSACTION and ROLLBACK are the session's. Data definition inside
//   a transaction is refused: files it creates or rewrites could not be rolled back.
// Errors are zorp::Error naming the table, column or tag.
#pragma once

#include "engine/dbc/database.h"
#include "engine/dbc/ddl.h"
#include "engine/session/session.h"
#include "engine/statements/ast.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::statements {

struct ExecOptions {
    bool exclusive = false;  // tables opened by the executor: exclusive instead of shared
    // The code page of the statements' text (their string literals); a table of another page
    // gets them converted, and refuses a letter its page lacks.
    int text_code_page = Value::kEngineCodePage;
};

// The rows of a SELECT: its columns (long names, lower case), their fields, the values.
struct ResultSet {
    std::vector<std::string> columns;
    std::vector<table::Field> fields;
    std::vector<std::vector<Value>> rows;
    std::vector<std::uint32_t> recnos;
    std::vector<bool> deleted;
};

struct Outcome {
    std::optional<ResultSet> result;    // SELECT
    std::uint32_t rows_affected = 0;    // INSERT, UPDATE, DELETE, APPEND FROM
    std::vector<std::string> messages;  // VALIDATE DATABASE: one line per problem found
};

class Executor {
  public:
    // `database` may be null (free tables only); `folder` is the folder of free tables (the
    // database's folder when one is given and `folder` is empty).
    Executor(session::Session& session, dbc::Database* database, std::string folder,
             ExecOptions options = {});
    ~Executor();

    Outcome run(std::string_view statement);  // parses, then runs
    Outcome run(const Statement& statement);

    dbc::Catalog& catalog() { return catalog_; }
    session::Session& session() { return session_; }

  private:
    class Impl;
    session::Session& session_;
    dbc::Catalog catalog_;
    ExecOptions options_;
    // The session's rules when the executor began, put back when it ends.
    session::RulesProvider found_rules_;
    std::uint64_t found_generation_ = 0;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorp::engine::statements
