// Changes to the container's objects: each under change(), which holds the container's lock
// in a shared database and flushes at the end, so the DCX tags are current when it returns.
#include "engine/dbc/database.h"
#include "engine/dbc/member_names.h"

#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::engine::dbc {

// --- Changes ---

template <class Fn>
auto Database::change(const char* what, Fn&& fn) {
    // Tested before the lock is tried, so a refused change neither waits nor touches the
    // container. The text in what completes the message, as in "cannot add a table: database ...".
    if (options_.read_only)
        throw Error(err::kAccessDenied,
                    std::string("cannot ") + what + ": database " + path_ + " is open read-only");
    // Stays false for a nested change and for exclusive use. Without it an inner change would
    // reload the rows and unlock the table while the outer one is still at work.
    bool locked = false;
    if (held_ > 0) {
        // Inside as_one_change: the lock is held and the rows were read under it.
    } else if (table_->shared()) {
        // Another user's change takes milliseconds: wait for it as the policy says.
        locked = io::wait_for_lock(table_->lock_wait(), [&] { return table_->try_lock_table(); });
        if (!locked)
            throw Error(err::kFileInUse, std::string("cannot ") + what + ": database " + path_ +
                                             " is being changed by another user");
    }
    // Declared before reload() so that the lock is released even if reading the rows fails. Locals
    // are destroyed in reverse order, so forget below acts while the lock is still held.
    struct Unlock {
        table::Table& t;
        bool on;
        ~Unlock() {
            if (on) t.unlock_table();
        }
    } unlock{*table_, locked};
    // Exclusive use: the rows in memory are the container's (container() edits call reload()).
    if (locked) reload();
    // What member tables learn from the container is read again at their next opening, unless
    // the whole change went through: then it is what the rows say now (an enclosing change,
    // or a failure, leaves it to be read again).
    const bool outermost = held_ == 0;
    // While on is true the destructor drops the remembered names, which covers a throw from fn or
    // flush() as well as a nested change.
    struct Forget {
        const std::string& path;
        bool on = true;
        ~Forget() {
            if (on) forget_member_names(path);
        }
    } forget{path_};
    // A void result cannot be stored, so the two cases split at compile time. Both flush before
    // remembering the names, so a change whose flush failed is not remembered.
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        table_->flush();
        if (outermost) {
            remember_member_names(*this);
            forget.on = false;
        }
    } else {
        auto result = fn();
        table_->flush();
        if (outermost) {
            remember_member_names(*this);
            forget.on = false;
        }
        return result;
    }
}

// Groups several edits under one lock. change() takes the lock while held_ is still 0; then held_
// goes up, so the edits that fn calls neither lock nor reload again. They still flush as they end,
// but leave the remembering of member names to the outermost change. A counter instead of a flag
// lets such groups nest.
void Database::as_one_change(const char* what, const std::function<void()>& fn) {
    change(what, [&] {
        ++held_;
        try {
            fn();
        } catch (...) {
            // held_ goes down before the calls that may throw themselves. The container is then
            // read again, because rows_ may still hold what fn changed before it failed.
            --held_;
            table_->refresh();
            reload();
            throw;
        }
        --held_;
    });
}

std::vector<std::string> Database::files() {
    std::vector<std::string> out;
    for (table::Part part : {table::Part::Data, table::Part::Memo, table::Part::Index})
        if (table_->storage().exists(part)) out.push_back(table_->storage().name(part));
    return out;
}

// flush() comes first so that what the table still holds back is part of what the file syncs push
// to disk.
void Database::sync() {
    table_->flush();
    table_->data_file().sync();
    if (io::File* memo = table_->memo_file()) memo->sync();
    if (io::File* index = table_->index_file()) index->sync();
}

// Appends one object and returns its id. It neither locks nor flushes, so it belongs inside
// change(). A parent of 0 makes the row its own parent.
std::int32_t Database::append_row(std::int32_t parent, std::string_view type, std::string_view name,
                                  const PropertyList& properties, std::string_view riinfo) {
    std::uint32_t recno = table_->record_count() + 1;
    // The id starts as the record number and is raised above every id in rows_, deleted rows
    // included, so none of them is given out twice. With 12 records and a highest id of 15 it
    // starts at 13 and ends at 16.
    std::int32_t id = static_cast<std::int32_t>(recno);
    for (const ObjectRow& r : rows_) id = std::max(id, r.id + 1);
    std::string image = table_->blank_record();
    table_->put(image.data(), f_id_, Value::integer(id));
    table_->put(image.data(), f_parent_, Value::integer(parent == 0 ? id : parent));
    table_->put(image.data(), f_type_, Value::character(std::string(type)));
    table_->put(image.data(), f_name_, Value::character(std::string(name)));
    std::string encoded = properties.encode();
    if (!encoded.empty()) table_->put(image.data(), f_property_, Value::memo(encoded));
    table_->put(image.data(), f_riinfo_, Value::character(text::pad_right(riinfo, 6)));
    std::uint32_t got = table_->append_record(image.data());
    rows_.push_back(read_row(got));
    rows_changed();
    return id;
}

// Starts from the stored record and replaces name, properties and riinfo; id, parent, type and
// code keep their bytes, whatever row says. row.recno picks the record, so callers pass a changed
// copy of an existing row.
void Database::write_row(const ObjectRow& row) {
    std::string image = table_->read_record(row.recno);
    table_->put(image.data(), f_name_, Value::character(row.name));
    table_->put(image.data(), f_property_, Value::memo(row.properties.encode()));
    table_->put(image.data(), f_riinfo_, Value::character(text::pad_right(row.riinfo, 6)));
    table_->write_record(row.recno, image.data());
    for (ObjectRow& r : rows_)
        if (r.recno == row.recno) r = read_row(row.recno);
    rows_changed();
}

// The record is marked, not taken out, so the record numbers of other rows do not shift. An id
// that live() does not find is passed over without an error.
void Database::delete_row(std::int32_t id) {
    ObjectRow* r = live(id);
    if (!r) return;
    table_->set_deleted(r->recno, true);
    r->deleted = true;
}

void Database::add_table(std::string_view name, std::string_view relative_path,
                         const std::vector<FieldMeta>& fields,
                         const std::vector<IndexMeta>& indexes, std::string_view primary_tag) {
    change("add a table", [&] {
        if (contains(name))
            throw Error(err::kCannotCreateFile, "table " + std::string(name) +
                                                    " is already part of database " + this->name());
        PropertyList props;
        props.set_byte(prop::kClass, 1);
        props.set_string(prop::kPath, relative_path);
        if (!primary_tag.empty()) props.set_string(prop::kPrimaryKey, text::lower(primary_tag));
        // Object 1 is the parent of the table's row, and the id returned here is the parent of its
        // field and index rows. Fields are appended in list order because the order of their rows
        // is the field order.
        std::int32_t id = append_row(1, "Table", name, props);
        for (const FieldMeta& f : fields) {
            PropertyList fp;
            if (!f.default_expr.empty()) fp.set_string(prop::kDefaultValue, f.default_expr);
            append_row(id, "Field", text::lower(f.name), fp);
        }
        for (const IndexMeta& ix : indexes) {
            PropertyList ip;
            ip.set_bool(prop::kIsUnique, ix.candidate);
            append_row(id, "Index", text::lower(ix.tag), ip);
        }
    });
}

void Database::remove_table(std::string_view name) {
    change("remove a table", [&] {
        // Ids are collected first and the rows deleted afterwards. Besides the table's own
        // children, relations of other tables that name it in kRelatedTable go too, or they would
        // refer to a table that is gone. The table's files are left to the caller.
        std::int32_t id = require_table_row(name).id;
        std::string object_name = require_table_row(name).name;
        std::vector<std::int32_t> doomed;
        for (const ObjectRow& r : rows_) {
            if (r.deleted) continue;
            if (r.parent == id && r.id != id) doomed.push_back(r.id);
            if (text::iequal(r.type, "Relation") &&
                text::iequal(r.properties.string(prop::kRelatedTable).value_or(""), object_name))
                doomed.push_back(r.id);
        }
        doomed.push_back(id);
        for (std::int32_t d : doomed) delete_row(d);
    });
}

// Matches fields to rows by name, ignoring case, so a renamed field counts as one dropped and one
// added, and the old row's properties are lost.
void Database::set_fields(std::string_view table, const std::vector<FieldMeta>& fields) {
    change("change the fields", [&] {
        std::int32_t id = require_table_row(table).id;
        auto wanted = [&](const ObjectRow* r) {
            return std::any_of(fields.begin(), fields.end(),
                               [&](const FieldMeta& f) { return text::iequal(f.name, r->name); });
        };
        // Rows of fields that stay, in record order. The leading run that already matches the
        // new order is kept in place; every later field gets a new row (carrying the old row's
        // properties), so the rows stay in field order.
        std::vector<const ObjectRow*> staying;
        for (const ObjectRow* r : children(id, "Field")) {
            if (wanted(r))
                staying.push_back(r);
            else
                delete_row(r->id);
        }
        // With rows a, b, c and the new order a, c, b, keep ends at 1; b and c are deleted and
        // appended again as c, b. If b is merely dropped, a and c both match and no row moves.
        std::size_t keep = 0;
        while (keep < staying.size() && keep < fields.size() &&
               text::iequal(staying[keep]->name, fields[keep].name))
            ++keep;
        // Rows to move are copied and kept rows noted by id, so the last loop does not depend on
        // pointers into rows_ while write_row and append_row change it.
        std::vector<ObjectRow> carried;
        for (std::size_t i = keep; i < staying.size(); ++i) {
            carried.push_back(*staying[i]);
            delete_row(staying[i]->id);
        }
        std::vector<std::int32_t> kept_ids;
        for (std::size_t i = 0; i < keep; ++i) kept_ids.push_back(staying[i]->id);
        // A field without an earlier row starts with empty properties. For the others only the
        // default is replaced, so a rule stored on the field survives. Kept rows whose encoding
        // comes out the same are not written.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            PropertyList p;
            if (i < keep) {
                p = live(kept_ids[i])->properties;
            } else {
                for (const ObjectRow& c : carried)
                    if (text::iequal(c.name, fields[i].name)) p = c.properties;
            }
            std::string before = p.encode();
            if (fields[i].default_expr.empty())
                p.remove(prop::kDefaultValue);
            else
                p.set_string(prop::kDefaultValue, fields[i].default_expr);
            if (i < keep) {
                if (p.encode() != before) {
                    ObjectRow row = *live(kept_ids[i]);
                    row.properties = p;
                    write_row(row);
                }
            } else {
                append_row(id, "Field", text::lower(fields[i].name), p);
            }
        }
    });
}

// Takes indexes as the full list: rows whose tag is not in it are deleted, rows with another
// candidate flag rewritten, and tags without a row appended. A partial list therefore removes
// entries.
void Database::set_indexes(std::string_view table, const std::vector<IndexMeta>& indexes) {
    change("change the indexes", [&] {
        std::int32_t id = require_table_row(table).id;
        std::vector<bool> present(indexes.size(), false);
        for (const ObjectRow* r : children(id, "Index")) {
            auto it = std::find_if(indexes.begin(), indexes.end(), [&](const IndexMeta& ix) {
                return text::iequal(ix.tag, r->name);
            });
            if (it == indexes.end()) {
                delete_row(r->id);
                continue;
            }
            present[static_cast<std::size_t>(it - indexes.begin())] = true;
            if ((r->properties.byte(prop::kIsUnique).value_or(0) != 0) != it->candidate) {
                ObjectRow copy = *r;
                copy.properties.set_bool(prop::kIsUnique, it->candidate);
                write_row(copy);
            }
        }
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            if (present[i]) continue;
            PropertyList ip;
            ip.set_bool(prop::kIsUnique, indexes[i].candidate);
            append_row(id, "Index", text::lower(indexes[i].tag), ip);
        }
    });
}

void Database::set_primary_key(std::string_view table, std::string_view tag) {
    change("set the primary key", [&] {
        ObjectRow row = require_table_row(table);
        // An empty tag removes the property instead of storing an empty text; delete_tag clears
        // the key this way.
        if (tag.empty())
            row.properties.remove(prop::kPrimaryKey);
        else
            row.properties.set_string(prop::kPrimaryKey, text::lower(tag));
        write_row(row);
    });
}

void Database::set_trigger(std::string_view table, TriggerKind kind, std::string_view expression) {
    change("set a trigger", [&] {
        ObjectRow row = require_table_row(table);
        // delete_trigger relies on the empty expression removing the property. Compiling the
        // expression is left to create_trigger.
        if (expression.empty())
            row.properties.remove(trigger_property(kind));
        else
            row.properties.set_string(trigger_property(kind), expression);
        write_row(row);
    });
}

void Database::set_rule(std::string_view table, std::string_view field, const RuleMeta& rule) {
    change("set a rule", [&] {
        ObjectRow row = require_table_row(table);
        // With no field given the rule goes on the table's own row, otherwise row is replaced by a
        // copy of the field's row.
        if (!field.empty()) {
            const ObjectRow* found = nullptr;
            for (const ObjectRow* f : children(row.id, "Field"))
                if (text::iequal(f->name, field)) found = f;
            if (!found)
                throw Error(err::kFileNotFound, "table " + std::string(table) + " of database " +
                                                    name() + " has no field " + std::string(field));
            row = *found;
        }
        // The message goes with the expression: without an expression both properties are removed,
        // even if rule.message has text.
        if (rule.expression.empty()) {
            row.properties.remove(prop::kRuleExpression);
            row.properties.remove(prop::kRuleText);
        } else {
            row.properties.set_string(prop::kRuleExpression, rule.expression);
            if (rule.message.empty())
                row.properties.remove(prop::kRuleText);
            else
                row.properties.set_string(prop::kRuleText, rule.message);
        }
        write_row(row);
    });
}

std::int32_t Database::add_relation(std::string_view child, std::string_view child_tag,
                                    std::string_view parent, std::string_view parent_tag,
                                    std::string_view riinfo) {
    return change("add a relation", [&] {
        const ObjectRow& c = require_table_row(child);
        const ObjectRow& p = require_table_row(parent);
        // Both tables are looked up before anything is deleted, so a missing one leaves the
        // relations as they were. Id and name are copied because the steps below change rows_.
        std::int32_t child_id = c.id;
        std::string parent_name = p.name;
        // A relation already on this child tag is replaced and the rest are counted. If Relation 1
        // and Relation 4 remain, count is 2 here, the next loop raises it to 4, and the new one is
        // named Relation 5.
        int count = 0;
        for (const ObjectRow* r : children(child_id, "Relation")) {
            if (text::iequal(r->properties.string(prop::kChildTag).value_or(""), child_tag))
                delete_row(r->id);
            else
                ++count;
        }
        // Names are "Relation n", n one more than the highest among the child's relations.
        for (const ObjectRow* r : children(child_id, "Relation")) {
            std::string_view n = r->name;
            if (text::starts_with_ci(n, "Relation "))
                count = std::max(count, std::atoi(std::string(n.substr(9)).c_str()));
        }
        PropertyList props;
        props.set_string(prop::kChildTag, text::lower(child_tag));
        props.set_string(prop::kRelatedTable, parent_name);
        props.set_string(prop::kRelatedTag, text::lower(parent_tag));
        return append_row(child_id, "Relation", "Relation " + std::to_string(count + 1), props,
                          riinfo);
    });
}

// Finding no relation is reported, not thrown: delete_tag ignores the result, while
// drop_foreign_key turns false into a refusal.
bool Database::remove_relation(std::string_view child, std::string_view child_tag) {
    return change("remove a relation", [&] {
        bool found = false;
        for (const ObjectRow* r : children(require_table_row(child).id, "Relation")) {
            if (text::iequal(r->properties.string(prop::kChildTag).value_or(""), child_tag)) {
                delete_row(r->id);
                found = true;
            }
        }
        return found;
    });
}

void Database::set_riinfo(std::int32_t relation_id, std::string_view riinfo) {
    change("set referential rules", [&] {
        // The type is tested as well as the id, since tables, fields and indexes take ids from the
        // same sequence and would otherwise accept the rules.
        ObjectRow* r = live(relation_id);
        if (!r || !text::iequal(r->type, "Relation"))
            throw Error(err::kGeneric, "object " + std::to_string(relation_id) + " of database " +
                                           name() + " is not a relation");
        ObjectRow copy = *r;
        copy.riinfo = text::pad_right(riinfo, 6);
        write_row(copy);
    });
}

void Database::set_stored_procedures(std::string_view source, std::string_view object) {
    change("store procedures", [&] {
        // Fills the two rows if they are there and creates neither. The records are written
        // directly because write_row leaves f_code_ alone, hence the reload() at the end.
        for (const ObjectRow* r : children(1, "Database")) {
            std::string_view code;
            if (text::iequal(r->name, "StoredProceduresSource"))
                code = source;
            else if (text::iequal(r->name, "StoredProceduresObject"))
                code = object;
            else
                continue;
            std::string image = table_->read_record(r->recno);
            table_->put(image.data(), f_code_, Value::memo(std::string(code)));
            table_->write_record(r->recno, image.data());
        }
        reload();
    });
}

}  // namespace zorp::engine::dbc
