/*
 * Runs a member table's trigger for a row that has already been written: either a plain expression
 * tested over the row image, or the built-in referential procedure for that table. fire_trigger
 * chooses between them, and run_insert, run_update and run_delete walk the table's relations,
 * compile both key expressions into Side values and look up matching rows with rows_with_key. A
 * cascade changes child rows through RiTables and calls fire_trigger again for each of them, so
 * control recurses down the relations under a per-thread depth count. A refusal is thrown as an
 * Error from any depth, which leaves cascaded writes already made for the caller to roll back.
 */
#include "engine/dbc/ri.h"

#include "engine/dbc/table_names.h"
#include "engine/dbc/tags.h"
#include "engine/table/index_order.h"
#include "platform/error.h"
#include "platform/text.h"

namespace zorp::engine::dbc {

namespace {

// Relations can lead back to a table that is already being changed, so the nesting of triggers
// needs a bound. The count is per thread because each thread runs its own chain of cascades.
constexpr int kMaxCascadeDepth = 32;
thread_local int cascade_depth = 0;

[[noreturn]] void refuse(const std::string& what) {
    throw Error(err::kTriggerFailed, "trigger failed: " + what);
}

// Where each rule letter stands in a relation's riinfo.
enum RuleFor { kOnUpdate = 0, kOnDelete = 1, kOnInsert = 2 };

// The relation's rule letter for `what`, upper case: 'R' restrict, 'C' cascade, else none.
char rule(const Relation& r, RuleFor what) {
    // A riinfo shorter than three letters reads as blank, and a blank is neither 'R' nor 'C', so
    // every caller skips the relation. With "C" alone, updates cascade while deletes and inserts
    // are ignored.
    const auto at = static_cast<std::size_t>(what);
    char c = at < r.riinfo.size() ? r.riinfo[at] : ' ';
    return text::upper(c);
}

// A null equals nothing, not even another null, so callers that compare old and new keys must deal
// with nulls themselves. Text is compared with padding ignored, numbers by value whatever their
// numeric type, and values of different kinds are unequal.
bool keys_equal(const Value& a, const Value& b) {
    if (a.is_null() || b.is_null()) return false;
    if (a.is_text() && b.is_text()) return text::padded_equal(a.text(), b.text());
    if (a.is_number() && b.is_number()) return a.as_number() == b.as_number();
    if (a.type() == Type::Date && b.type() == Type::Date) return a.as_date() == b.as_date();
    if (a.type() == Type::DateTime && b.type() == Type::DateTime)
        return a.as_datetime() == b.as_datetime();
    if (a.type() == Type::Logical && b.type() == Type::Logical)
        return a.as_logical() == b.as_logical();
    return false;
}

std::string show(const Value& v) {
    if (v.is_null()) return ".NULL.";
    if (v.is_text()) return "\"" + std::string(text::rtrim(v.text())) + "\"";
    if (v.is_number()) {
        // to_string writes six decimals, and the loop strips them only while a point remains:
        // 12.500000 becomes 12.5, and 100.000000 becomes 100 with its own zeros kept.
        std::string s = std::to_string(v.as_number());
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.'))
            s.pop_back();
        return s;
    }
    return "(key)";
}

// The key expression of one side of a relation, compiled over that table, and whether its tag
// can be searched (no FOR clause hides rows from it).
struct Side {
    // Not owned: the table comes from RiTables::table and has to stay open for as long as this
    // side is used.
    table::Table* table;
    std::string name;
    std::string tag;
    bool searchable;
    expr::Expression key;
};

// A relation whose tag is missing refuses the change instead of being skipped, since its keys
// could not be checked. The name is copied and the key compiled before returning, because info
// points into the local list.
Side side(RiTables& tables, std::string_view member, std::string_view tag) {
    table::Table& t = tables.table(member);
    std::vector<table::TagInfo> all = tags::list(t);
    const table::TagInfo* info = tags::find(all, tag);
    if (!info)
        throw Error(err::kTriggerFailed, "trigger failed: tag " + std::string(tag) + " of table " +
                                             std::string(member) +
                                             " that a relation uses does not exist");
    return Side{&t, std::string(member), info->name, info->for_clause.empty(),
                compile_on(t, info->key)};
}

// The key is taken from an image, not from the stored record, so one Side can give both the old
// and the new key of the same row.
Value key_of(Side& s, const char* image, std::uint32_t recno, const expr::Context& ctx) {
    return s.key.evaluate(image_row(*s.table, image, recno), ctx);
}

// Live rows of `s` whose key equals `key`: searched in the side's tag, each candidate checked
// against the key expression; a table scan when the tag cannot be searched.
std::vector<std::uint32_t> rows_with_key(Side& s, const Value& key, const expr::Context& ctx,
                                         bool first_only = false) {
    std::vector<std::uint32_t> out;
    auto consider = [&](std::uint32_t recno) {
        std::string image = s.table->read_record(recno);
        // The first byte of a DBF record is its deletion flag. Deleted rows count neither as
        // parents nor as children, which also keeps a cascade from picking up rows it has already
        // marked.
        if (image[0] == '*') return;
        if (keys_equal(key_of(s, image.data(), recno, ctx), key)) out.push_back(recno);
    };
    if (s.searchable) {
        std::optional<table::Order> order;
        try {
            order.emplace(*s.table, s.tag);
        } catch (const Error&) {
            order.reset();  // the tag cannot be used: scan instead
        }
        if (order) {
            std::string k = order->search_key(key, true);
            // The walk stops at the first index key that differs from k. Record numbers are
            // collected before any record is read, and each one is then checked by consider, so an
            // entry in the index alone does not make a match.
            std::vector<std::uint32_t> candidates;
            for (bool ok = order->seek_key(k); ok && order->valid() && order->key() == k;
                 ok = order->next())
                candidates.push_back(order->recno());
            for (std::uint32_t recno : candidates) {
                consider(recno);
                // One live match settles a restrict rule or a parent check; a cascade passes false
                // because it needs all the children.
                if (first_only && !out.empty()) break;
            }
            return out;
        }
    }
    // Record numbers start at 1 and run up to and including the count.
    const std::uint32_t n = s.table->record_count();
    for (std::uint32_t recno = 1; recno <= n && !(first_only && !out.empty()); ++recno)
        consider(recno);
    return out;
}

// Field numbers of a key made of fields joined by '+' ("ano_eje+codigo"); empty otherwise.
std::vector<int> key_fields(table::Table& t, std::string_view key) {
    // For "ano_eje+codigo" the first pass takes "ano_eje" and moves past the plus, and the second
    // takes "codigo" and ends. A single part that is not a field, such as a function call, empties
    // the whole result, so a partial list is never returned.
    std::vector<int> out;
    std::size_t at = 0;
    while (at <= key.size()) {
        std::size_t plus = key.find('+', at);
        std::string_view part =
            text::trim(key.substr(at, plus == std::string_view::npos ? key.npos : plus - at));
        std::size_t dot = part.find('.');
        if (dot != std::string_view::npos) part = part.substr(dot + 1);  // alias.field
        int f = t.field_index(part);
        if (f < 0) return {};
        out.push_back(f);
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    return out;
}

std::string relation_text(const Relation& r) {
    return r.child + "." + r.child_tag + " -> " + r.parent + "." + r.parent_tag;
}

// Shared by the insert procedure and by updates seen from the child's side; action only words the
// message.
void check_parent_exists(Database&, RiTables& tables, const Relation& r, const Value& key,
                         const expr::Context& ctx, std::string_view action) {
    if (key.is_null()) return;
    Side parent = side(tables, r.parent, r.parent_tag);
    if (rows_with_key(parent, key, ctx, true).empty())
        refuse(std::string(action) + " in " + r.child + " refused: no row of " + r.parent +
               " has key " + show(key) + " (relation " + relation_text(r) + ")");
}

// The first relation without a parent row throws, so later ones are not looked at. Since the new
// row is already in the table, a row that refers to itself can serve as its own parent.
void run_insert(Database& db, RiTables& tables, std::string_view member, std::uint32_t recno,
                const char* image, const expr::Context& ctx) {
    for (const Relation& r : db.relations_of_child(member)) {
        if (rule(r, kOnInsert) != 'R') continue;
        Side child = side(tables, member, r.child_tag);
        check_parent_exists(db, tables, r, key_of(child, image, recno, ctx), ctx, "insert");
    }
}

void run_delete(Database& db, RiTables& tables, std::string_view member, std::uint32_t recno,
                const char* old_image, const expr::Context& ctx) {
    for (const Relation& r : db.relations_of_parent(member)) {
        char how = rule(r, kOnDelete);
        if (how != 'R' && how != 'C') continue;
        Side parent = side(tables, member, r.parent_tag);
        Value key = key_of(parent, old_image, recno, ctx);
        if (key.is_null()) continue;
        Side child = side(tables, r.child, r.child_tag);
        // Under 'R' the first child found is enough to refuse, so the search ends there.
        std::vector<std::uint32_t> rows = rows_with_key(child, key, ctx, how == 'R');
        if (rows.empty()) continue;
        if (how == 'R')
            refuse("delete in " + std::string(member) + " refused: rows of " + r.child +
                   " refer to key " + show(key) + " (relation " + relation_text(r) + ")");
        for (std::uint32_t c : rows) {
            // The image is read before the mark is set, so the child's trigger sees the row as it
            // was. The mark is set before the trigger fires, so a relation that leads back here no
            // longer finds this row as live and the recursion can end.
            std::string before = child.table->read_record(c);
            tables.mark_deleted(r.child, c);
            fire_trigger(db, tables, r.child, TriggerKind::Delete, c, before.data(), nullptr, ctx);
        }
    }
}

void run_update(Database& db, RiTables& tables, std::string_view member, std::uint32_t recno,
                const char* old_image, const char* new_image, const expr::Context& ctx) {
    // As a child: a changed foreign key must still find its parent (the insert rule says so).
    for (const Relation& r : db.relations_of_child(member)) {
        if (rule(r, kOnInsert) != 'R') continue;
        Side child = side(tables, member, r.child_tag);
        Value before = key_of(child, old_image, recno, ctx);
        Value after = key_of(child, new_image, recno, ctx);
        // An unchanged foreign key is not checked, so other fields of a row that already lacks its
        // parent can still be edited. A change from null to null passes this test as a difference,
        // but check_parent_exists then returns at once.
        if (keys_equal(before, after)) continue;
        check_parent_exists(db, tables, r, after, ctx, "update");
    }
    // As a parent: a changed key is restricted or cascaded to the children.
    for (const Relation& r : db.relations_of_parent(member)) {
        char how = rule(r, kOnUpdate);
        if (how != 'R' && how != 'C') continue;
        Side parent = side(tables, member, r.parent_tag);
        Value before = key_of(parent, old_image, recno, ctx);
        Value after = key_of(parent, new_image, recno, ctx);
        // Children cannot refer to a null key, so there is nothing to restrict or cascade. A text
        // key that differs only in padding counts as unchanged.
        if (before.is_null() || keys_equal(before, after)) continue;
        Side child = side(tables, r.child, r.child_tag);
        // The children still carry the old key at this point, so the search uses before and not
        // after.
        std::vector<std::uint32_t> rows = rows_with_key(child, before, ctx, how == 'R');
        if (rows.empty()) continue;
        if (how == 'R')
            refuse("update of the key of " + std::string(member) + " refused: rows of " + r.child +
                   " refer to key " + show(before) + " (relation " + relation_text(r) + ")");
        // The two lists are paired by position: with parent key "id+yr" and child key "cust+yr",
        // id is written into cust and yr into yr. Hence both keys must split into the same number
        // of fields.
        std::vector<int> to = key_fields(*child.table, child.key.source());
        std::vector<int> from = key_fields(*parent.table, parent.key.source());
        if (to.empty() || to.size() != from.size())
            refuse("cascading the key of " + std::string(member) + " into " + r.child +
                   " needs keys made of fields (relation " + relation_text(r) + ")");
        std::vector<Value> values;
        for (int f : from) values.push_back(parent.table->decode(new_image, f));
        // The record numbers were gathered beforehand, so rewriting the very key that was searched
        // for cannot disturb this loop.
        for (std::uint32_t c : rows) {
            std::string old_child = child.table->read_record(c);
            for (std::size_t i = 0; i < to.size(); ++i)
                tables.replace(r.child, c, to[i], values[i]);
            // Read again only after all key fields are replaced, so the child's trigger sees the
            // complete new key and not half of it. If that trigger checks for a parent, it looks
            // for the new key, which the parent row already holds.
            std::string new_child = child.table->read_record(c);
            fire_trigger(db, tables, r.child, TriggerKind::Update, c, old_child.data(),
                         new_child.data(), ctx);
        }
    }
}

}  // namespace

// "__ri_update_Orders()" gives Update and "Orders", the name kept as written. "__RI_INSERT_()" has
// no name and gives nullopt, which makes fire_trigger treat the text as an ordinary expression.
std::optional<RiCall> parse_ri_call(std::string_view e) {
    e = text::trim(e);
    static constexpr std::pair<std::string_view, TriggerKind> prefixes[] = {
        {"__RI_INSERT_", TriggerKind::Insert},
        {"__RI_UPDATE_", TriggerKind::Update},
        {"__RI_DELETE_", TriggerKind::Delete}};
    for (auto [prefix, kind] : prefixes) {
        if (!text::starts_with_ci(e, prefix)) continue;
        std::string_view rest = e.substr(prefix.size());
        if (!rest.ends_with("()")) return std::nullopt;
        rest.remove_suffix(2);
        rest = text::trim(rest);
        if (rest.empty()) return std::nullopt;
        // Letters, digits, underscores and bytes from 0x80 up are accepted, so names with accented
        // letters pass, while an operator or a blank inside the name rejects the call.
        for (char c : rest)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' &&
                static_cast<unsigned char>(c) < 0x80)
                return std::nullopt;
        return RiCall{kind, std::string(rest)};
    }
    return std::nullopt;
}

std::string ri_call(TriggerKind kind, std::string_view table) {
    return "__RI_" + std::string(trigger_name(kind)) + "_" + std::string(table) + "()";
}

// Does nothing for a name that is not a member table or has no expression for this kind. From
// there on t->name, the container's own spelling, is used in place of member.
void fire_trigger(Database& db, RiTables& tables, std::string_view member, TriggerKind kind,
                  std::uint32_t recno, const char* old_image, const char* new_image,
                  const expr::Context& ctx) {
    std::optional<MemberTable> t = db.table(member);
    if (!t) return;
    const std::string& expression = t->triggers[static_cast<int>(kind)];
    if (expression.empty()) return;
    // Tested before the count is raised: the outermost call sees 0, the 32nd nested call sees 31
    // and still runs, and the 33rd sees 32 and is refused.
    if (cascade_depth >= kMaxCascadeDepth)
        refuse("referential actions on " + t->name + " nest deeper than " +
               std::to_string(kMaxCascadeDepth) + " levels");
    // The destructor lowers the count even when a refusal is thrown through this frame; otherwise
    // every refused change would leave the thread with fewer levels for its next one.
    struct Depth {
        Depth() { ++cascade_depth; }
        ~Depth() { --cascade_depth; }
    } depth;
    std::optional<RiCall> call = parse_ri_call(expression);
    if (!call) {
        table::Table& table = tables.table(t->name);
        // An insert or update is judged on the row after the change, a delete on the row before
        // it, the only image it has.
        const char* image = new_image ? new_image : old_image;
        std::vector<std::string> long_names;
        for (const FieldMeta& f : db.fields(t->name)) long_names.push_back(f.name);
        expr::Expression e = compile_on(table, expression, t->name, long_names);
        if (!e.evaluate_logical(image_row(table, image, recno), ctx))
            refuse(std::string(trigger_name(kind)) + " trigger of " + t->name + " (" + expression +
                   ") refused the change of record " + std::to_string(recno));
        return;
    }
    // The procedures below work on t->name and its images, so a call that names another table is
    // refused rather than run against this one.
    if (!text::iequal(call->table, t->name))
        refuse(std::string(trigger_name(kind)) + " trigger of " + t->name + " calls " + expression +
               ", the procedure of another table");
    // The procedure named in the expression decides, not the event. The image tests skip a
    // procedure whose images the event does not supply: a delete procedure stored as an insert
    // trigger gets no old image and does nothing.
    switch (call->kind) {
        case TriggerKind::Insert:
            if (new_image) run_insert(db, tables, t->name, recno, new_image, ctx);
            break;
        case TriggerKind::Delete:
            if (old_image) run_delete(db, tables, t->name, recno, old_image, ctx);
            break;
        case TriggerKind::Update:
            if (old_image && new_image)
                run_update(db, tables, t->name, recno, old_image, new_image, ctx);
            break;
    }
}

}  // namespace zorp::engine::dbc
