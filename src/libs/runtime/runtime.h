// Runtime: the one context the library objects share instead of public variables (the engine
// session whose work areas hold every open table and cursor, system globals, the XML engine's
// work variables, the named table lists, the current folder and search path, the clock and the
// UI, and the slots of the four shared objects). A test builds its own over a temporary
// installation, a fixed clock and a scripted UI; nothing behind it reads the real clock, the
// process's folder or the environment.
#pragma once

#include "engine/dbc/database.h"
#include "engine/expr/expr.h"
#include "engine/session/session.h"
#include "engine/table/table.h"
#include "libs/runtime/globals.h"
#include "libs/runtime/zip_component.h"
#include "platform/clock.h"
#include "platform/system_dir.h"
#include "ui/ui.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::zpcorreo {
class Xml;
class CorreoUE;
class Correo;
}  // namespace zorp::zpcorreo
namespace zorp::zprutina {
class ZorpRutina;
}  // namespace zorp::zprutina

namespace zorp::runtime {

// An ordered collection of names (tables, or file paths), appended to and never reordered.
using NameList = std::vector<std::string>;

// The three public lists of the XML engine; `created` tells whether `inicia` made them.
struct TableLists {
    bool created = false;
    NameList oCollectionTable, oCollectionMaster, oCollectionFile;
};

// An open table or cursor under its alias: a view over the session's work area that holds it.
// The record pointer, the order and the locks are the work area's; every write goes through
// it, so a shared table's writes take the locks the sharing protocol needs. Column names may
// be longer than a DBF field name's 10 characters (cursors, and tables of a database
// container): `columns` holds them in field order, the DBF fields carry short unique names.
// Empty `columns` means the DBF names are the column names.
class Area {
  public:
    Area(engine::session::WorkArea& area, bool cursor, std::vector<std::string> columns);

    std::string alias;    // as opened (aliases compare without case)
    bool cursor = false;  // a memory cursor (received, output or work cursor)
    std::vector<std::string> columns;
    std::string primary_tag;  // the primary tag, "" when none is known
    std::string primary_key;  // its key expression

    engine::session::WorkArea& work_area() { return *area_; }
    // The table beneath, for reading its structure and rows.
    engine::table::Table& table() { return area_->table(); }
    const engine::table::Table& table() const { return area_->table(); }

    // The controlling tag ("" physical order).
    const std::string& order() const { return area_->order(); }
    void set_order(std::string_view tag) { area_->set_order(tag); }

    // The current row, 0 when there is none; go(0) or past the last row: end of file.
    std::uint32_t recno();
    void go(std::uint32_t recno);

    // Writes through the work area. Each changes one row in one write: replace() and set()
    // row `recno`, which becomes current; insert() a new row holding `fields` (the others
    // blank), which becomes current, and returns its number.
    void replace(std::uint32_t recno, const std::vector<std::pair<int, engine::Value>>& fields);
    void set(std::uint32_t recno, int field, const engine::Value& value);
    std::uint32_t insert(const std::vector<std::pair<int, engine::Value>>& fields);
    void set_deleted(std::uint32_t recno, bool deleted);

    int column_count() const { return table().field_count(); }
    // Field number of a column (name without case), -1 when absent.
    int column(std::string_view name) const;
    // The column's name as the area knows it (long name when there is one), lower case.
    std::string column_name(int f) const;

  private:
    engine::session::WorkArea* area_;
};

// The fields of a cursor whose columns have the given (possibly long) names: each field's
// DBF name becomes a unique short form of its column name.
void shorten_names(std::vector<engine::table::FieldSpec>& specs,
                   const std::vector<std::string>& names);

class Runtime {
  public:
    Runtime(Clock& clock, ui::Ui& ui, std::string installation_folder);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Clock& clock() { return clock_; }
    ui::Ui& ui() { return ui_; }

    SystemGlobals globals;
    WorkVariables work;
    TransferMoment transfer_moment;
    TableLists lists;
    // Caller-named collections (a caller's own list such as loCollection).
    std::map<std::string, NameList> collections;

    // The process environment, from which the libraries take the settings of the
    // installation that are not files (the default users' initial passwords). The program's
    // main passes the real one; by default, and in tests unless they fix it, nothing is set.
    EnvLookup environment = [](std::string_view) -> std::optional<std::string> {
        return std::nullopt;
    };

    // The current folder (the installation folder under the installer) and the search path
    // consulted for names given without a folder.
    std::string current_folder;
    std::vector<std::string> search_path;
    // A list by its variable's name, "" meaning oCollectionTable; nullptr when there is none.
    NameList* list(std::string_view name);

    // The engine session: its work areas hold every open table and cursor; its settings are
    // the SET options (DELETED hides rows marked deleted; inicia switches it on).
    engine::session::Session& session() { return session_; }

    // --- Open tables and cursors by alias (compared without case) ---
    Area* area(std::string_view alias);
    bool is_open(std::string_view alias) { return area(alias) != nullptr; }
    // Opens the table at `path` in a work area under `options.alias` (mode Default: shared),
    // replacing whatever was open under that alias. Throws 108 when another program holds it
    // in a mode that excludes this one.
    Area& open(const std::string& path, engine::session::UseOptions options,
               std::vector<std::string> columns = {});
    // A memory cursor in a work area under `alias`, replacing whatever was open under it.
    Area& open_cursor(std::string alias, engine::table::Table cursor,
                      std::vector<std::string> columns = {});
    // A new memory cursor under `alias` with columns named `names` (specs give the types).
    Area& create_cursor(std::string alias, std::vector<engine::table::FieldSpec> specs,
                        std::vector<std::string> names);
    // Closes the alias when open (flushing a disk table).
    void close(std::string_view alias);
    std::vector<std::string> aliases() const;

    // The current database container (none until one is opened).
    engine::dbc::Database* database() { return database_ ? &*database_ : nullptr; }
    // Opens the container at `path` as the current database (closing another), shared unless
    // `exclusive`; the session's transactions journal in its folder, and its work areas apply
    // the container's defaults, rules and triggers to every write of its tables.
    engine::dbc::Database& open_database(const std::string& path, bool exclusive = false);
    // Closes the current database (its member tables must be closed first).
    void close_database();
    // Expressions of the libraries and of the container (defaults, rules, triggers): SET
    // EXACT of the session, the time of the runtime's clock.
    const engine::expr::Context& context() const { return context_; }

    // The safe zip routines, and the zip and unzip components that `inicia` kind 02 creates
    // over them.
    ZipRoutines zip_routines = archive_zip_routines();
    std::unique_ptr<ZipComponent> oZip;
    std::unique_ptr<UnZipComponent> oUnZip;

    // The four shared objects (owned elsewhere; set by whoever creates them).
    zprutina::ZorpRutina* oZorpRutina = nullptr;
    zpcorreo::Xml* oCorreoXML = nullptr;
    zpcorreo::CorreoUE* oCorreoUE = nullptr;
    zpcorreo::Correo* oCorreo = nullptr;

  private:
    class ClockContext final : public engine::expr::Context {
      public:
        explicit ClockContext(Runtime& rt) : rt_(rt) {}
        bool exact() const override { return rt_.session_.settings().exact; }
        engine::DateTime now() const override;

      private:
        Runtime& rt_;
    };

    Clock& clock_;
    ui::Ui& ui_;
    // Member tables close before the database that holds them: the session is declared after
    // the container, and the views are dropped first.
    std::optional<engine::dbc::Database> database_;
    engine::session::Session session_;
    ClockContext context_{*this};
    std::vector<std::unique_ptr<Area>> areas_;
};

}  // namespace zorp::runtime
