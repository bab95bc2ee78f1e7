/*
 * Carries out requests to create, change and drop tables, columns, tags, keys and triggers, on the
 * table's files, on the container's entry for a member table, or on both. Names, expressions and
 * existing keys are checked before the change, and a refusal throws with the table's name in
 * front. Column changes build parallel lists of fields, long names, old field numbers and
 * defaults, which apply_structure puts into effect. Where a table lies beside its container, new
 * structures and new files go through as_one_change together with the entry; otherwise one is
 * written after the other.
 */
#include "engine/dbc/ddl.h"

#include "engine/dbc/ri.h"
#include "engine/dbc/table_names.h"
#include "engine/dbc/tags.h"
#include "engine/format/dbf.h"
#include "engine/table/record_row.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace zorp::engine::dbc {

namespace {

// Whether table `name` belongs to the open database (a free table, or no database, does not).
bool is_member(const Catalog& c, std::string_view name) {
    return c.database && c.database->contains(name);
}

// Being noreturn, it lets callers go on after a failed test without an else, as require_database
// does when it uses c.database right after the null check.
[[noreturn]] void refuse(std::string_view table, const std::string& what,
                         int number = err::kGeneric) {
    throw Error(number, "table " + std::string(table) + ": " + what);
}

// Returns the open database once it is known to hold the table. The two failures get separate
// messages, because a free table and a missing database call for different remedies.
Database& require_database(Catalog& c, std::string_view table, const char* what) {
    if (!c.database)
        refuse(table, std::string(what) + " needs an open database (free tables have none)");
    if (!c.database->contains(table))
        refuse(table,
               std::string(what) + ": the table is not part of database " + c.database->name());
    return *c.database;
}

// Accepts letters, digits and underscores with no digit in front: _x1 passes, 2nd does not. The
// casts matter because the character tests are undefined for negative char values. index_on uses
// the same rule for tag names.
bool valid_column_name(std::string_view n) {
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// The field of column `c`; its DBF name is chosen beside the fields named `taken` (a member's
// long name is kept with it, and the DBF gets the platform's short name).
table::FieldSpec field_spec(std::string_view table, const ColumnSpec& c, bool member,
                            const std::vector<std::string>& taken) {
    if (!valid_column_name(c.name))
        refuse(table, "invalid column name \"" + c.name + "\"", err::kInvalidExpression);
    // A free table has nowhere to keep a longer name, so it is refused here instead of being
    // shortened without notice. A member's name may be longer, since long_name carries it.
    if (!member && c.name.size() > 10)
        refuse(table,
               "column name " + c.name + " is longer than 10 characters (a free table " +
                   "keeps no long names)",
               err::kInvalidExpression);
    table::FieldSpec s;
    s.name = format::dbf_field_name(c.name, taken);
    if (member) s.long_name = text::lower(c.name);
    s.type = c.type;
    // Width counts for types C, N and F; for the rest a typed width is dropped and 0 passed. Type
    // Y gets 4 decimals whatever was typed.
    s.width = (c.type == 'C' || c.type == 'N' || c.type == 'F') ? c.width : 0;
    s.decimals = c.type == 'Y' ? 4 : c.decimals;
    s.nullable = c.nullable;
    return s;
}

// The long names of a table's fields: from the container for a member, else the DBF names.
std::vector<std::string> long_names(Catalog& c, table::Table& t, std::string_view name) {
    // Entry i of the result names field i of the table, and callers use the index as a field
    // number. That is why a container list of another length is discarded as a whole.
    std::vector<std::string> out;
    if (is_member(c, name)) {
        for (const FieldMeta& f : c.database->fields(name)) out.push_back(f.name);
        if (out.size() == static_cast<std::size_t>(t.field_count())) return out;
        out.clear();  // container and table disagree: the table's own names hold
    }
    for (const table::Field& f : t.fields()) out.push_back(text::lower(f.name));
    return out;
}

// The field number of column `column` (its long name), -1 when absent.
int column_index(const std::vector<std::string>& names, std::string_view column) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (text::iequal(names[i], column)) return static_cast<int>(i);
    return -1;
}

// The same, also accepting a DBF name for the column to change or drop.
int existing_column(const std::vector<std::string>& names, table::Table& t,
                    std::string_view column) {
    // The long name wins. The DBF name is tried only when no long name matches, so a short name
    // that equals another column's long name finds that other column.
    const int at = column_index(names, column);
    return at >= 0 ? at : t.field_index(column);
}

std::vector<std::string> dbf_names(const std::vector<table::FieldSpec>& specs) {
    std::vector<std::string> out;
    for (const table::FieldSpec& s : specs) out.push_back(s.name);
    return out;
}

void check_unique_names(std::string_view table, const std::vector<std::string>& names) {
    // Case is ignored, so Qty and QTY count as the same column.
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (text::iequal(names[i], names[j]))
                refuse(table, "column " + names[i] + " is given twice", err::kInvalidExpression);
        }
}

// Tags whose key or filter would not compile over `fields`: refused before any file changes.
void check_tags_survive(table::Table& t, std::string_view name,
                        const std::vector<table::FieldSpec>& fields) {
    // The compile test runs on an empty cursor that has the new fields, long names included, so no
    // row or file of the real table is involved. Dropping a column that a key or filter uses fails
    // here, and the error keeps the compiler's number. A table without tags skips the cursor
    // altogether.
    std::vector<table::TagInfo> tags = tags::list(t);
    if (tags.empty()) return;
    table::Table probe = table::Table::create_cursor(std::string(name), fields);
    for (const table::TagInfo& tag : tags) {
        try {
            compile_on(probe, tag.key);
            if (!tag.for_clause.empty()) compile_on(probe, tag.for_clause);
        } catch (const Error& e) {
            refuse(name,
                   "tag " + tag.name + " (" + tag.key +
                       ") would no longer compile: " + e.message() + "; delete the tag first",
                   e.number());
        }
    }
}

std::vector<table::FieldSpec> current_specs(table::Table& t) {
    std::vector<table::FieldSpec> specs;
    for (const table::Field& f : t.fields()) specs.push_back(f.spec());
    return specs;
}

void sync_indexes(Catalog& c, table::Table& t, std::string_view name) {
    // Builds the list from the tags the table has now, so it must run after a tag was added or
    // removed. set_indexes then deletes the rows of tags that are gone and adds those of new ones.
    if (!is_member(c, name)) return;
    std::vector<IndexMeta> metas;
    for (const table::TagInfo& tag : tags::list(t))
        metas.push_back(IndexMeta{text::lower(tag.name), tag.candidate});
    c.database->set_indexes(name, metas);
}

// Whether the container's files lie in the folder of the table file `table_file`: only then
// can one marker name both, so that the table and its entry change as one.
bool beside_container(Database& db, const std::string& table_file) {
    const std::vector<std::string> files = db.files();
    const std::string folder = path::parent(table_file);
    // equivalent() compares the folders themselves, so two spellings of one folder match. With ec
    // it does not throw: a folder that cannot be looked up yields false, and the caller falls back
    // to separate writes.
    return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
        std::error_code ec;
        return std::filesystem::equivalent(path::parent(f), folder, ec);
    });
}

// Adds `tag` to `t` and makes the container's entry follow: its index rows, then `more` (may
// be empty: the primary key, a relation). The first tag of a member beside its container
// builds the index file aside and puts it in place with the entry as one change; a tag added
// to an existing index file is written in place and the entry changed after.
void add_tag(Catalog& c, table::Table& t, std::string_view name, const tags::NewTag& tag,
             const std::function<void()>& more) {
    // Free tables, tables that have an index file and members in another folder take the plain
    // way. The tag comes first, because sync_indexes reads the table's tags; more runs last, when
    // the index rows are there.
    if (!is_member(c, name) || t.index_file() ||
        !beside_container(*c.database, t.storage().name(table::Part::Data))) {
        tags::add(t, tag);
        sync_indexes(c, t, name);
        if (more) more();
        return;
    }
    Database& db = *c.database;
    db.as_one_change("add a tag", [&] {
        table::Storage::Alongside alongside;
        alongside.files = db.files();
        // Handed to tags::add, which runs it as part of putting the file in place. The edits
        // inside are nested in as_one_change, so they use the lock already held.
        alongside.change = [&] {
            // The new tag alone is the full list, since this branch is reached only when the table
            // has no index file. set_indexes would delete the rows of any tag left out.
            db.set_indexes(name, {IndexMeta{text::lower(std::string(tag.name)), tag.candidate}});
            if (more) more();
            // The edits above have only flushed the container's table; sync() also pushes its
            // files to disk before the callback returns.
            db.sync();
        };
        tags::add(t, tag, &alongside);
    });
}

// Restructures `t` to `fields`/`names` (long names), new field i from old field map[i].
void apply_structure(Catalog& c, table::Table& t, std::string_view name,
                     const std::vector<table::FieldSpec>& fields,
                     const std::vector<std::string>& names, const std::vector<int>& map,
                     const std::vector<FieldMeta>& metas) {
    // fields, names, map and metas must have the same length and order, as entry i of each
    // describes new field i. In map, -1 stands for a field with no old one to copy from.
    check_unique_names(name, names);
    // The new structure knows its fields by the long names, as the container will.
    std::vector<table::FieldSpec> named = fields;
    const bool member = is_member(c, name);
    // Free tables get an empty long name, which clears what the current fields may have carried
    // over.
    for (std::size_t i = 0; i < named.size(); ++i)
        named[i].long_name = member ? text::lower(names[i]) : std::string();
    // Must come before either restructure, as a tag that no longer compiles would otherwise show
    // up after the files were rewritten.
    check_tags_survive(t, name, named);
    if (!member) return t.restructure(named, map);
    Database& db = *c.database;
    if (!beside_container(db, t.storage().name(table::Part::Data))) {
        // A member kept in another folder than its container: no marker lies beside both.
        t.restructure(named, map);
        return db.set_fields(name, metas);
    }
    // The container's entry changes with the table's files, both or neither.
    db.as_one_change("change the structure of a table", [&] {
        table::Storage::Alongside alongside;
        alongside.files = db.files();
        alongside.change = [&] {
            db.set_fields(name, metas);
            db.sync();
        };
        t.restructure(named, map, &alongside);
    });
}

// Gives one entry per field in field order. Defaults are paired by position, so they are taken
// over only if the container lists as many fields as the table; otherwise they come out empty.
std::vector<FieldMeta> current_metas(Catalog& c, table::Table& t, std::string_view name) {
    std::vector<FieldMeta> metas;
    std::vector<std::string> names = long_names(c, t, name);
    std::vector<FieldMeta> stored;
    if (is_member(c, name)) stored = c.database->fields(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        FieldMeta m{names[i], {}};
        if (stored.size() == names.size()) m.default_expr = stored[i].default_expr;
        metas.push_back(m);
    }
    return metas;
}

void check_default(std::string_view table, const ColumnSpec& c) {
    // Only compiles the expression. Errors that depend on values appear when default_values
    // evaluates it for a new row.
    if (c.default_expr.empty()) return;
    try {
        expr::Expression::compile(c.default_expr);
    } catch (const Error& e) {
        refuse(table,
               "default of column " + c.name + " (" + c.default_expr +
                   ") does not compile: " + e.message(),
               e.number());
    }
}

// ADD COLUMN and ALTER COLUMN: only a member table keeps defaults (in its database), and a
// default must compile. Returns whether the table is a member.
bool check_changed_column(Catalog& c, std::string_view name, const ColumnSpec& column) {
    const bool member = is_member(c, name);
    if (!member && !column.default_expr.empty())
        refuse(name,
               "column " + column.name + ": a default needs the table to be part of a database");
    check_default(name, column);
    return member;
}

// The field map of a restructure that moves nothing: new field i takes old field i.
std::vector<int> unmoved_fields(const table::Table& t) {
    // With three fields it gives 0, 1, 2. add_column then appends -1, and drop_column erases the
    // entry of the dropped field.
    std::vector<int> map;
    for (int i = 0; i < t.field_count(); ++i) map.push_back(i);
    return map;
}

}  // namespace

// --- Catalog ---

std::string Catalog::plain_name(std::string_view name) {
    // Blanks around the name and one .dbf ending go, so " Orders.DBF " becomes Orders. A path, a
    // drive or another dot is refused, which keeps the files built from the name in the folder the
    // caller chose.
    std::string n(text::trim(name));
    if (text::ends_with_ci(n, ".dbf")) n.resize(n.size() - 4);
    if (!path::is_plain_name(n) || n.find_first_of("\\/:") != std::string::npos ||
        n.find('.') != std::string::npos)
        throw Error(err::kInvalidExpression,
                    "\"" + std::string(name) + "\" is not a table name (folders are not allowed)");
    return n;
}

// Gives the name as the container spells it, or nothing if no database is open or it lacks the
// table. A name that plain_name refuses still throws.
std::optional<std::string> Catalog::member_name(std::string_view name) const {
    if (!database) return std::nullopt;
    auto t = database->table(plain_name(name));
    if (!t) return std::nullopt;
    return t->name;
}

std::string Catalog::table_path(std::string_view name) const {
    std::string n = plain_name(name);
    if (database) {
        // A database shared with other processes may have gained the member since it was read.
        if (!database->contains(n) && !database->exclusive()) database->reload();
        // A member goes before a file of the same name in the folder. Its path is returned without
        // a look at the disk; the file test below is for free tables.
        if (auto t = database->table(n)) return database->table_file(*t);
    }
    std::string p = path::join(folder, utf8(n) + ".dbf");
    if (!path::is_file(p))
        throw Error(err::kFileNotFound,
                    "table " + n + " does not exist" +
                        (database ? " in database " + database->name() + " nor" : "") +
                        " as a file in " + folder);
    return p;
}

// Only the not-found error means no. An invalid name still throws, and a member counts as existing
// even if its file is missing.
bool Catalog::exists(std::string_view name) const {
    try {
        table_path(name);
        return true;
    } catch (const Error& e) {
        if (e.number() == err::kFileNotFound) return false;
        throw;
    }
}

// --- Backlinks ---

void write_backlink(const std::string& dbf_path, std::string_view backlink) {
    auto file = io::open_disk_file(dbf_path, io::OpenMode::ReadWrite);
    format::DbfHeader h = format::read_header(*file);
    if (!h.foxpro_flavour())
        throw Error(err::kGeneric, "table " + dbf_path + " has no room for a database backlink");
    // The backlink fills the last 263 bytes of the header, so it starts at header_length - 263:
    // byte 65 when the header is 328 bytes long. Zeros pad a shorter text and wipe what an
    // earlier, longer one left; anything past 263 bytes is cut off.
    std::string area(263, '\0');
    std::copy_n(backlink.begin(), std::min<std::size_t>(backlink.size(), 263), area.begin());
    file->write_at(h.header_length - 263, area.data(), area.size());
    file->sync();
}

std::string backlink_for(const Database& db, const std::string& dbf_path) {
    // The link leads from the table's folder to the container: shop.dbc when both share a folder,
    // ..\shop.dbc when the table is one folder below. The path is worked out from the text alone,
    // without a look at the disk.
    std::filesystem::path rel = std::filesystem::path(db.path()).lexically_relative(
        std::filesystem::path(path::parent(dbf_path)));
    std::string s = rel.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return cp1252(s);
}

// --- Tables ---

std::string create_table(Catalog& c, std::string_view name_in,
                         const std::vector<ColumnSpec>& columns) {
    std::string name = Catalog::plain_name(name_in);
    // An open database makes the new table a member; there is no way here to create a free table
    // beside it.
    bool member = c.database != nullptr;
    if (columns.empty()) refuse(name, "a table needs at least one column");
    if (member && c.database->contains(name))
        refuse(name, "already part of database " + c.database->name(), err::kCannotCreateFile);
    std::string file_name = text::lower(name) + ".dbf";
    std::string path = path::join(c.folder, utf8(file_name));
    // Tested for members and free tables alike, so an existing file is not overwritten, even one
    // the container does not know.
    if (path::exists(path))
        refuse(name, "file " + path + " already exists", err::kCannotCreateFile);
    std::vector<table::FieldSpec> specs;
    std::vector<std::string> names;
    std::vector<FieldMeta> metas;
    for (const ColumnSpec& col : columns) {
        // dbf_names(specs) holds the short names chosen so far, so two long names that shorten
        // alike still get different DBF names.
        specs.push_back(field_spec(name, col, member, dbf_names(specs)));
        names.push_back(col.name);
        if (!member && !col.default_expr.empty())
            refuse(name, "column " + col.name +
                             ": a default needs an open database (free tables keep none)");
        check_default(name, col);
        metas.push_back(FieldMeta{text::lower(col.name), col.default_expr});
    }
    check_unique_names(name, names);
    table::CreateOptions options;
    options.clock = c.clock;
    if (member) options.backlink = backlink_for(*c.database, path);
    if (!member) {
        table::Table::create_whole(table::disk_storage(path), specs, options).close();
        return path;
    }
    Database& db = *c.database;
    if (!beside_container(db, path)) {
        // A member kept in another folder than its container: no marker lies beside both.
        table::Table::create_whole(table::disk_storage(path), specs, options).close();
        try {
            db.add_table(name, file_name, metas, {}, "");
        } catch (...) {
            // The container refused: the new files must not stay behind as a stray free table.
            table::disk_storage(path)->remove(table::Part::Memo);
            // Data and memo are the parts to clear away, as a table just created from columns has
            // no tags. The container's own error is then passed on.
            table::disk_storage(path)->remove(table::Part::Data);
            throw;
        }
        return path;
    }
    // The new files and the container's entry appear together, or neither.
    db.as_one_change("add a table", [&] {
        table::Storage::Alongside alongside;
        alongside.files = db.files();
        // Checks for an existing member a second time inside add_table, under the lock, so a table
        // that another user added since the first test still stops the creation.
        alongside.change = [&] {
            db.add_table(name, file_name, metas, {}, "");
            db.sync();
        };
        table::Table::create_whole(table::disk_storage(path), specs, options, &alongside).close();
    });
    return path;
}

void drop_table(Catalog& c, table::Table& t, std::string_view name_in) {
    std::string name = Catalog::plain_name(name_in);
    std::string path = t.storage().name(table::Part::Data);
    std::string root = c.database ? c.database->folder() : c.folder;
    // Files outside the root folder are kept. For a free table out there nothing happens at all;
    // for a member only the container's entry goes.
    const bool inside = path::is_within(root, path);  // else its files stay where they are
    if (!is_member(c, name)) {
        if (inside) t.storage().remove_all(nullptr);
        return;
    }
    Database& db = *c.database;
    if (!inside) return db.remove_table(name);
    // The container's entry and the files go together, or neither.
    db.as_one_change("remove a table", [&] {
        table::Storage::Alongside alongside;
        alongside.files = db.files();
        // remove_table also deletes the relations that other tables have to this one, so they
        // vanish in the same change as the files.
        alongside.change = [&] {
            db.remove_table(name);
            db.sync();
        };
        t.storage().remove_all(&alongside);
    });
}

void add_column(Catalog& c, table::Table& t, std::string_view name, const ColumnSpec& column) {
    const bool member = check_changed_column(c, name, column);
    std::vector<std::string> names = long_names(c, t, name);
    // Compares long names only. A clash with an existing DBF name is no reason to refuse, because
    // field_spec picks another short name beside those in use.
    if (column_index(names, column.name) >= 0)
        refuse(name, "column " + column.name + " exists already");
    std::vector<table::FieldSpec> specs = current_specs(t);
    std::vector<int> map = unmoved_fields(t);
    specs.push_back(field_spec(name, column, member, dbf_names(specs)));
    // Tells the restructure that the last field has no old field to take values from.
    map.push_back(-1);
    std::vector<FieldMeta> metas = current_metas(c, t, name);
    names.push_back(column.name);
    metas.push_back(FieldMeta{text::lower(column.name), column.default_expr});
    // The rows that were there are null in a new column that accepts null (the rewrite's).
    apply_structure(c, t, name, specs, names, map, metas);
}

void alter_column(Catalog& c, table::Table& t, std::string_view name, const ColumnSpec& column) {
    const bool member = check_changed_column(c, name, column);
    std::vector<std::string> names = long_names(c, t, name);
    int at = existing_column(names, t, column.name);
    if (at < 0) refuse(name, "column " + column.name + " does not exist", err::kFieldNotFound);
    std::vector<table::FieldSpec> specs = current_specs(t);
    // No taken names are passed because the DBF name chosen here is replaced at once by the
    // field's present one. The long name is likewise set again from names in apply_structure, so
    // altering a column does not rename it, even when it was found by its DBF name.
    table::FieldSpec spec = field_spec(name, column, member, {});
    spec.name = specs[static_cast<std::size_t>(at)].name;
    specs[static_cast<std::size_t>(at)] = spec;
    std::vector<int> map = unmoved_fields(t);
    std::vector<FieldMeta> metas = current_metas(c, t, name);
    // A column altered without DEFAULT keeps its default (DROP DEFAULT removes it).
    if (!column.default_expr.empty())
        metas[static_cast<std::size_t>(at)].default_expr = column.default_expr;
    apply_structure(c, t, name, specs, names, map, metas);
}

// Changes the container's entry alone; the table's files are not rewritten and existing rows keep
// their values. An empty expression passes check_default and makes set_fields remove the default.
void set_column_default(Catalog& c, table::Table& t, std::string_view name, std::string_view column,
                        std::string_view default_expr) {
    ColumnSpec spec;
    spec.name = std::string(column);
    spec.default_expr = std::string(default_expr);
    if (!is_member(c, name))
        refuse(name,
               "column " + spec.name + ": defaults are kept by a database (free tables keep none)");
    check_default(name, spec);
    std::vector<std::string> names = long_names(c, t, name);
    const int at = existing_column(names, t, column);
    if (at < 0) refuse(name, "column " + spec.name + " does not exist", err::kFieldNotFound);
    std::vector<FieldMeta> metas = current_metas(c, t, name);
    metas[static_cast<std::size_t>(at)].default_expr = spec.default_expr;
    c.database->set_fields(name, metas);
}

void drop_column(Catalog& c, table::Table& t, std::string_view name, std::string_view column) {
    std::vector<std::string> names = long_names(c, t, name);
    int at = existing_column(names, t, column);
    if (at < 0)
        refuse(name, "column " + std::string(column) + " does not exist", err::kFieldNotFound);
    if (t.field_count() == 1) refuse(name, "cannot drop its only column");
    std::vector<table::FieldSpec> specs = current_specs(t);
    std::vector<FieldMeta> metas = current_metas(c, t, name);
    std::vector<int> map = unmoved_fields(t);
    // The same position goes from all four lists, or later fields would take their neighbour's
    // data or default. Dropping field 1 of four leaves the map 0, 2, 3.
    specs.erase(specs.begin() + at);
    map.erase(map.begin() + at);
    metas.erase(metas.begin() + at);
    names.erase(names.begin() + at);
    apply_structure(c, t, name, specs, names, map, metas);
}

// --- Tags ---

std::vector<table::TagInfo> tags_of(table::Table& t) {
    return tags::list(t);
}

void index_on(Catalog& c, table::Table& t, std::string_view name, std::string_view key,
              std::string_view tag, const TagOptions& options) {
    if (tag.empty() || tag.size() > 10 || !valid_column_name(tag))
        refuse(name, "invalid tag name \"" + std::string(tag) + "\" (1 to 10 letters, digits, _)",
               err::kInvalidExpression);
    // A tag that is the primary key stays one only as a candidate tag.
    if (is_member(c, name)) {
        // Looked up to see whether the tag is the primary key: adding it again as a plain tag
        // would leave the key on a tag that allows duplicates.
        auto member = c.database->table(name);
        if (text::iequal(member->primary_tag, tag) && !options.candidate)
            refuse(name,
                   "tag " + std::string(tag) + " is the primary key; drop the primary key first");
    }
    // Keys and filters are kept as typed: they name a member's fields by their long names.
    add_tag(c, t, name,
            tags::NewTag{tag, key, options.filter, options.descending, options.candidate,
                         options.unique},
            {});
}

void delete_tag(Catalog& c, table::Table& t, std::string_view name, std::string_view tag) {
    std::vector<table::TagInfo> all = tags::list(t);
    if (!tags::find(all, tag)) refuse(name, "has no tag " + std::string(tag), err::kGeneric);
    if (is_member(c, name)) {
        // Relations that the tag carries, on either side, go with it.
        auto member = c.database->table(name);
        // This loop covers relations in which the table is the parent; the remove_relation below
        // covers the one it has as the child. All of it comes before the tag is removed, so a
        // failure here leaves the tag in place.
        for (const Relation& r : c.database->relations_of_parent(member->name))
            if (text::iequal(r.parent_tag, tag)) c.database->remove_relation(r.child, r.child_tag);
        if (text::iequal(member->primary_tag, tag)) c.database->set_primary_key(name, "");
        c.database->remove_relation(name, tag);
    }
    tags::remove(t, tag);
    sync_indexes(c, t, name);
}

void delete_all_tags(Catalog& c, table::Table& t, std::string_view name) {
    // Works through a list taken beforehand, so removing tags does not disturb the loop. Relations
    // and the primary key go along through delete_tag.
    for (const table::TagInfo& tag : tags::list(t)) delete_tag(c, t, name, tag.name);
}

// --- Keys ---

void add_primary_key(Catalog& c, table::Table& t, std::string_view name, std::string_view key,
                     std::string_view tag) {
    Database& db = require_database(c, name, "a primary key");
    if (!db.table(name)->primary_tag.empty())
        refuse(name, "has a primary key already (tag " + db.table(name)->primary_tag + ")");
    // The tag is made a candidate without a filter, so it covers all rows and keeps keys unique.
    // The key is recorded in the container after the tag's index row, as the last step of add_tag.
    add_tag(c, t, name, tags::NewTag{tag, key, "", false, true, false},
            [&] { db.set_primary_key(name, tag); });
}

void drop_primary_key(Catalog& c, table::Table& t, std::string_view name) {
    Database& db = require_database(c, name, "a primary key");
    std::string tag = db.table(name)->primary_tag;
    if (tag.empty()) refuse(name, "has no primary key");
    // The key goes together with its tag, and delete_tag also removes the relations that other
    // tables have to it.
    delete_tag(c, t, name, tag);
}

void add_foreign_key(Catalog& c, table::Table& child, std::string_view child_name,
                     std::string_view key, std::string_view tag, std::string_view parent_in,
                     std::string_view parent_tag_in, std::string_view riinfo) {
    Database& db = require_database(c, child_name, "a foreign key");
    std::string parent = Catalog::plain_name(parent_in);
    auto p = db.table(parent);
    if (!p) refuse(child_name, "parent table " + parent + " is not part of database " + db.name());
    // Without a named tag the parent's primary key is used. Either way the loop below wants a
    // candidate tag, so that a child's key leads to no more than one parent row.
    std::string parent_tag(parent_tag_in.empty() ? p->primary_tag : std::string(parent_tag_in));
    if (parent_tag.empty())
        refuse(child_name, "parent table " + p->name + " has no primary key to refer to");
    bool candidate = false;
    for (const IndexMeta& ix : db.indexes(p->name))
        if (text::iequal(ix.tag, parent_tag)) candidate = ix.candidate;
    if (!candidate)
        refuse(child_name, "tag " + parent_tag + " of parent table " + p->name +
                               " is neither its primary key nor a candidate");
    std::string k(key);
    std::vector<table::TagInfo> all = tags::list(child);
    const table::TagInfo* existing = tags::find(all, tag);
    auto relate = [&] { db.add_relation(child_name, tag, p->name, parent_tag, riinfo); };
    // A tag of that name with the same key, apart from case and outer blanks, is used as it
    // stands. Otherwise one is added, not as a candidate, since many child rows may share a
    // parent.
    if (!existing || !text::iequal(text::trim(existing->key), text::trim(k))) {
        add_tag(c, child, child_name, tags::NewTag{tag, k, "", false, false, false}, relate);
        return;
    }
    // The index rows are brought up to date before the relation that names the tag is added, the
    // order add_tag follows too.
    sync_indexes(c, child, child_name);
    relate();
}

void drop_foreign_key(Catalog& c, table::Table& child, std::string_view child_name,
                      std::string_view tag) {
    Database& db = require_database(c, child_name, "a foreign key");
    // The relation goes first and decides whether there was a foreign key at all, so an ordinary
    // tag of that name is not removed by mistake.
    if (!db.remove_relation(child_name, tag))
        refuse(child_name, "has no foreign key on tag " + std::string(tag));
    std::vector<table::TagInfo> all = tags::list(child);
    if (tags::find(all, tag)) {
        tags::remove(child, tag);
        sync_indexes(c, child, child_name);
    }
}

// --- Appending rows ---

std::vector<std::pair<int, Value>> default_values(const Database& db, std::string_view member,
                                                  const table::Table& t, const expr::Context& ctx) {
    // Returns pairs of field number and value for the columns that have a default. Expressions are
    // evaluated anew at each call with ctx, so one that depends on the current moment gives a
    // fresh value.
    std::vector<std::pair<int, Value>> out;
    if (!db.contains(member)) return out;
    std::vector<FieldMeta> fields = db.fields(member);
    // Defaults are matched to fields by position; with different counts they could land in the
    // wrong column, so none are given.
    if (fields.size() != static_cast<std::size_t>(t.field_count())) return out;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].default_expr.empty()) continue;
        try {
            out.emplace_back(static_cast<int>(f),
                             expr::Expression::compile(fields[f].default_expr).evaluate(ctx));
        } catch (const Error& e) {
            refuse(member,
                   "default of column " + fields[f].name + " (" + fields[f].default_expr +
                       "): " + e.message(),
                   e.number());
        }
    }
    return out;
}

// --- Triggers ---

void create_trigger(Catalog& c, std::string_view name, TriggerKind kind,
                    std::string_view expression) {
    Database& db = require_database(c, name, "a trigger");
    std::string e(text::trim(expression));
    // Refused here because set_trigger takes an empty expression as the order to remove the
    // trigger.
    if (e.empty()) refuse(name, "empty trigger expression");
    // Calls that is_ri_call recognises are stored without the compile test. Any other expression
    // is compiled against the table, opened read-only, so that its field names are checked as
    // well.
    if (!is_ri_call(e)) {
        table::Table t = table::Table::open(c.table_path(name),
                                            table::OpenOptions{io::OpenMode::ReadOnly, true});
        try {
            compile_on(t, e);
        } catch (const Error& err) {
            refuse(name,
                   std::string(trigger_name(kind)) + " trigger " + e +
                       " does not compile: " + err.message(),
                   err.number());
        }
    }
    db.set_trigger(name, kind, e);
}

void delete_trigger(Catalog& c, std::string_view name, TriggerKind kind) {
    Database& db = require_database(c, name, "a trigger");
    db.set_trigger(name, kind, "");
}

}  // namespace zorp::engine::dbc
