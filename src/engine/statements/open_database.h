// A database opened for a session, as `opendbc` needs it: the container (shared or exclusive),
// its use claimed between processes by the session layer's convention (so an exclusive opening
// fails with 108 while anybody uses it, and nobody opens it while it is held exclusively), and
// the session's journal folder set to the database's folder. Closing releases the claim.
#pragma once

#include "engine/dbc/database.h"
#include "engine/session/locks.h"
#include "engine/session/session.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The databases a session has open, one of them current (OPEN DATABASE, SET DATABASE TO,
// CLOSE DATABASES [ALL]). Names compare without case; the name is the container's file name
// without extension.
class Databases {
  public:
    explicit Databases(session::Session& session) : session_(session) {}

    // Opens `path` (or makes it current when it is open already) in `mode`: Default follows the
    // session's SET EXCLUSIVE. Returns the database, now current.
    dbc::Database& open(const std::string& path,
                        session::OpenMode mode = session::OpenMode::Default);
    dbc::Database* current() { return current_; }
    dbc::Database* find(std::string_view name);
    void set_current(std::string_view name);  // Error 1 when not open
    // Closes the current database (CLOSE DATABASES), or every one (CLOSE DATABASES ALL).
    void close_current();
    void close_all();

  private:
    session::Session& session_;
    std::vector<std::unique_ptr<OpenDatabase>> open_;
    dbc::Database* current_ = nullptr;
};

}  // namespace zorp::engine::statements
