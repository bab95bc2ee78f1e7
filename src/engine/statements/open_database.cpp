/*
 * Opens database containers for a session and keeps track of which one is current. OpenDatabase
 * pairs a container with the claim on its use; Databases owns these pairs and points current_ into
 * one of them. Opening or selecting a database also moves the session's database folder.
 */
#include "engine/statements/open_database.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zorp::engine::statements {

// database_ must be declared before use_, whose initializer reads the container's data file and
// path. The folder is set last, so a failed opening or claim leaves the session's folder as it
// was.
OpenDatabase::OpenDatabase(session::Session& session, const std::string& path, bool exclusive)
    : database_(dbc::Database::open(
          path, {exclusive, false, &session.settings().reprocess, &session.clock()})),
      use_(database_.container().data_file(), exclusive, "database " + database_.path(),
           session.settings().reprocess) {
    session.set_database_folder(database_.folder());
}

void OpenDatabase::close() {
    use_.release();
    database_.close();
}

dbc::Database& Databases::open(const std::string& path, session::OpenMode mode) {
    const bool exclusive = mode == session::OpenMode::Exclusive ||
                           (mode == session::OpenMode::Default && session_.settings().exclusive);
    std::string resolved = path::resolve(path);
    if (path::extension(resolved).empty()) resolved = path::resolve(path + ".dbc");
    for (auto& db : open_) {
        if (db->database().path() == resolved) {
            current_ = &db->database();
            session_.set_database_folder(current_->folder());
            return *current_;
        }
    }
    // If the constructor throws, neither the list nor current_ has changed.
    open_.push_back(std::make_unique<OpenDatabase>(session_, resolved, exclusive));
    current_ = &open_.back()->database();
    return *current_;
}

dbc::Database* Databases::find(std::string_view name) {
    for (auto& db : open_)
        if (text::iequal(db->database().name(), name)) return &db->database();
    return nullptr;
}

void Databases::set_current(std::string_view name) {
    dbc::Database* db = find(name);
    if (!db) throw Error(err::kFileNotFound, "database " + std::string(name) + " is not open");
    current_ = db;
    session_.set_database_folder(db->folder());
}

void Databases::close_current() {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        // With no current database nothing matches, and nothing is closed.
        if (&(*it)->database() != current_) continue;
        (*it)->close();
        open_.erase(it);
        break;
    }
    current_ = nullptr;
}

void Databases::close_all() {
    for (auto& db : open_) db->close();
    open_.clear();
    current_ = nullptr;
}

}  // namespace zorp::engine::statements
