// regeneratedata: the index tags of the dictionary's tables rebuilt from c_Sys_Indi (full: every
// tag deleted at the table's first index row; incremental: only the primary key or the named
// tag replaced), plain reindexing, or the physical removal of deleted rows; with the action
// "1", the relations and triggers after the tables (relations.cpp, triggers.cpp).
#include "libs/zprutina/regenerate.h"

#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::zprutina {

namespace regen {

using engine::Type;
using engine::Value;

// A null counts as not set, and so does a number other than 1 or a value of another type.
bool flag(schema::DictionaryRows& rows, std::uint32_t row, std::string_view column) {
    const Value v = rows.value(row, column);
    if (v.is_null()) return false;
    if (v.type() == Type::Logical) return v.as_logical();
    return v.is_number() && v.as_number() == 1;
}

void set_flag(schema::DictionaryRows& rows, std::uint32_t row, std::string_view column, bool on) {
    runtime::Area& a = rows.area();
    const int f = a.column(column);
    if (f < 0)
        throw Error(err::kFieldNotFound,
                    "cursor " + a.alias + " has no column " + std::string(column),
                    std::string(column));
    // The column's declared type decides, not the value now stored, so a null field still gets the
    // right kind of value.
    const bool logical = a.table().fields()[static_cast<std::size_t>(f)].type == 'L';
    a.set(row, f, logical ? Value::logical(on) : Value::numeric(on ? 1 : 0, 1, 0));
}

// Without a point, find gives npos and substr keeps the whole name. The cut is at the first point,
// so "a.b.DBF" gives "a", where without_dbf gives "a.b".
std::string table_of_file(std::string_view file_name) {
    const std::string_view t = text::trim(file_name);
    return std::string(t.substr(0, t.find('.')));
}

std::string without_dbf(std::string_view name) {
    std::string_view t = text::trim(name);
    if (text::ends_with_ci(t, ".DBF")) t.remove_suffix(4);
    return std::string(t);
}

bool in_data(runtime::Runtime& rt, std::string_view file) {
    const std::string name(text::trim(file));
    // A name that is not plain is refused before it is joined to the folder. The later is_file
    // test keeps a directory of the same name from counting as the table's file.
    if (!path::is_plain_name(name)) return false;
    const auto found = path::find(rt.current_folder, "Data/" + text::utf8(name));
    return found && path::is_file(*found);
}

void close_databases(runtime::Runtime& rt, bool keep_cursors) {
    for (const std::string& alias : rt.aliases()) {
        runtime::Area* a = rt.area(alias);
        // A kept cursor is one that nothing will load again: regeneratedata still has to read its
        // dictionary rows after this call.
        if (a && a->cursor && keep_cursors) continue;
        rt.close(alias);
    }
    rt.close_database();
}

// With a plan, the tags are read from the table once and then served from the plan, where
// TagEditor edits them. Without one, each call reads the table again and so sees the changes
// already made.
std::vector<RegenerationPlan::Tag> tags_of(runtime::Runtime& rt, RegenerationPlan* plan,
                                           std::string_view table) {
    const std::string key = text::upper(text::trim(table));
    if (plan)
        if (auto it = plan->tags.find(key); it != plan->tags.end()) return it->second;
    std::vector<RegenerationPlan::Tag> out;
    engine::dbc::Database* db = rt.database();
    const auto member = db ? db->table(table) : std::nullopt;
    // A table outside the database, or no open database, gives an empty list, and that answer is
    // not kept in the plan.
    if (!member) return out;
    auto read = [&](engine::table::Table& t) {
        // The index itself does not tell which tag is the primary key here; the database's record
        // of the table names it, and the names are matched in any case.
        for (const engine::table::TagInfo& tag : engine::dbc::tags::list(t))
            out.push_back({tag.name, tag.key, text::iequal(tag.name, member->primary_tag)});
    };
    bool found = false;
    // A table that is already open is read where it is. regeneratedata holds its table for
    // exclusive use, so a second opening of the same file could be refused. The match is on the
    // data file, since the alias may be a different name.
    for (const std::string& alias : rt.aliases()) {
        runtime::Area* a = rt.area(alias);
        if (a && !a->cursor &&
            a->table().storage().name(engine::table::Part::Data) == db->table_file(*member)) {
            read(a->table());
            found = true;
            break;
        }
    }
    if (!found) {
        engine::session::UseOptions o;
        o.alias = "ZORP_REGEN_TAGS";
        o.mode = engine::session::OpenMode::Shared;
        o.read_only = true;
        runtime::Area& a = rt.open(db->table_file(*member), o);
        // The temporary alias has to be closed on both ways out; left open, it would hold the file
        // and stand in the way of the next call, which uses the same alias.
        try {
            read(a.table());
        } catch (...) {
            rt.close(o.alias);
            throw;
        }
        rt.close(o.alias);
    }
    if (plan) plan->tags[key] = out;
    return out;
}

std::string relation_text(const engine::dbc::Relation& r) {
    return r.child + "." + r.child_tag + " -> " + r.parent;
}

std::function<void(std::string_view mode)> dictionary_reader(ZorpRutina& rutina) {
    if (rutina.read_dictionary) return rutina.read_dictionary;
    // The returned function keeps the bare pointer, so oCorreoUE has to outlive it.
    if (zpcorreo::CorreoUE* ue = rutina.runtime().oCorreoUE)
        return [ue](std::string_view mode) { ue->lee_sys(mode); };
    return {};
}

}  // namespace regen

namespace {

using Tag = RegenerationPlan::Tag;
constexpr std::size_t kTagsSearched = 30;  // how far a tag is looked for before it is replaced

// The changes of one table's tags: made through the data-definition layer on the table open
// for exclusive use, or recorded by a dry run.
class TagEditor {
  public:
    TagEditor(runtime::Runtime& rt, RegenerationPlan* plan, runtime::Area& area, std::string table)
        : rt_(rt), plan_(plan), area_(area), table_(std::move(table)) {
        // The database must be open before an editor is made, as its pointer is used here without
        // a test.
        catalog_.database = rt.database();
        catalog_.folder = rt.database()->folder();
        catalog_.clock = &rt.clock();
    }

    // The tag named `name` among the first 30 tags, or null.
    std::optional<Tag> find(std::string_view name) {
        const auto all = regen::tags_of(rt_, plan_, table_);
        for (std::size_t i = 0; i < all.size() && i < kTagsSearched; ++i)
            if (text::iequal(all[i].name, text::trim(name))) return all[i];
        return std::nullopt;
    }
    // The primary key's tag, looked for within the same limit as in find; null when there is none
    // among those tags.
    std::optional<Tag> primary() {
        const auto all = regen::tags_of(rt_, plan_, table_);
        for (std::size_t i = 0; i < all.size() && i < kTagsSearched; ++i)
            if (all[i].primary) return all[i];
        return std::nullopt;
    }

    // In a dry run the tag's own line is recorded first, and forget then adds a line for each
    // relation that goes with it.
    void delete_tag(const std::string& name) {
        if (plan_) {
            record("delete tag " + name + " of " + table_);
            forget(name);
            return;
        }
        engine::table::Table& t = table();
        engine::dbc::delete_tag(catalog_, t, table_, name);
    }

    void delete_all() {
        if (plan_) {
            // `all` is a copy, so forget can erase from the plan's list while this loop runs. A
            // table without tags records nothing.
            const auto all = regen::tags_of(rt_, plan_, table_);
            if (all.empty()) return;
            record("delete all tags of " + table_);
            for (const Tag& tag : all) forget(tag.name);
            return;
        }
        engine::table::Table& t = table();
        // Listing the tags is only a test of whether the index can be read. A corrupt index leads
        // to the removal of the whole file below; other errors go on to the caller.
        bool readable = true;
        try {
            (void)engine::dbc::tags::list(t);
        } catch (const Error& e) {
            if (e.number() != err::kIndexCorrupt) throw;
            readable = false;
        }
        if (readable) {
            engine::dbc::delete_all_tags(catalog_, t, table_);
            return;
        }
        // An index file that cannot be read (a run killed while it was being made leaves one
        // empty): every tag goes with it anyway, so the file goes as a whole, and the container
        // forgets what deleting its tags would have removed.
        engine::dbc::Database& db = *rt_.database();
        // Relations are removed from both sides, those where this table is the parent and those
        // where it is the child, because each rests on a tag that is about to disappear.
        for (const engine::dbc::Relation& r : db.relations_of_parent(table_))
            db.remove_relation(r.child, r.child_tag);
        for (const engine::dbc::Relation& r : db.relations_of_child(table_))
            db.remove_relation(r.child, r.child_tag);
        // The container's entries are cleared before the file is removed, so an error in one of
        // these steps leaves the index file in place.
        db.set_primary_key(table_, "");
        db.set_indexes(table_, {});
        t.remove_index_file();
    }

    void create(const std::string& name, const std::string& key, bool descending) {
        if (plan_) {
            record("create tag " + name + " of " + table_ + " on " + key +
                   (descending ? " descending" : ""));
            // The plan's tag holds no direction; a descending order shows only in the recorded
            // line.
            add(Tag{name, key, false});
            return;
        }
        engine::dbc::TagOptions o;
        o.descending = descending;
        engine::dbc::index_on(catalog_, table(), table_, key, name, o);
    }

    // Marking the planned tag as primary lets a later call of primary() in the same dry run find
    // it, as it would after a real change.
    void create_primary(const std::string& name, const std::string& key) {
        if (plan_) {
            record("create primary key " + name + " of " + table_ + " on " + key);
            add(Tag{name, key, true});
            return;
        }
        engine::dbc::add_primary_key(catalog_, table(), table_, key, name);
    }

  private:
    // Real changes fetch the table through here, so that no tag is the active order of the area
    // while tags are deleted or created.
    engine::table::Table& table() {
        area_.set_order("");
        return area_.table();
    }
    void record(std::string change) { plan_->changes.push_back(std::move(change)); }
    std::vector<Tag>& planned() {
        // Called for its effect: it loads the table's present tags into the plan on first use.
        // Without it, operator[] would create an empty list, and tags_of would from then on report
        // a table with no tags.
        regen::tags_of(rt_, plan_, table_);
        return plan_->tags[text::upper(table_)];
    }
    // A tag of the same name is replaced rather than doubled, and the new one goes to the end of
    // the list, which matters to the limit in find and primary.
    void add(Tag tag) {
        std::vector<Tag>& tags = planned();
        std::erase_if(tags, [&](const Tag& t) { return text::iequal(t.name, tag.name); });
        tags.push_back(std::move(tag));
    }
    // A deleted tag takes the relations it carries along, on either side.
    void forget(const std::string& name) {
        std::erase_if(planned(), [&](const Tag& t) { return text::iequal(t.name, name); });
        // The first deletion copies the database's relations into the plan; later ones work on
        // that copy, so a relation already recorded as deleted is not reported again.
        if (!plan_->relations) plan_->relations = rt_.database()->relations();
        std::erase_if(*plan_->relations, [&](const engine::dbc::Relation& r) {
            // The child side is matched by child_tag and the parent side by parent_tag. erase_if
            // asks once per relation, so recording inside the test gives one line for each.
            const bool gone = (text::iequal(r.child, table_) && text::iequal(r.child_tag, name)) ||
                              (text::iequal(r.parent, table_) && text::iequal(r.parent_tag, name));
            if (gone) record("delete relation " + regen::relation_text(r));
            return gone;
        });
    }

    runtime::Runtime& rt_;
    RegenerationPlan* plan_;
    runtime::Area& area_;
    std::string table_;
    engine::dbc::Catalog catalog_;
};

}  // namespace

// Runs in a fixed order: choose the filter and style, reopen the database, work through the
// tables, then relations and triggers for action "1", and close. The dry run takes the same path,
// with regeneration_plan handed to each editor.
void ZorpRutina::regeneratedata(std::string_view action_in, std::string_view filter_mode_in) {
    ProcedureScope scope("regeneratedata");
    const std::string action(text::trim(action_in)), filter_mode(text::trim(filter_mode_in));
    // Actions "1" and "5" both rebuild indexes; "5" stops short of the relations and triggers.
    const bool builds = action == "1" || action == "5";
    Statements run = statements();

    // 1. The date filter and the rebuild style.
    DateFilter filter = DateFilter::all();
    // Mode "1" means full with no date limit, and mode "2" incremental from gdfecha_creacion_ini.
    // With another mode, action "1" asks the user, while action "5" stays incremental over all
    // dates.
    bool full = false;
    if (filter_mode == "1") {
        full = true;
    } else if (filter_mode == "2") {
        filter = DateFilter::news(rt_.globals.gdfecha_creacion_ini);
    } else if (action == "1") {
        run("DO FORM f_evalua_actualizacion", [&] {
            const ui::Answer a = rt_.ui().message("Creando Estructuras...", cp1252("Actualización"),
                                                  ui::Icon::Question, ui::Buttons::YesNo);
            // Anything but Yes falls back to the incremental style, the one that leaves the other
            // tags alone.
            if (a == ui::Answer::Yes)
                full = true;
            else
                filter = DateFilter::news(rt_.globals.gdfecha_creacion_ini);
        });
    }

    // 2. The database for exclusive use and the dictionary.
    const auto read = regen::dictionary_reader(*this);
    run("CLOSE DATABASES ALL", [&] { regen::close_databases(rt_, !read); });
    opendbc("1");
    // The closing above took the dictionary cursors away when a reader exists, so they are loaded
    // again before c_Sys_File and c_Sys_Indi are selected.
    if (read) {
        run("lee_sys 44", [&] { read("44"); });
        run("lee_sys 45", [&] { read("45"); });
    }

    // 3. The tables of the dictionary.
    if (builds || action == "2" || action == "3") {
        std::optional<schema::DictionaryRows> files, indexes;
        run("SELECT c_Sys_File", [&] { files.emplace(rt_, "c_Sys_File"); });
        if (builds) run("SELECT c_Sys_Indi", [&] { indexes.emplace(rt_, "c_Sys_Indi"); });
        // `files` is filled inside a statement; if it is still empty here, the table loop is left
        // out.
        if (files)
            run.each("SCAN c_Sys_File", files->rows(), [&](std::uint32_t row) {
                // Inside these callbacks a return ends the work on the current row, and the scan
                // goes on with the next.
                if (files->text(row, "estado") != "A") return;
                const std::string file = files->text(row, "table_name");
                const std::string table = regen::table_of_file(file);
                engine::dbc::Database* db = rt_.database();
                // A dictionary row counts only when the database contains the table and its file
                // is in the Data folder. For "Users.DBF" the container is asked for "Users" and
                // the folder for the full file name.
                if (!db || !db->contains(table) || !regen::in_data(rt_, file)) return;
                if (!opentable(table)) return;
                runtime::Area* area = rt_.area(table);
                if (!area) return;
                // The editor gets the name as the container spells it, so recorded lines and
                // container calls do not depend on the dictionary's spelling.
                TagEditor editor(rt_, regeneration_plan, *area, db->table(table)->name);
                if (builds && indexes) {
                    rt_.ui().status("Generando indices Archivo : " + table);
                    // Old tags are deleted only when the first index row to be built is reached,
                    // so in a full rebuild a table with no such row keeps its tags.
                    bool first = true;
                    run.each("SCAN c_Sys_Indi", indexes->rows(), [&](std::uint32_t ix) {
                        const std::string of = indexes->text(ix, "table_name");
                        if (!text::iequal(of, file) && !text::iequal(of, table + ".DBF")) return;
                        // The date filter comes before the state test, so an old row of state "I"
                        // is passed over as well and its tag stays.
                        if (!filter.passes(indexes->value(ix, "fecha_creacion"))) return;
                        const std::string tag = indexes->text(ix, "tag_name");
                        const std::string key = indexes->text(ix, "key_flds");
                        const bool primary = indexes->text(ix, "tag_tipo") == "P";
                        const bool descending = indexes->text(ix, "tag_orden") == "D";
                        // A row of state "I" only removes its tag, if find sees it, and never
                        // builds one.
                        if (indexes->text(ix, "estado") == "I") {
                            run("DELETE TAG " + tag, [&] {
                                if (editor.find(tag)) editor.delete_tag(tag);
                            });
                            return;
                        }
                        if (full) {
                            if (first) run("DELETE TAG ALL", [&] { editor.delete_all(); });
                            // Cleared outside the statement, so the general deletion is tried once
                            // per table and cannot wipe out tags created by earlier rows.
                            first = false;
                        } else if (primary) {
                            // The present primary key goes whatever its name: with a key under tag
                            // OLD and a dictionary row for NEW, OLD is deleted before NEW is
                            // added.
                            run("ALTER TABLE " + table + " DROP PRIMARY KEY", [&] {
                                if (auto pk = editor.primary()) editor.delete_tag(pk->name);
                            });
                        } else {
                            run("DELETE TAG " + tag, [&] {
                                if (auto old = editor.find(tag)) editor.delete_tag(old->name);
                            });
                        }
                        // The descending order applies to ordinary tags only; a primary key is
                        // created without it.
                        if (primary)
                            run("ALTER TABLE " + table + " ADD PRIMARY KEY " + key + " TAG " + tag,
                                [&] { editor.create_primary(tag, key); });
                        else
                            run("INDEX ON " + key + " TAG " + tag +
                                    (descending ? " DESCENDING" : ""),
                                [&] { editor.create(tag, key, descending); });
                    });
                } else if (action == "2") {
                    rt_.ui().status("Reindexando Archivo : " + table);
                    run("REINDEX", [&] {
                        if (regeneration_plan)
                            regeneration_plan->changes.push_back("reindex " + table);
                        else
                            engine::dbc::tags::rebuild(area->table());
                    });
                } else {
                    rt_.ui().status("Empaquetando Archivo : " + table);
                    run("PACK", [&] {
                        if (regeneration_plan) {
                            regeneration_plan->changes.push_back("pack " + table);
                        } else {
                            // The active order is switched off before the rows are removed, as the
                            // editor does before a tag change.
                            area->set_order("");
                            area->table().pack();
                        }
                    });
                }
                // Each table is closed before the next row is handled, so they are not all held
                // open for exclusive use at once.
                run("USE IN " + table, [&] { rt_.close(table); });
            });
    }

    // 6. Relations and triggers.
    if (action == "1") {
        createrelation(filter);
        createtrigger();
    }
    closetable();

    // 8. The closing message.
    std::string done;
    // An incremental run of action "1" and the whole of action "5" end without a message.
    if (action == "1" && full) done = "La Generación de Indices de las tablas ha culminado";
    if (action == "2") done = "La Reindexación de las tablas ha culminado";
    if (action == "3") done = "La Eliminación Física de las tablas ha culminado";
    if (!done.empty())
        run("MESSAGEBOX", [&] {
            rt_.ui().message(cp1252(done), "Proceso", ui::Icon::Information, ui::Buttons::Ok);
        });
}

}  // namespace zorp::zprutina
