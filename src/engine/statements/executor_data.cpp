// The statements over rows: INSERT, UPDATE, DELETE, APPEND FROM and SELECT.
#include "engine/statements/executor_impl.h"

#include "engine/dbc/ddl.h"
#include "engine/dbc/txt_import.h"
#include "engine/statements/literal.h"

#include <algorithm>

namespace zorp::engine::statements {

// Pairs each value with a field index: targets[i] is the field that takes s.values[i]. The row is
// inserted only once all the values are ready.
Outcome Executor::Impl::exec(const Insert& s) {
    session::WorkArea& a = area_for(s.table);
    const std::vector<std::string>& names = long_names(a);
    std::vector<int> targets;
    // Without a column list values go to the fields from the first on. Fewer values than columns
    // are accepted: 3 values for 5 columns fill fields 0, 1 and 2, and the other two count as not
    // named.
    if (s.columns.empty()) {
        if (s.values.size() > names.size())
            throw Error(err::kInvalidExpression,
                        "INSERT INTO " + name_of(a) + ": " + std::to_string(s.values.size()) +
                            " values for " + std::to_string(names.size()) + " columns");
        for (std::size_t i = 0; i < s.values.size(); ++i) targets.push_back(static_cast<int>(i));
    } else {
        for (const std::string& c : s.columns) targets.push_back(field_of(a, names, c));
    }
    // Every value is computed and checked before the row exists; the work area gives the
    // columns not named their defaults and applies the container's rules and triggers.
    std::vector<std::pair<int, Value>> assign;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const int cp = x_.options_.text_code_page;
        // A plain literal skips the expression compiler. Anything else is compiled and evaluated
        // with the session context alone, without a row to read columns from.
        std::optional<Value> literal = plain_literal(s.values[i].text, cp);
        Value v = literal ? std::move(*literal)
                          : expr::Expression::compile(s.values[i].text, cp).evaluate(ctx_);
        check_null(a, names, targets[i], v);
        assign.emplace_back(targets[i], std::move(v));
    }
    atomically([&] {
        // One write of the final row: a unique tag sees only the row as it ends up.
        a.insert(assign);
    });
    Outcome out;
    out.rows_affected = 1;
    return out;
}

Outcome Executor::Impl::exec(const Update& s) {
    session::WorkArea& a = area_for(s.table);
    // A copy, not a reference: compile calls long_names again, which may replace the cached
    // vector.
    std::vector<std::string> names = long_names(a);
    std::vector<std::pair<int, expr::Expression>> sets;
    for (const Assignment& as : s.assignments)
        sets.emplace_back(field_of(a, names, as.column), compile(a, as.value));
    std::optional<expr::Expression> cond;
    if (s.where) cond = compile(a, *s.where);
    // The candidates are collected before the first write, so what the update changes cannot add
    // rows to its own work.
    std::vector<std::uint32_t> rows = matching(a, cond);
    std::uint32_t count = 0;
    atomically([&] {
        std::vector<std::pair<int, Value>> values;
        for (std::uint32_t recno : rows) {
            // Locks and rereads the row, then tests the condition again; a row that stopped
            // matching is skipped and not counted. A lock that cannot be had throws, which rolls
            // back the rows already changed.
            std::optional<std::string> found = locked_match(a, cond, recno);
            if (!found) continue;
            const std::string& before = *found;
            ++count;
            values.clear();
            // Each expression reads the image taken before the update, never a value assigned just
            // now. With a = 1 and b = 2, SET a = b, b = a therefore gives a = 2 and b = 1.
            for (auto& [f, e] : sets) {
                values.emplace_back(
                    f, e.evaluate(dbc::image_row(a.table(), before.data(), recno), ctx_));
                check_null(a, names, f, values.back().second);
            }
            // One write of the row as it ends up: the container's rules and the update
            // trigger (the work area's) see the final row.
            a.go(recno);
            a.replace(values);
        }
    });
    Outcome out;
    out.rows_affected = count;
    return out;
}

// Marks rows as deleted in the same two passes as UPDATE: find the candidates, then lock and test
// each again. The count holds only rows marked here: of 5 candidates, one already deleted and one
// that no longer matches leave 3.
Outcome Executor::Impl::exec(const Delete& s) {
    session::WorkArea& a = area_for(s.table);
    std::optional<expr::Expression> cond;
    if (s.where) cond = compile(a, *s.where);
    std::vector<std::uint32_t> rows = matching(a, cond);
    std::uint32_t count = 0;
    atomically([&] {
        for (std::uint32_t recno : rows) {
            std::optional<std::string> found = locked_match(a, cond, recno);
            if (!found) continue;
            const std::string& before = *found;
            if (before[0] == '*') continue;  // already deleted (SET DELETED OFF)
            // delete_record takes no record number and acts on the area's current record, so the
            // area must be moved there first.
            a.go(recno);
            a.delete_record();  // the delete trigger runs in the work area
            ++count;
        }
    });
    Outcome out;
    out.rows_affected = count;
    return out;
}

Outcome Executor::Impl::exec(const AppendFrom& s) {
    session::WorkArea& a = current("APPEND FROM");
    std::string folder = catalog().folder;
    std::string name = utf8(s.file);
    std::string file = path::join(folder, name);
    // An absolute name is refused even when it points inside the folder; a relative one must stay
    // within it after joining.
    if (path::is_absolute(name) || !path::is_within(folder, file))
        throw Error(err::kGeneric, "APPEND FROM: file " + s.file + " lies outside " + folder);
    // The whole file is read into memory before the transaction begins, so a file that cannot be
    // read changes no row.
    std::vector<std::vector<Value>> rows = dbc::read_txt(a.table().fields(), file);
    atomically([&] {
        std::vector<std::pair<int, Value>> fields;
        for (const std::vector<Value>& row : rows) {
            fields.clear();
            // Position in the row is the field index. Memo fields are left out of the insert, as
            // are the fields past the end of a short row.
            for (std::size_t f = 0; f < row.size(); ++f)
                if (!a.table().fields()[f].is_memo())
                    fields.emplace_back(static_cast<int>(f), row[f]);
            a.insert(fields);
        }
    });
    Outcome out;
    out.rows_affected = static_cast<std::uint32_t>(rows.size());
    return out;
}

// Filters, decodes, sorts and then splits the rows into the parallel lists of the result. Nothing
// is locked.
Outcome Executor::Impl::exec(const Select& s) {
    session::WorkArea& a = area_for(s.table);
    table::Table& t = a.table();
    std::vector<std::string> names = long_names(a);
    std::vector<int> cols;
    if (s.columns.empty()) {
        for (int f = 0; f < t.field_count(); ++f) cols.push_back(f);
    } else {
        for (const std::string& c : s.columns) cols.push_back(field_of(a, names, c));
    }
    std::vector<std::pair<int, bool>> order;
    for (const OrderItem& o : s.order_by)
        order.emplace_back(field_of(a, names, o.column), o.descending);
    // The sort keys are decoded apart from the shown values, so ORDER BY may name a column that is
    // not selected.
    struct Row {
        std::vector<Value> shown;
        std::vector<Value> keys;
        bool deleted;
        std::uint32_t recno;
    };
    std::vector<Row> rows;
    for (std::uint32_t recno : matching(a, s.where)) {
        std::string image = t.read_record(recno);
        Row r;
        // True only under SET DELETED OFF, as matching leaves deleted rows out otherwise.
        r.deleted = image[0] == '*';
        r.recno = recno;
        for (int f : cols) r.shown.push_back(t.decode(image.data(), f));
        for (auto& [f, desc] : order) r.keys.push_back(t.decode(image.data(), f));
        rows.push_back(std::move(r));
    }
    // Stable, so rows with equal keys stay in record order, as do all rows when there is no ORDER
    // BY. The first key that differs decides: by city, then age descending, (Rome, 30), (Rome,
    // 40), (Oslo, 20) becomes (Oslo, 20), (Rome, 40), (Rome, 30).
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            int c = expr::compare_values(x.keys[i], y.keys[i]);
            if (c != 0) return order[i].second ? c > 0 : c < 0;
        }
        // Equal rows must compare as not less either way round, or the ordering would be invalid
        // for the sort.
        return false;
    });
    ResultSet rs;
    for (int f : cols) {
        rs.columns.push_back(text::lower(names[static_cast<std::size_t>(f)]));
        rs.fields.push_back(t.fields()[static_cast<std::size_t>(f)]);
    }
    // The three lists stay in step: the same index in rows, deleted and recnos means the same
    // record.
    for (Row& r : rows) {
        rs.rows.push_back(std::move(r.shown));
        rs.deleted.push_back(r.deleted);
        rs.recnos.push_back(r.recno);
    }
    Outcome out;
    // Counted before rs is moved into the outcome, after which its rows can no longer be relied
    // on.
    out.rows_affected = static_cast<std::uint32_t>(rs.rows.size());
    out.result = std::move(rs);
    return out;
}

}  // namespace zorp::engine::statements
