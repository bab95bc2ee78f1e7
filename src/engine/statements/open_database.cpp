#include "engine/statements/open_database.h"

namespace zorp::engine::statements {

OpenDatabase::OpenDatabase(session::Session& session, const std::string& path, bool exclusive)
    : database_(dbc::Database::open(path, {exclusive, false})),
      use_(database_.container().data_file(), exclusive, "database " + database_.path()) {
    session.set_database_folder(database_.folder());
}

void OpenDatabase::close() {
    use_.release();
    database_.close();
}

}  // namespace zorp::engine::statements
