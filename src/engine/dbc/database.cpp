/*
 * Builds and opens containers and answers lookups from an in-memory copy of their rows. Both
 * create and open end in attach, which finds the column positions and then calls reload, where
 * read_row decodes one record after another into rows_. The lookups scan rows_ without touching
 * the file, skip deleted rows and compare names without case; objects hang together through parent
 * ids, with tables under id 1 and fields and indexes under their table's id. Reloading, closing or
 * asking for a row to edit renews the generation number, which tells holders of derived data to
 * rebuild it.
 */
#include "engine/dbc/database.h"

#include "engine/dbc/container_tags.h"
#include "engine/dbc/member_names.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace zorp::engine::dbc {

namespace {

// Any program that can open a container gives its member tables their long names.
const bool registered = (table::register_long_name_source(&member_field_names), true);

// The order counts: create appends the rows in this sequence, and the first one is also the row
// that gets properties.
constexpr std::string_view kStandardRows[] = {"Database", "TransactionLog",
                                              "StoredProceduresSource", "StoredProceduresObject",
                                              "StoredProceduresDependencies"};

std::vector<table::FieldSpec> container_fields() {
    auto f = [](const char* name, char type, int width, bool binary) {
        table::FieldSpec s;
        s.name = name;
        s.type = type;
        s.width = width;
        s.binary = binary;
        return s;
    };
    // Names and types here must agree with the list in attach, which refuses a table lacking one
    // of the seven columns it looks up. USER is not looked up there.
    return {f("OBJECTID", 'I', 4, false),    f("PARENTID", 'I', 4, false),
            f("OBJECTTYPE", 'C', 10, false), f("OBJECTNAME", 'C', 128, false),
            f("PROPERTY", 'M', 4, true),     f("CODE", 'M', 4, true),
            f("RIINFO", 'C', 6, false),      f("USER", 'M', 4, false)};
}

// Character fields are padded to their width, so "Table" in the 10 wide OBJECTTYPE comes back as 5
// characters. Null becomes an empty string.
std::string trimmed(const Value& v) {
    if (v.is_null()) return {};
    return std::string(text::rtrim(v.text()));
}

// An extension already present is kept: "sales" becomes "sales.dbc", while "sales.old" stays as it
// is.
std::string with_dbc_extension(const std::string& path) {
    return std::filesystem::path(path).has_extension() ? path : path + ".dbc";
}

// Sets the container flag in a table's header (byte 28): the table layer writes tables, the
// container is the one table that carries this mark.
void mark_as_container(const std::string& dbc_path) {
    auto file = io::open_disk_file(dbc_path, io::OpenMode::ReadWrite);
    unsigned char flags = 0;
    // The byte is read first and the flag OR-ed in, so bits the table layer has set in it survive.
    file->read_at(28, &flags, 1);
    flags |= format::kTableIsContainer;
    file->write_at(28, &flags, 1);
    file->sync();
}

}  // namespace

std::string_view trigger_name(TriggerKind kind) {
    switch (kind) {
        case TriggerKind::Insert:
            return "INSERT";
        case TriggerKind::Update:
            return "UPDATE";
        case TriggerKind::Delete:
            return "DELETE";
    }
    return "";
}

int trigger_property(TriggerKind kind) {
    switch (kind) {
        case TriggerKind::Insert:
            return prop::kInsertTrigger;
        case TriggerKind::Update:
            return prop::kUpdateTrigger;
        case TriggerKind::Delete:
            return prop::kDeleteTrigger;
    }
    return 0;
}

Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Database Database::create(const std::string& path_in, Clock* clock) {
    std::string path = path::resolve(with_dbc_extension(path_in));
    // This test stands outside the try block, so the cleanup below cannot delete a container that
    // was there before the call.
    if (path::exists(path))
        throw Error(err::kCannotCreateFile, "database " + path + " already exists");
    try {
        {
            table::CreateOptions options;
            options.memo_block_size = 64;
            options.clock = clock;
            table::Table t =
                table::Table::create(table::disk_storage(path), container_fields(), options);
            // Closed here because the next step edits the header through a file handle of its own.
            t.close();
        }
        mark_as_container(path);
        Database db;
        db.path_ = path;
        db.options_ = OpenDatabaseOptions{true, false, nullptr, clock};
        table::OpenOptions to;
        to.clock = clock;
        // Opened again once the header carries the flag. The tags are added before any row exists,
        // and attach comes before the appends because it sets table_ and the column positions.
        table::Table t = table::Table::open(table::disk_storage(path), to);
        create_container_tags(t);
        db.attach(std::move(t));
        for (std::string_view name : kStandardRows) {
            PropertyList props;
            if (name == "Database") {
                props.set_integer(prop::kVersion, 10);
                props.set_string(prop::kComment, "");
                props.set_bool(prop::kDbcEvents, false);
                props.set_string(prop::kDbcEventFileName, "");
            }
            db.append_row(1, "Database", name, props);
        }
        db.table_->flush();
        return db;
    } catch (...) {
        // No half-made container stays behind.
        auto storage = table::disk_storage(path);
        // Unwinding has already destroyed the table objects made in the try block, so their files
        // are no longer held when they are removed here.
        storage->remove(table::Part::Index);
        storage->remove(table::Part::Memo);
        storage->remove(table::Part::Data);
        throw;
    }
}

Database Database::open(const std::string& path_in, OpenDatabaseOptions options) {
    std::string path = path::resolve(with_dbc_extension(path_in));
    if (!path::is_file(path))
        throw Error(err::kFileNotFound, "database " + path + " does not exist");
    table::OpenOptions to;
    to.mode = options.read_only ? io::OpenMode::ReadOnly : io::OpenMode::ReadWrite;
    // Sharing is the inverse of exclusive, so the default options open the container unshared and
    // writable.
    to.shared = !options.exclusive;
    to.lock_wait = options.lock_wait;
    to.clock = options.clock;
    Database db;
    db.path_ = path;
    db.options_ = options;
    db.attach(table::Table::open(table::disk_storage(path), to));
    return db;
}

// Takes over the table, then checks it. A missing or wrongly typed column throws, so create and
// open never return a database whose column positions are unset.
void Database::attach(table::Table t) {
    table_.emplace(std::move(t));
    struct Want {
        const char* name;
        char type;
        int* slot;
    } want[] = {{"OBJECTID", 'I', &f_id_},       {"PARENTID", 'I', &f_parent_},
                {"OBJECTTYPE", 'C', &f_type_},   {"OBJECTNAME", 'C', &f_name_},
                {"PROPERTY", 'M', &f_property_}, {"CODE", 'M', &f_code_},
                {"RIINFO", 'C', &f_riinfo_}};
    for (const Want& w : want) {
        int f = table_->field_index(w.name);
        // The test for a negative index comes first, as it guards the access to fields()[f].
        if (f < 0 || table_->fields()[f].type != w.type)
            throw Error(err::kTableCorrupt, "file " + path_ +
                                                " is not a database container: field " + w.name +
                                                (f < 0 ? " is missing" : " has the wrong type"));
        *w.slot = f;
    }
    // Must follow the loop, because read_row decodes through the positions just stored.
    reload();
}

// Drops the cached rows too, so pointers obtained from object or children are invalid afterwards.
// A second call finds no table and does no harm.
void Database::close() {
    if (table_) table_->close();
    table_.reset();
    rows_.clear();
    rows_changed();
}

void Database::rows_changed() {
    // One counter serves all databases in the process, and atomic so that threads cannot draw the
    // same number. The first value drawn is 1, which leaves 0 for a database that has loaded
    // nothing.
    static std::atomic<std::uint64_t> next{0};
    generation_ = ++next;
}

std::string Database::folder() const {
    return path::parent(path_);
}
std::string Database::name() const {
    return path::stem(path::file_name(path_));
}

// Decodes one record from its raw image. Null fields become 0 or empty values, so the lookups need
// no null checks.
ObjectRow Database::read_row(std::uint32_t recno) {
    ObjectRow r;
    r.recno = recno;
    std::string image = table_->read_record(recno);
    const char* rec = image.data();
    // The first byte of a record is its deletion mark. Deleted records are still decoded and kept,
    // with the flag set.
    r.deleted = rec[0] == format::kDeletedMark;
    Value id = table_->decode(rec, f_id_), parent = table_->decode(rec, f_parent_);
    r.id = id.is_null() ? 0 : id.as_integer();
    r.parent = parent.is_null() ? 0 : parent.as_integer();
    r.type = trimmed(table_->decode(rec, f_type_));
    r.name = trimmed(table_->decode(rec, f_name_));
    Value props = table_->decode(rec, f_property_);
    if (!props.is_null())
        r.properties = PropertyList::decode(props.text(),
                                            std::to_string(r.id) + " (" + r.name + ") of " + path_);
    Value code = table_->decode(rec, f_code_);
    if (!code.is_null()) r.code = code.text();
    Value ri = table_->decode(rec, f_riinfo_);
    // Left untrimmed, unlike type and name, because the positions of the rule letters carry
    // meaning.
    r.riinfo = ri.is_null() ? std::string() : ri.text();
    return r;
}

void Database::reload() {
    // A shared table is refreshed before its records are counted, so that rows added by other
    // processes are included.
    if (table_->shared()) table_->refresh();
    rows_.clear();
    std::uint32_t n = table_->record_count();
    rows_.reserve(n);
    // Record numbers start at 1, so record n lands in rows_[n - 1]. Pointers into the previous
    // rows do not survive a reload.
    for (std::uint32_t recno = 1; recno <= n; ++recno) rows_.push_back(read_row(recno));
    rows_changed();
}

const ObjectRow* Database::object(std::int32_t id) const {
    for (const ObjectRow& r : rows_)
        if (!r.deleted && r.id == id) return &r;
    return nullptr;
}

// The generation is renewed even when no row is found. Fetch the row again for a later edit, since
// changing it through a kept pointer renews nothing.
ObjectRow* Database::live(std::int32_t id) {
    rows_changed();  // the caller may change the row it gets
    for (ObjectRow& r : rows_)
        if (!r.deleted && r.id == id) return &r;
    return nullptr;
}

// The pointers lead into rows_ and hold until the rows are reloaded or otherwise moved.
std::vector<const ObjectRow*> Database::children(std::int32_t parent, std::string_view type) const {
    std::vector<const ObjectRow*> out;
    for (const ObjectRow& r : rows_)
        if (!r.deleted && r.parent == parent && text::iequal(r.type, type)) out.push_back(&r);
    return out;
}

// Copies what it needs out of the row, so the result outlives a reload. Properties that are not
// stored become empty strings.
static MemberTable member_of(const ObjectRow& r) {
    MemberTable t;
    t.id = r.id;
    t.name = r.name;
    t.path = r.properties.string(prop::kPath).value_or("");
    t.primary_tag = r.properties.string(prop::kPrimaryKey).value_or("");
    for (TriggerKind k : {TriggerKind::Insert, TriggerKind::Update, TriggerKind::Delete})
        t.triggers[static_cast<int>(k)] = r.properties.string(trigger_property(k)).value_or("");
    return t;
}

std::vector<MemberTable> Database::tables() const {
    std::vector<MemberTable> out;
    for (const ObjectRow* r : children(1, "Table")) out.push_back(member_of(*r));
    return out;
}

// Applies the same match as require_table_row, but reports an unknown table as an empty result
// where that one throws.
std::optional<MemberTable> Database::table(std::string_view name) const {
    for (const ObjectRow& r : rows_)
        if (!r.deleted && r.parent == 1 && text::iequal(r.type, "Table") &&
            text::iequal(r.name, name))
            return member_of(r);
    return std::nullopt;
}

const ObjectRow& Database::require_table_row(std::string_view table) const {
    for (const ObjectRow* r : children(1, "Table"))
        if (text::iequal(r->name, table)) return *r;
    throw Error(err::kFileNotFound,
                "table " + std::string(table) + " is not part of database " + name());
}

std::string Database::table_file(const MemberTable& t) const {
    // Without a stored path the file name comes from the object name: "Customers" gives
    // "customers.dbf" in the container's folder.
    std::string rel = t.path.empty() ? text::lower(t.name) + ".dbf" : t.path;
    return path::join(folder(), utf8(rel));
}

std::vector<FieldMeta> Database::fields(std::string_view table) const {
    std::vector<FieldMeta> out;
    for (const ObjectRow* r : children(require_table_row(table).id, "Field"))
        out.push_back(FieldMeta{r->name, r->properties.string(prop::kDefaultValue).value_or("")});
    return out;
}

std::vector<IndexMeta> Database::indexes(std::string_view table) const {
    std::vector<IndexMeta> out;
    // An absent property counts as 0 and so as not candidate; any other value than 0 makes the tag
    // a candidate.
    for (const ObjectRow* r : children(require_table_row(table).id, "Index"))
        out.push_back(IndexMeta{r->name, r->properties.byte(prop::kIsUnique).value_or(0) != 0});
    return out;
}

namespace {
RuleMeta rule_of(const ObjectRow& r) {
    return RuleMeta{r.properties.string(prop::kRuleExpression).value_or(""),
                    r.properties.string(prop::kRuleText).value_or("")};
}
}  // namespace

// Walks the same rows in the same order as fields, so entry i of both lists describes the same
// field. Fields without a rule keep an empty entry to preserve that.
std::vector<RuleMeta> Database::field_rules(std::string_view table) const {
    std::vector<RuleMeta> out;
    for (const ObjectRow* r : children(require_table_row(table).id, "Field"))
        out.push_back(rule_of(*r));
    return out;
}

RuleMeta Database::row_rule(std::string_view table) const {
    return rule_of(require_table_row(table));
}

// An unknown field and a field without a default both give nullopt, whereas an unknown table
// throws.
std::optional<std::string> Database::field_default(std::string_view table,
                                                   std::string_view field) const {
    for (const FieldMeta& f : fields(table))
        if (text::iequal(f.name, field) && !f.default_expr.empty()) return f.default_expr;
    return std::nullopt;
}

std::vector<Relation> Database::relations() const {
    std::vector<Relation> out;
    for (const ObjectRow& r : rows_) {
        if (r.deleted || !text::iequal(r.type, "Relation")) continue;
        // The row's parent id points to the child table: a relation with parent 7 belongs to the
        // table of id 7. The parent table is stored by name in a property instead.
        const ObjectRow* child = object(r.parent);
        // A relation whose owner is no longer live is left out.
        if (!child) continue;
        Relation rel;
        rel.id = r.id;
        rel.child = child->name;
        rel.child_tag = r.properties.string(prop::kChildTag).value_or("");
        rel.parent = r.properties.string(prop::kRelatedTable).value_or("");
        rel.parent_tag = r.properties.string(prop::kRelatedTag).value_or("");
        rel.riinfo = r.riinfo;
        out.push_back(std::move(rel));
    }
    return out;
}

std::vector<Relation> Database::relations_of_child(std::string_view table) const {
    std::vector<Relation> out;
    // The list is a temporary built for this call, so its entries can be moved out without
    // affecting the cached rows.
    for (Relation& r : relations())
        if (text::iequal(r.child, table)) out.push_back(std::move(r));
    return out;
}

std::vector<Relation> Database::relations_of_parent(std::string_view table) const {
    std::vector<Relation> out;
    for (Relation& r : relations())
        if (text::iequal(r.parent, table)) out.push_back(std::move(r));
    return out;
}

// Returns the source text from the cached row, or an empty string when the container has no such
// row.
std::string Database::stored_procedures_source() const {
    for (const ObjectRow* r : children(1, "Database"))
        if (text::iequal(r->name, "StoredProceduresSource")) return r->code;
    return {};
}

}  // namespace zorp::engine::dbc
