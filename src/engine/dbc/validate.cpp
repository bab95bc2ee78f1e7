/*
 * Compares a database container with the table files it names and returns a line of text for each
 * disagreement, mending the container or the file when recover is set. The container's own index
 * is handled first. One pass over the member tables then opens each file briefly and keeps its
 * field names, tags and backlink in a Member. A second pass works from these snapshots with the
 * files closed, checking backlink, fields, indexes and primary key in turn. Relations come last
 * and are judged by the tags in the same snapshots, not by the container's Index objects.
 */
#include "engine/dbc/validate.h"

#include "engine/dbc/container_tags.h"
#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "engine/format/dbf.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::engine::dbc {

namespace {

// Backlinks compare without case and without regard to the separator.
bool same_link(std::string_view a, std::string_view b) {
    // Both sides are turned to upper case with backslashes, so data/main.dbc equals DATA\MAIN.DBC.
    // Nothing else is normalised: a relative and an absolute path to the same file still differ.
    auto norm = [](std::string_view s) {
        std::string out(s);
        std::replace(out.begin(), out.end(), '/', '\\');
        return text::upper(out);
    };
    return norm(a) == norm(b);
}

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The container's field rows matched to the DBF's fields without relabelling any: an order-
// preserving alignment (fields keep their order through additions and drops) pairing the most
// fields with rows whose name the platform's rule can shorten to the field's name. When a row
// could go to either of two fields (or a field to either of two rows), the later one takes it:
// names the counter rule gave were given after the plain ones. A DBF field without a row gets
// its DBF name and no default.
std::vector<FieldMeta> match_fields(const std::vector<FieldMeta>& stored,
                                    const std::vector<std::string>& dbf) {
    auto fits = [&](std::size_t s, std::size_t d) {
        return format::could_be_dbf_name(stored[s].name, dbf[d]);
    };
    const std::size_t n = stored.size(), m = dbf.size();
    // best[s][d] is the largest number of pairs obtainable from rows s onward and fields d onward.
    // The extra row and column stay 0 for a side that has run out, which is why both loops count
    // down.
    std::vector<std::vector<int>> best(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t s = n; s-- > 0;)
        for (std::size_t d = m; d-- > 0;) {
            int v = std::max(best[s + 1][d], best[s][d + 1]);
            if (fits(s, d)) v = std::max(v, 1 + best[s + 1][d + 1]);
            best[s][d] = v;
        }
    std::vector<FieldMeta> out;
    for (const std::string& f : dbf) out.push_back(FieldMeta{text::lower(f), {}});
    for (std::size_t s = 0, d = 0; s < n && d < m;) {
        // Skipping is tried before pairing, and a skip that keeps the best count is taken, which
        // leaves a contested match to the later one. With one row fitting two fields, best is 1 at
        // d = 0 and still 1 at d = 1, so field 0 is passed over and field 1 gets the row.
        if (best[s + 1][d] == best[s][d]) {
            ++s;
        } else if (best[s][d + 1] == best[s][d]) {
            ++d;
        } else {
            // Reached only when either skip would lose a pair, so fits(s, d) must hold. The whole
            // stored entry replaces the placeholder, which keeps its name and properties.
            out[d++] = stored[s++];
        }
    }
    return out;
}

struct Member {
    MemberTable info;
    std::string file;
    std::vector<std::string> dbf_fields;
    std::vector<table::TagInfo> tags;
    std::string backlink;
};

}  // namespace

std::vector<std::string> validate_database(Database& db, bool recover) {
    std::vector<std::string> problems;
    std::vector<Member> members;
    db.reload();

    // The container's own tags: without them other programs do not find the objects.
    {
        std::vector<table::TagInfo> own = tags::list(db.container());
        bool missing = !tags::find(own, "OBJECTNAME") || !tags::find(own, "OBJECTTYPE");
        std::vector<std::string> faults =
            missing ? std::vector<std::string>{} : db.container().check();
        if (missing)
            problems.push_back("database " + db.name() + ": the tags of its index are missing");
        for (const std::string& f : faults) problems.push_back("database " + db.name() + ": " + f);
        if (recover && (missing || !faults.empty())) {
            // Every listed tag goes, intact ones included, before the container's tags are created
            // again. own is a separate list, so removing tags does not disturb the loop.
            for (const table::TagInfo& t : own) tags::remove(db.container(), t.name);
            create_container_tags(db.container());
            db.container().flush();
        }
    }
    for (const MemberTable& t : db.tables()) {
        Member m{t, db.table_file(t), {}, {}, {}};
        if (!path::is_file(m.file)) {
            problems.push_back("table " + t.name + ": file " + m.file + " is missing");
            if (recover) db.remove_table(t.name);
            continue;
        }
        {
            // The enclosing block closes the table at its end, since write_backlink must later
            // find the file not open.
            table::Table tb =
                table::Table::open(m.file, table::OpenOptions{io::OpenMode::ReadOnly, true});
            for (const table::Field& f : tb.fields()) m.dbf_fields.push_back(f.name);
            m.tags = tags::list(tb);
            m.backlink = tb.header().backlink;
        }
        members.push_back(std::move(m));
    }

    for (Member& m : members) {
        const std::string& name = m.info.name;
        std::string expected = backlink_for(db, m.file);
        if (!same_link(m.backlink, expected)) {
            problems.push_back("table " + name + ": backlink \"" + m.backlink +
                               "\" does not name database " + db.name());
            if (recover) write_backlink(m.file, expected);
        }

        std::vector<FieldMeta> stored = db.fields(name);
        bool fields_agree = stored.size() == m.dbf_fields.size();
        // Names are compared by position and only for whether the stored one could shorten to the
        // DBF's, so a long container name is no disagreement. Unequal counts skip the loop.
        for (std::size_t i = 0; fields_agree && i < stored.size(); ++i)
            fields_agree = format::could_be_dbf_name(stored[i].name, m.dbf_fields[i]);
        if (!fields_agree) {
            std::vector<std::string> names;
            for (const FieldMeta& f : stored) names.push_back(f.name);
            problems.push_back("table " + name + ": the container's fields (" + join_names(names) +
                               ") disagree with the file's (" + join_names(m.dbf_fields) + ")");
            if (recover) db.set_fields(name, match_fields(stored, m.dbf_fields));
        }

        std::vector<IndexMeta> indexes = db.indexes(name);
        bool tags_agree = indexes.size() == m.tags.size();
        // Equal counts and a match for each index are both needed: indexes a, b against tags a, c
        // have two each, yet b is not found.
        for (const IndexMeta& ix : indexes) {
            const table::TagInfo* tag = tags::find(m.tags, ix.tag);
            if (!tag || tag->candidate != ix.candidate) tags_agree = false;
        }
        if (!tags_agree) {
            std::vector<std::string> a, b;
            for (const IndexMeta& ix : indexes) a.push_back(ix.tag);
            for (const table::TagInfo& t : m.tags) b.push_back(text::lower(t.name));
            problems.push_back("table " + name + ": the container's indexes (" + join_names(a) +
                               ") disagree with the file's tags (" + join_names(b) + ")");
            if (recover) {
                std::vector<IndexMeta> fixed;
                for (const table::TagInfo& t : m.tags)
                    fixed.push_back(IndexMeta{text::lower(t.name), t.candidate});
                db.set_indexes(name, fixed);
            }
        }
        if (!m.info.primary_tag.empty() && !tags::find(m.tags, m.info.primary_tag)) {
            problems.push_back("table " + name + ": primary key tag " + m.info.primary_tag +
                               " does not exist");
            if (recover) db.set_primary_key(name, "");
        }
    }

    auto tags_of = [&](std::string_view table) -> const std::vector<table::TagInfo>* {
        for (const Member& m : members)
            if (text::iequal(m.info.name, table) && path::is_file(m.file)) return &m.tags;
        return nullptr;
    };
    for (const Relation& r : db.relations()) {
        std::string fault;
        const auto* child_tags = tags_of(r.child);
        const auto* parent_tags = tags_of(r.parent);
        // Only the first fault found is reported for a relation. A child table that is gone shows
        // up as its tag missing, and each null test must precede the dereference beside it.
        if (!parent_tags)
            fault = "parent table " + r.parent + " is missing";
        else if (!child_tags || !tags::find(*child_tags, r.child_tag))
            fault = "tag " + r.child_tag + " of " + r.child + " is missing";
        else if (!tags::find(*parent_tags, r.parent_tag))
            fault = "tag " + r.parent_tag + " of " + r.parent + " is missing";
        if (fault.empty()) continue;
        problems.push_back("table " + r.child + ": relation to " + r.parent + " (tag " +
                           r.child_tag + "): " + fault);
        // A relation may name a child that the container does not hold, so contains is asked
        // before removing.
        if (recover && db.contains(r.child)) db.remove_relation(r.child, r.child_tag);
    }
    return problems;
}

}  // namespace zorp::engine::dbc
