// A database opened for a session, as `opendbc` needs it: the container (shared or exclusive),
// its use claimed between processes by the session layer's convention (so an exclusive opening
// fails with 108 while anybody uses it, and nobody opens it while it is held exclusively), and
// the session's journal folder set to the database's folder. Closing releases the claim.
#pragma once

#include "engine/dbc/database.h"
#include "engine/session/locks.h"
#include "engine/session/session.h"

#include <string>

namespace zorp::engine::statements {

class OpenDatabase {
  public:
    // Throws Error 1 (absent), 15 (not a container), 108 (in use in a way that excludes this).
    OpenDatabase(session::Session& session, const std::string& path, bool exclusive);
    OpenDatabase(OpenDatabase&&) noexcept = default;
    ~OpenDatabase() = default;

    dbc::Database& database() { return database_; }
    dbc::Database* operator->() { return &database_; }
    bool exclusive() const { return database_.exclusive(); }
    void close();

  private:
    dbc::Database database_;
    session::UseLock use_;
};

}  // namespace zorp::engine::statements
