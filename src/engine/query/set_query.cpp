// Set queries over work areas (set_query.h).
#include "engine/query/set_query.h"

#include "engine/expr/expr.h"
#include "engine/format/record.h"
#include "platform/error.h"
#include "platform/text.h"

#include <unordered_map>

namespace zorp::engine::query {
namespace {

// Keys are the fields' stored bytes joined with no separator. That is unambiguous because each
// field has a fixed width: with C(3) and C(2), 'AB ' and 'C ' give 'AB C ', and the border is
// after byte 3 in every row.
void append_key(const table::Table& t, const char* rec, int f, std::string& key) {
    const std::string_view raw = format::raw(t.fields()[static_cast<std::size_t>(f)], rec);
    key.append(raw.data(), raw.size());
}

// Every row of `a` that the filter keeps, in the area's order.
template <class Fn>
void scan(WorkArea& a, const RowFilter& filter, Fn&& fn) {
    // The filter is called with the area standing on the row in question. It must leave the
    // pointer there, because skip goes on from wherever the area stands.
    for (a.go_top(); !a.eof(); a.skip(1)) {
        if (filter && !filter(a)) continue;
        // The record pointer is good only until the area is read or moved again, so a callback
        // that needs the row for longer has to copy it.
        fn(a.record());
    }
}

// A memo field stores a reference to its text in the record, so equal texts could have different
// key bytes. The bounds-checked at() also stops a bad field number here, before append_key uses
// the same number unchecked for every row.
void refuse_memo(const table::Table& t, int f, const char* what) {
    const table::Field& field = t.fields().at(static_cast<std::size_t>(f));
    if (field.is_memo())
        throw Error(err::kDataTypeMismatch,
                    std::string(what) + ": memo field " + field.name + " cannot be a key",
                    t.name());
}

// Result field names stay unique: a repeated name gets a number at its end.
void unique_names(std::vector<table::FieldSpec>& specs) {
    for (std::size_t i = 0; i < specs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (text::iequal(specs[j].name, specs[i].name)) {
                // The number is the column's position, and the name is cut so that both fit in ten
                // characters, the limit of a DBF field name. A second QUANTITY_A in column 1
                // becomes QUANTITY_1.
                const std::string n = std::to_string(i);
                specs[i].name = specs[i].name.substr(0, 10 - n.size()) + n;
                // The largest size_t wraps to 0 at the loop's ++j, so the new name is compared
                // with every earlier column, including those already passed.
                j = static_cast<std::size_t>(-1);  // check again from the start
            }
}

// Called last by each query, when all source rows have been read and copied. The alias may
// therefore be that of a source, which is closed only here. A caller must not go on using a
// reference to an area replaced this way.
WorkArea& result(Session& session, std::string alias, table::Table cursor) {
    if (session.find(alias)) session.close(alias);
    return session.use_cursor(std::move(cursor), std::move(alias));
}

}  // namespace

// One pass over the source: the first row with a given key is written to the cursor at once, later
// ones are dropped, so only the keys are held beside the result.
WorkArea& distinct(Session& session, WorkArea& source, const std::vector<int>& fields,
                   std::string alias, const RowFilter& filter) {
    table::Table& t = source.table();
    std::vector<table::FieldSpec> specs;
    for (int f : fields) {
        refuse_memo(t, f, "DISTINCT");
        specs.push_back(t.fields().at(static_cast<std::size_t>(f)).spec());
    }
    unique_names(specs);
    table::Table out = table::Table::create_cursor(alias, specs);
    std::unordered_map<std::string, bool> seen;
    std::string key;
    const std::string blank = out.blank_record();
    std::string image;
    scan(source, filter, [&](const char* rec) {
        key.clear();
        for (int f : fields) append_key(t, rec, f, key);
        // emplace reports false when the key is already there, which makes the test and the
        // insertion a single lookup.
        if (!seen.emplace(key, true).second) return;
        image = blank;
        for (std::size_t i = 0; i < fields.size(); ++i)
            out.put(image.data(), static_cast<int>(i), t.decode(rec, fields[i]));
        out.append_record(image.data(), false);
    });
    return result(session, std::move(alias), std::move(out));
}

// The rows are gathered into groups in memory first, and the cursor is filled after the scan,
// since no total is final before the last row.
WorkArea& group_by(Session& session, WorkArea& source, const std::vector<int>& keys,
                   const std::vector<Aggregate>& aggregates, std::string alias,
                   const RowFilter& filter) {
    table::Table& t = source.table();
    std::vector<table::FieldSpec> specs;
    for (int f : keys) {
        refuse_memo(t, f, "GROUP BY");
        specs.push_back(t.fields().at(static_cast<std::size_t>(f)).spec());
    }
    for (const Aggregate& a : aggregates) {
        table::FieldSpec s;
        s.name = a.name;
        // Count is settled before any field is looked up: its field may still be -1, which at()
        // would reject as out of range.
        if (a.kind == Aggregate::Kind::Count) {
            s.type = 'N';
            s.width = 10;
        } else {
            const table::Field& field = t.fields().at(static_cast<std::size_t>(a.field));
            if (a.kind == Aggregate::Kind::Max) {
                refuse_memo(t, a.field, "MAX");
                s = field.spec();
                s.name = a.name;
                s.nullable = true;  // a group of null values only
                s.autoincrement = false;
            } else {
                s.type = 'N';
                s.width = 20;
                // With 18 decimals in a width of 20, two places remain, for one digit and the
                // decimal point.
                s.decimals = std::min(field.decimals, 18);
            }
        }
        specs.push_back(s);
    }
    unique_names(specs);

    struct Group {
        std::vector<Value> keys;
        // sums and maxima run parallel to the aggregates, one slot for each whatever its kind, so
        // the same i serves all three. The slots a kind does not use keep their starting value.
        std::vector<double> sums;
        std::vector<Value> maxima;
        std::uint32_t count = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    scan(source, filter, [&](const char* rec) {
        key.clear();
        for (int f : keys) append_key(t, rec, f, key);
        // The position offered is the one the new group will get, so the push_back below must
        // follow whenever added is true. Positions are kept rather than pointers because the
        // vector moves its groups as it grows.
        auto [it, added] = index.emplace(key, groups.size());
        if (added) {
            Group g;
            for (int f : keys) g.keys.push_back(t.decode(rec, f));
            g.sums.assign(aggregates.size(), 0);
            g.maxima.assign(aggregates.size(), Value());
            groups.push_back(std::move(g));
        }
        Group& g = groups[it->second];
        // Counts rows, not values. For a group with the values 3, null, 7 and 5, the count is 4,
        // the sum 15 and the maximum 7.
        ++g.count;
        for (std::size_t i = 0; i < aggregates.size(); ++i) {
            const Aggregate& a = aggregates[i];
            if (a.kind == Aggregate::Kind::Count) continue;
            const table::Field& field = t.fields()[static_cast<std::size_t>(a.field)];
            if (a.kind == Aggregate::Kind::Sum) {
                if (!format::is_null(t.header(), field, rec))
                    g.sums[i] += format::number(field, rec);
                continue;
            }
            Value v = t.decode(rec, a.field);
            if (v.is_null()) continue;
            // The untyped null of a fresh Value means that no value has been met yet; the first
            // one that is not null is taken without a comparison.
            if (g.maxima[i].type() == Type::Null || expr::compare_values(v, g.maxima[i]) > 0)
                g.maxima[i] = std::move(v);
        }
    });

    table::Table out = table::Table::create_cursor(alias, specs);
    // A source with no kept rows gives an empty cursor, even when keys is empty. With rows and no
    // keys, every row has the same empty key and falls into one group.
    for (const Group& g : groups) {
        std::string image = out.blank_record();
        // f runs on from the keys into the aggregates, the order in which specs was built, so it
        // numbers both the cursor's columns and their specs.
        int f = 0;
        for (const Value& v : g.keys) out.put(image.data(), f++, v);
        for (std::size_t i = 0; i < aggregates.size(); ++i, ++f) {
            switch (aggregates[i].kind) {
                case Aggregate::Kind::Count:
                    out.put(image.data(), f, Value::numeric(g.count, 10, 0));
                    break;
                case Aggregate::Kind::Sum:
                    out.put(image.data(), f, Value::numeric(g.sums[i], 20, specs[f].decimals));
                    break;
                case Aggregate::Kind::Max:
                    // A group without a value gets a null of the source field's type, which is
                    // learnt by decoding the field from a blank record.
                    out.put(image.data(), f,
                            g.maxima[i].type() == Type::Null
                                ? Value::null(
                                      t.decode(t.blank_record().data(), aggregates[i].field).type())
                                : g.maxima[i]);
                    break;
            }
        }
        out.append_record(image.data(), false);
    }
    return result(session, std::move(alias), std::move(out));
}

// An inner join by one of two routes, chosen by whether a fitting tag exists: seeking each outer
// key in the inner table, or reading the inner rows into memory and looking them up there. The
// filter applies to outer rows only.
WorkArea& join(Session& session, WorkArea& outer, int outer_key, WorkArea& inner, int inner_key,
               const std::vector<JoinColumn>& columns, std::string alias, const RowFilter& filter) {
    table::Table& to = outer.table();
    table::Table& ti = inner.table();
    refuse_memo(to, outer_key, "JOIN");
    refuse_memo(ti, inner_key, "JOIN");
    std::vector<table::FieldSpec> specs;
    for (const JoinColumn& c : columns)
        specs.push_back((c.inner ? ti : to).fields().at(static_cast<std::size_t>(c.field)).spec());
    for (auto& s : specs) s.autoincrement = false;
    unique_names(specs);
    table::Table out = table::Table::create_cursor(alias, specs);

    // The tag of the inner table whose key is the inner key field, if there is one.
    std::string tag;
    const std::string& inner_name = ti.fields().at(static_cast<std::size_t>(inner_key)).name;
    // A tag with a FOR clause is passed over because it lacks the rows its condition excludes. The
    // key must be the bare field name: for a field CODE, a tag on code fits and one on UPPER(CODE)
    // does not.
    if (table::IndexHook* hook = ti.index())
        for (const table::TagInfo& info : hook->tags(ti))
            if (info.for_clause.empty() && text::iequal(text::trim(info.key), inner_name)) {
                tag = info.name;
                break;
            }

    const std::string blank = out.blank_record();
    std::string image;
    auto emit = [&](const char* orec, const char* irec) {
        image = blank;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const JoinColumn& c = columns[i];
            out.put(image.data(), static_cast<int>(i),
                    c.inner ? ti.decode(irec, c.field) : to.decode(orec, c.field));
        }
        out.append_record(image.data(), false);
    };

    if (!tag.empty()) {
        const std::string saved = inner.order();
        session::SettingsRestorer restore(session.settings());
        // In xBase, a seek with EXACT off may stop at a key that only begins with the sought text.
        session.settings().exact = true;
        inner.set_order(tag);
        std::string orec;
        try {
            // outer and inner must be different work areas here, even over one table: the seeks
            // move inner's pointer while outer's keeps the place in the scan.
            for (outer.go_top(); !outer.eof(); outer.skip(1)) {
                if (filter && !filter(outer)) continue;
                // A copy: the inner table's reads may move the outer's read window (a self
                // join).
                orec.assign(outer.record(), to.record_length());
                const Value key = to.decode(orec.data(), outer_key);
                // A null key matches nothing, and an outer row without a partner yields no result
                // row.
                if (key.is_null() || !inner.seek(key)) continue;
                // In the tag's order equal keys stand together, so the matches are one run from
                // the row found to the first different key.
                for (; !inner.eof(); inner.skip(1)) {
                    const char* irec = inner.record();
                    if (!expr::equal_values(ti.decode(irec, inner_key), key, true)) break;
                    emit(orec.data(), irec);
                }
            }
        } catch (...) {
            // The caller's order is put back on failure too, before the error goes on.
            inner.set_order(saved);
            throw;
        }
        inner.set_order(saved);
    } else {
        // No tag fits: the inner rows by key, read once.
        std::unordered_multimap<std::string, std::string> rows;
        std::string key;
        scan(inner, {}, [&](const char* irec) {
            key.clear();
            append_key(ti, irec, inner_key, key);
            // The whole record is copied, as the scan's pointer does not outlast the row. This
            // route therefore holds all inner rows in memory.
            rows.emplace(key, std::string(irec, ti.record_length()));
        });
        // Keys compare as text padded to the wider field, as numbers by value.
        const table::Field& ofield = to.fields()[static_cast<std::size_t>(outer_key)];
        const table::Field& ifield = ti.fields()[static_cast<std::size_t>(inner_key)];
        // Only fields of the same type, width and decimals can be matched by their bytes. 'AB' in
        // a C(5) and in a C(8) differs in padding, so such keys must be compared as values.
        const bool same_layout = ofield.type == ifield.type && ofield.width == ifield.width &&
                                 ofield.decimals == ifield.decimals;
        std::string orec;
        scan(outer, filter, [&](const char* rec) {
            orec.assign(rec, to.record_length());
            key.clear();
            append_key(to, orec.data(), outer_key, key);
            if (same_layout) {
                auto [b, e] = rows.equal_range(key);
                for (auto it = b; it != e; ++it) emit(orec.data(), it->second.data());
                return;
            }
            // Without a common layout the hash is of no help and each outer row is compared with
            // every inner one: 1,000 by 2,000 rows make two million comparisons.
            const Value k = to.decode(orec.data(), outer_key);
            if (k.is_null()) return;
            for (const auto& [ik, irec] : rows)
                if (expr::equal_values(ti.decode(irec.data(), inner_key), k, true))
                    emit(orec.data(), irec.data());
        });
    }
    return result(session, std::move(alias), std::move(out));
}

}  // namespace zorp::engine::query
