// createrelation and foreingkey: the persistent relations of the dictionary's c_Sys_Rela,
// each made only when the child's tag is described in c_Sys_Indi, both tables are members
// whose files exist, and the parent has a tag of the same name.
#include "engine/dbc/ddl.h"
#include "libs/zprutina/regenerate.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zprutina {

namespace {

constexpr std::size_t kTagSlots = 254;  // a structural index holds at most this many tags

}  // namespace

// Each active c_Sys_Rela row that passes the filter is looked up by file and tag in c_Sys_Indi,
// whose row supplies the key expression foreingkey needs. If either list was not loaded, nothing
// is done. The returns inside the scan end only the current row, so an unsuitable relation does
// not stop the ones after it.
void ZorpRutina::createrelation(const DateFilter& filter) {
    ProcedureScope scope("createrelation");
    Statements run = statements();
    std::optional<schema::DictionaryRows> relations, indexes;
    run("SELECT c_Sys_Rela", [&] { relations.emplace(rt_, "c_Sys_Rela"); });
    run("SELECT c_Sys_Indi", [&] { indexes.emplace(rt_, "c_Sys_Indi"); });
    if (!relations || !indexes) return;
    run.each("SCAN c_Sys_Rela", relations->rows(), [&](std::uint32_t row) {
        if (relations->text(row, "estado") != "A") return;
        if (!filter.passes(relations->value(row, "fecha_creacion"))) return;
        const std::string file = relations->text(row, "table_name");
        const std::string child = regen::table_of_file(file);
        const std::string parent = regen::table_of_file(relations->text(row, "table_refe"));
        const std::string tag = relations->text(row, "tag_name");
        rt_.ui().status("Generando Relaciones Archivo : " + child + " con " + parent);
        // The first index row matching both file and tag wins, and the return then ends this
        // relation, so a duplicate row in c_Sys_Indi does not create it twice. When no row
        // matches, the loop runs out and the relation is skipped without a message.
        for (std::uint32_t ix : indexes->rows()) {
            if (!text::iequal(indexes->text(ix, "table_name"), file) ||
                !text::iequal(indexes->text(ix, "tag_name"), tag))
                continue;
            foreingkey(child, indexes->text(ix, "key_flds"), tag, parent);
            return;
        }
    });
}

// A failed precondition makes this return silently. The parent's tag is checked by name alone; the
// key expression is not compared with the parent's and is only passed on to the plan text or to
// add_foreign_key.
void ZorpRutina::foreingkey(std::string_view child_in, std::string_view key,
                            std::string_view tag_in, std::string_view parent_in) {
    ProcedureScope scope("foreingkey");
    const std::string child = regen::without_dbf(child_in);
    const std::string parent = regen::without_dbf(parent_in);
    const std::string tag(text::trim(tag_in));
    Statements run = statements();
    engine::dbc::Database* db = rt_.database();
    if (!db || tag.empty()) return;

    // Both tables members with their files, and the parent's tag of that name among its tags
    // up to the first empty slot.
    if (!db->contains(child) || !regen::in_data(rt_, child + ".DBF")) return;
    if (!db->contains(parent) || !regen::in_data(rt_, parent + ".DBF")) return;
    bool parent_has_tag = false;
    run("TAG(" + parent + ")", [&] {
        const auto tags = regen::tags_of(rt_, regeneration_plan, parent);
        // With three named tags followed by an empty entry, indexes 0 to 2 are compared and the
        // loop stops at 3.
        for (std::size_t i = 0; i < tags.size() && i < kTagSlots && !tags[i].name.empty(); ++i)
            if (text::upper(tags[i].name) == text::upper(tag)) parent_has_tag = true;
    });
    if (!parent_has_tag) return;

    // The names are taken as the database holds them. The optional that table() returns is
    // dereferenced unchecked, which relies on the contains() tests above.
    const std::string child_name = db->table(child)->name;
    const std::string parent_name = db->table(parent)->name;
    rt_.ui().status("Relaciona la Tabla DATA\\" + child + " a " + parent + " con el TAG " + tag);
    run("ALTER TABLE DATA\\" + child + " ADD FOREIGN KEY TAG " + tag + " REFERENCES " + parent,
        [&] {
            // With a plan set, the change is only recorded and the child table is not opened.
            if (RegenerationPlan* plan = regeneration_plan) {
                engine::dbc::Relation r;
                r.child = child_name;
                r.child_tag = tag;
                r.parent = parent_name;
                // The plan's list starts from the database's relations once, on first use. Later
                // calls add to that same list, which createtrigger reads when it plans the
                // relation rules.
                if (!plan->relations) plan->relations = db->relations();
                // A child has at most one relation per tag in the plan: an old entry for the same
                // child and tag goes, even if it named another parent, before the new one is
                // added.
                std::erase_if(*plan->relations, [&](const engine::dbc::Relation& old) {
                    return text::iequal(old.child, child_name) && text::iequal(old.child_tag, tag);
                });
                plan->relations->push_back(r);
                plan->changes.push_back("create relation " + regen::relation_text(r) + " on " +
                                        std::string(text::trim(key)));
                return;
            }
            engine::session::UseOptions o;
            o.alias = child_name;
            o.mode = engine::session::OpenMode::Exclusive;
            runtime::Area& a = rt_.open(db->table_file(*db->table(child)), o);
            a.set_order("");
            engine::dbc::Catalog catalog{db, db->folder(), &rt_.clock()};
            engine::dbc::add_foreign_key(catalog, a.table(), child_name, text::trim(key), tag,
                                         parent_name);
        });
    // Closing is a step of its own, so it is still reached when the step above has failed and the
    // run goes on.
    run("USE IN " + child, [&] {
        rt_.close(child);
        rt_.close(parent);
    });
}

}  // namespace zorp::zprutina
