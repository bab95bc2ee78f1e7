/*
 * Creates the installation's database and fills it from the table definitions. write_database
 * creates and opens the container, then write_table makes each table, stores its fixed and
 * generated rows, and adds its tags. Relations follow once all the tables are there, because
 * write_relation opens the child table again and takes the key from one of its tags. The open
 * database is shared through the catalog, so it is closed last.
 */
#include "tools/refinst/tables.h"

#include "engine/dbc/ddl.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/rows.h"
#include "tools/refinst/schema_text.h"

#include <set>

namespace zorp::refinst {

namespace {

using engine::session::OpenMode;
using engine::session::UseOptions;

std::string year_text(int year) {
    std::string y = std::to_string(year);
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

// The key columns' texts of a row, the identity the generated rows must not repeat.
std::string key_of(const std::vector<std::string>& row, const std::vector<int>& key_fields) {
    std::string k;
    for (int f : key_fields) {
        // The separator keeps neighbouring values apart: "ab","c" and "a","bc" would otherwise
        // give the same key. The row must reach as far as the highest index in key_fields.
        k += row[static_cast<std::size_t>(f)];
        k += '\x1f';
    }
    return k;
}

// Returns the number of rows stored, including those then marked as deleted.
std::uint64_t write_table(runtime::Runtime& rt, engine::dbc::Catalog& catalog, const TableDef& def,
                          const Options& o) {
    const auto columns = parse_columns(def.name, def.columns);
    const auto tags = parse_tags(def.name, def.tags);
    const std::string file = engine::dbc::create_table(catalog, def.name, columns);
    std::vector<std::string> names;
    for (const auto& c : columns) names.push_back(c.name);
    UseOptions use;
    use.alias = def.name;
    use.mode = OpenMode::Exclusive;
    runtime::Area& a = rt.open(file, use, names);

    // The primary key's columns: fixed rows first, then generated rows with keys not seen yet.
    std::vector<std::string> key_names;
    // key_columns gives lower-case names, so they are matched to the columns without regard to
    // case. Without a primary tag key_fields stays empty and no row is checked for duplicates.
    for (const TagSpec& t : tags)
        if (t.kind == TagKind::Primary) key_names = key_columns(t.key);
    std::vector<int> key_fields;
    for (const std::string& k : key_names)
        for (std::size_t f = 0; f < columns.size(); ++f)
            if (text::iequal(columns[f].name, k)) key_fields.push_back(static_cast<int>(f));
    std::set<std::string> seen;
    std::uint64_t written = 0;
    auto store = [&](const std::vector<std::string>& row) {
        // A row may be shorter than the table but not longer. Missing and empty texts leave the
        // field unset, and ".NULL." stores a null if the column allows it; otherwise it goes to
        // value_of like other text.
        if (row.size() > columns.size())
            throw Error(err::kInvalidExpression, "table " + def.name + ": a row has " +
                                                     std::to_string(row.size()) + " values for " +
                                                     std::to_string(columns.size()) + " columns");
        std::vector<std::pair<int, engine::Value>> fields;
        for (std::size_t f = 0; f < row.size(); ++f)
            if (row[f] == ".NULL." && columns[f].nullable)
                fields.emplace_back(static_cast<int>(f), engine::Value::null());
            else if (!row[f].empty())
                fields.emplace_back(static_cast<int>(f), value_of(columns[f], row[f]));
        const std::uint32_t recno = a.insert(fields);
        ++written;
        return recno;
    };
    for (std::size_t i = 0; i < def.rows.fixed.size(); ++i) {
        const auto& row = def.rows.fixed[i];
        // Deleted rows are remembered too, so a generated row does not reuse their key.
        if (!key_fields.empty()) seen.insert(key_of(row, key_fields));
        const std::uint32_t recno = store(row);
        // The deleted list counts from 0 within the fixed rows, while set_deleted needs the record
        // number that insert returned.
        for (int d : def.rows.deleted)
            if (static_cast<std::size_t>(d) == i) a.set_deleted(recno, true);
    }
    std::uint64_t wanted = static_cast<std::uint64_t>(def.rows.generated);
    if (o.size == Size::Large) wanted *= static_cast<std::uint64_t>(def.rows.large_factor);
    if (wanted) {
        RowMaker maker(def.name, columns, key_names, o.seed, year_text(o.year ? o.year : 2000),
                       o.sec_ejec);
        // A key already used costs an attempt, so there are as many spare attempts as fixed rows:
        // 100 wanted and 3 fixed allow 103. The maker's capacity may lower that, and then fewer
        // rows than wanted are stored.
        const std::uint64_t limit = std::min(wanted + def.rows.fixed.size(), maker.capacity());
        for (std::uint64_t n = 0, made = 0; made < wanted && n < limit; ++n) {
            std::vector<std::string> row = maker.row(n);
            if (!key_fields.empty() && !seen.insert(key_of(row, key_fields)).second) continue;
            store(row);
            ++made;
        }
    }

    // The tags come after the rows, so the inserts above run on a table that has none yet.
    for (const TagSpec& t : tags) {
        if (t.kind == TagKind::Primary) {
            engine::dbc::add_primary_key(catalog, a.table(), def.name, t.key, t.name);
        } else {
            engine::dbc::TagOptions opt;
            opt.descending = t.kind == TagKind::Descending;
            opt.candidate = t.kind == TagKind::Candidate;
            engine::dbc::index_on(catalog, a.table(), def.name, t.key, t.name, opt);
        }
    }
    rt.close(def.name);
    return written;
}

void write_relation(runtime::Runtime& rt, engine::dbc::Catalog& catalog, const RelationDef& r,
                    const std::vector<TableDef>& tables) {
    const TableDef* child = nullptr;
    for (const TableDef& t : tables)
        if (text::iequal(t.name, r.child)) child = &t;
    if (!child) throw Error(err::kFileNotFound, "relation of " + r.child + ": no such table");
    // The key expression comes from the child's own tag, found by name whatever its kind. Both
    // checks throw before the table is opened.
    std::string key;
    for (const TagSpec& t : parse_tags(child->name, child->tags))
        if (text::iequal(t.name, r.tag)) key = t.key;
    if (key.empty()) throw Error(err::kTagNotFound, "relation of " + r.child + ": no tag " + r.tag);
    UseOptions use;
    use.alias = child->name;
    use.mode = OpenMode::Exclusive;
    runtime::Area& a = rt.open(catalog.table_path(child->name), use);
    engine::dbc::add_foreign_key(catalog, a.table(), child->name, key, r.tag, r.parent);
    rt.close(child->name);
}

}  // namespace

std::uint64_t write_database(runtime::Runtime& rt, const std::string& dbc_path,
                             const std::vector<TableDef>& tables,
                             const std::vector<RelationDef>& relations, const Options& o) {
    // The container is created and closed first, then opened through the runtime, which owns it
    // from there until close_database.
    engine::dbc::Database::create(dbc_path, &rt.clock()).close();
    engine::dbc::Database& db = rt.open_database(dbc_path, true);
    // The catalog keeps a pointer to db and takes the container's folder, so it must not be used
    // after the database is closed.
    engine::dbc::Catalog catalog{&db, path::parent(dbc_path), &rt.clock()};
    std::uint64_t rows = 0;
    for (const TableDef& t : tables) rows += write_table(rt, catalog, t, o);
    for (const RelationDef& r : relations) write_relation(rt, catalog, r, tables);
    rt.close_database();
    return rows;
}

}  // namespace zorp::refinst
