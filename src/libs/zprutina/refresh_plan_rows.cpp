// Row tools of the plan and organisation refresh actions: keyed lookups, working records and
// writes that happen only when a value changes.
#include "libs/zprutina/refresh_plan.h"

#include "engine/dbc/tags.h"

#include "platform/text.h"

#include <cmath>

namespace zorp::zprutina::refresh {

namespace {

// The common ground on which field type letters and value types are compared, so that a value is
// written only to a field of its own kind.
enum class Kind { Text, Number, Date, DateTime, Logical, Other };

// Memo fields count as text, so text can be copied between character and memo columns.
Kind kind_of_field(char type) {
    switch (type) {
        case 'C':
        case 'V':
        case 'M':
            return Kind::Text;
        case 'N':
        case 'F':
        case 'I':
        case 'Y':
        case 'B':
            return Kind::Number;
        case 'D':
            return Kind::Date;
        case 'T':
            return Kind::DateTime;
        case 'L':
            return Kind::Logical;
        default:
            return Kind::Other;
    }
}

// Numeric types are recognised through is_number in the default branch instead of being listed.
Kind kind_of_value(const engine::Value& v) {
    using engine::Type;
    switch (v.type()) {
        case Type::Character:
        case Type::Memo:
            return Kind::Text;
        case Type::Date:
            return Kind::Date;
        case Type::DateTime:
            return Kind::DateTime;
        case Type::Logical:
            return Kind::Logical;
        default:
            return v.is_number() ? Kind::Number : Kind::Other;
    }
}

// The index is not checked here: callers pass a field from their own loop or test column() for a
// negative result first.
char field_type(runtime::Area& area, int f) {
    return area.table().fields()[static_cast<std::size_t>(f)].type;
}

// The value as the field stores it (a number in the field's numeric type); nullopt when the
// value is of another kind than the field.
std::optional<engine::Value> fitted(runtime::Area& area, int f, const engine::Value& v) {
    const char type = field_type(area, f);
    // Null is accepted before the kinds are compared, so it fits a field of any kind.
    if (v.is_null()) return v;
    if (kind_of_field(type) != kind_of_value(v)) return std::nullopt;
    if (kind_of_value(v) != Kind::Number) return v;
    switch (type) {
        case 'I':
            // The cast drops the fraction: 7.9 becomes 7.
            return engine::Value::integer(static_cast<std::int32_t>(v.as_number()));
        case 'Y':
            return engine::Value::currency(v.as_number());
        case 'B':
            return engine::Value::dbl(v.as_number());
        default: {
            // Rounded to the field's decimals, so that a recomputed total equals what is stored.
            const int decimals = area.table().fields()[static_cast<std::size_t>(f)].decimals;
            // With 2 decimals, 12.346 gives 1234.6, rounds to 1235 and is stored as 12.35.
            const double scale = std::pow(10.0, decimals);
            return engine::Value::numeric(std::round(v.as_number() * scale) / scale);
        }
    }
}

// Null equals only null. Numbers are compared exactly, which works because callers pass the new
// value through fitted first.
bool same(const engine::Value& stored, const engine::Value& v) {
    if (stored.is_null() || v.is_null()) return stored.is_null() == v.is_null();
    // Trailing padding is ignored, so "A" equals "A   " and causes no write; leading spaces still
    // count as a difference.
    if (stored.is_text() && v.is_text()) return text::rtrim(stored.text()) == text::rtrim(v.text());
    if (stored.is_number() && v.is_number()) return stored.as_number() == v.as_number();
    return stored == v;
}

}  // namespace

// Null values are kept in the record. System fields are left out, so they never travel to another
// table.
Record record_of(runtime::Area& area, std::uint32_t recno) {
    Record out;
    engine::table::Table& t = area.table();
    for (int f = 0; f < t.field_count(); ++f) {
        if (t.fields()[static_cast<std::size_t>(f)].system()) continue;
        out[area.column_name(f)] = t.get(recno, f);
    }
    return out;
}

// The separator follows each part, so ("12", "3") and ("1", "23") give different keys. key_of must
// build exactly the same form, or lookups by a composed key would miss.
std::string key_from(const std::vector<std::string>& parts) {
    std::string k;
    for (const std::string& p : parts) {
        k += text::trim(p);
        k += '\x1f';
    }
    return k;
}

// A non-text value gives "", as in key_of, so a numeric key column adds nothing that tells rows
// apart.
std::string text_in(const Record& record, const std::string& column) {
    const auto it = record.find(column);
    return it != record.end() && it->second.is_text() ? std::string(text::trim(it->second.text()))
                                                      : std::string();
}

// The columns must come in the order the lookup was built with, since the key holds values by
// position and no names.
std::string record_key(const Record& record, const std::vector<std::string_view>& columns) {
    std::vector<std::string> parts;
    for (std::string_view c : columns) parts.push_back(text_in(record, std::string(c)));
    return key_from(parts);
}

// Keeps the given order. The result holds views, so the texts behind `columns` must outlive it.
std::vector<std::string_view> present(runtime::Area& area,
                                      const std::vector<std::string_view>& columns) {
    std::vector<std::string_view> out;
    for (std::string_view c : columns)
        if (area.column(c) >= 0) out.push_back(c);
    return out;
}

bool is_numeric(runtime::Area& area, std::string_view column) {
    const int f = area.column(column);
    return f >= 0 && kind_of_field(field_type(area, f)) == Kind::Number;
}

// A missing or non-text column still adds its separator, which keeps the later parts in their
// places.
std::string key_of(runtime::Area& area, std::uint32_t recno,
                   const std::vector<std::string_view>& columns) {
    std::string k;
    for (std::string_view c : columns) {
        const int f = area.column(c);
        if (f >= 0) {
            const engine::Value v = area.table().get(recno, f);
            if (v.is_text()) k += text::trim(v.text());
        }
        k += '\x1f';
    }
    return k;
}

// Record numbers start at 1, which leaves 0 free to mean "not found". The column names are kept as
// views, so their texts must outlive the lookup.
Keyed::Keyed(runtime::Area& area, std::vector<std::string_view> columns, bool with_deleted)
    : area_(area), columns_(std::move(columns)) {
    engine::table::Table& t = area.table();
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        if (with_deleted || !t.is_deleted(r)) add(r);
}

// The key is taken from the row as it stands now; a later change to its key columns does not move
// it to another list.
void Keyed::add(std::uint32_t recno) {
    rows_[key_of(area_, recno, columns_)].push_back(recno);
}

// An unknown key gives a shared empty list, so callers can loop without a test. The reference is
// to the live list: adding a row of the same key during a walk can invalidate the iteration.
const std::vector<std::uint32_t>& Keyed::rows(const std::string& key) const {
    static const std::vector<std::uint32_t> none;
    const auto it = rows_.find(key);
    return it == rows_.end() ? none : it->second;
}

// Deletion is tested at the time of the call, not when the lookup was built. If no row of the key
// is live, the first deleted one is returned, so a caller that needs a live row must check it.
std::uint32_t Keyed::find(const std::string& key) const {
    const std::vector<std::uint32_t>& list = rows(key);
    for (std::uint32_t r : list)
        if (!area_.table().is_deleted(r)) return r;
    return list.empty() ? 0 : list.front();
}

// Zero and false count as blank, so a quantity of 0 is treated as not filled in.
bool is_blank(const engine::Value& v) {
    if (v.is_null()) return true;
    switch (kind_of_value(v)) {
        case Kind::Text:
            return text::trim(v.text()).empty();
        case Kind::Number:
            return v.as_number() == 0;
        case Kind::Date:
            return v.as_date().empty();
        case Kind::DateTime:
            return v.as_datetime().empty();
        case Kind::Logical:
            return !v.as_logical();
        default:
            return false;
    }
}

// Record number 0 also gives null, so the result of a failed find can be passed in directly.
engine::Value value_of(runtime::Area& area, std::uint32_t recno, std::string_view column) {
    const int f = area.column(column);
    if (f < 0 || recno == 0) return engine::Value::null();
    return area.table().get(recno, f);
}

// False covers three cases: the column is missing, the value is of another kind, or the stored
// value is already equal.
bool put(runtime::Area& area, std::uint32_t recno, std::string_view column,
         const engine::Value& value) {
    const int f = area.column(column);
    if (f < 0) return false;
    const auto v = fitted(area, f, value);
    // The comparison uses the fitted value: 12.346 against a stored 12.35 in a field with 2
    // decimals writes nothing.
    if (!v || same(area.table().get(recno, f), *v)) return false;
    area.set(recno, f, *v);
    return true;
}

bool put_text(runtime::Area& area, std::uint32_t recno, std::string_view column,
              std::string_view text) {
    return put(area, recno, column, engine::Value::character(std::string(text)));
}

// Columns the record does not name keep their values, but a null in the record does overwrite a
// stored value, unlike in insert_record.
bool gather(runtime::Area& area, std::uint32_t recno, const Record& record) {
    std::vector<std::pair<int, engine::Value>> changes;
    engine::table::Table& t = area.table();
    for (int f = 0; f < t.field_count(); ++f) {
        if (t.fields()[static_cast<std::size_t>(f)].system()) continue;
        const auto it = record.find(area.column_name(f));
        if (it == record.end()) continue;
        const auto v = fitted(area, f, it->second);
        if (v && !same(t.get(recno, f), *v)) changes.emplace_back(f, *v);
    }
    if (changes.empty()) return false;
    area.replace(recno, changes);
    return true;
}

std::uint32_t insert_record(runtime::Area& area, const Record& record) {
    std::vector<std::pair<int, engine::Value>> fields;
    engine::table::Table& t = area.table();
    for (int f = 0; f < t.field_count(); ++f) {
        if (t.fields()[static_cast<std::size_t>(f)].system()) continue;
        const auto it = record.find(area.column_name(f));
        // Nulls are left out of the insert, so those columns get whatever the table gives a column
        // that is not listed.
        if (it == record.end() || it->second.is_null()) continue;
        if (const auto v = fitted(area, f, it->second)) fields.emplace_back(f, *v);
    }
    return area.insert(fields);
}

// Counts only real writes: a row that satisfies `when` but already holds the text is not counted.
int replace_where(runtime::Area& area, std::string_view column, std::string_view text,
                  const std::function<bool(std::uint32_t)>& when) {
    if (!is_character(area, column)) return 0;
    int changed = 0;
    for (std::uint32_t r : visible_rows(area))
        if (when(r) && put_text(area, r, column, text)) ++changed;
    return changed;
}

// Splits each key expression at "+" and keeps it only if every piece is a column name.
// "ANO_EJE+SEC_EJEC" gives {"ano_eje", "sec_ejec"}, while a piece such as "UPPER(meta)" is no
// column and drops the whole tag. Tags with a FOR clause are skipped, as they cover only part of
// the rows.
std::vector<std::vector<std::string>> candidate_keys(runtime::Area& area) {
    std::vector<std::vector<std::string>> out;
    for (const engine::table::TagInfo& tag : engine::dbc::tags::list(area.table())) {
        if (!tag.candidate || !tag.for_clause.empty()) continue;
        std::vector<std::string> fields;
        bool plain = true;
        std::string_view rest = tag.key;
        while (plain) {
            const std::size_t plus = rest.find('+');
            const std::string field = text::lower(text::trim(rest.substr(0, plus)));
            // A piece that is no column ends the loop, and the fields gathered so far are
            // discarded below.
            plain = area.column(field) >= 0;
            fields.push_back(field);
            if (plus == std::string_view::npos) break;
            rest.remove_prefix(plus + 1);
        }
        if (plain) out.push_back(std::move(fields));
    }
    return out;
}

// Members are initialised in declaration order, so key_ and candidates_ must stay declared before
// the lookups that use them. The candidate lookups hold views into the strings of candidates_,
// which must not change afterwards. They include deleted rows while by_key_ is built without them,
// so a copy deleted before this point is found only through a candidate key.
Copies::Copies(runtime::Area& area, const std::vector<std::string_view>& key)
    : area_(area),
      key_(present(area, key)),
      by_key_(area, key_),
      candidates_(candidate_keys(area)) {
    for (const auto& fields : candidates_)
        by_candidate_.emplace_back(area,
                                   std::vector<std::string_view>(fields.begin(), fields.end()),
                                   /*with_deleted=*/true);
}

// Tries the action's key first, then the candidate keys in turn until one matches.
void Copies::put(const Record& record, const Record& inserted) {
    std::uint32_t found = by_key_.find(record_key(record, key_));
    for (std::size_t i = 0; !found && i < candidates_.size(); ++i) {
        const std::vector<std::string_view> fields(candidates_[i].begin(), candidates_[i].end());
        found = by_candidate_[i].find(record_key(record, fields));
    }
    if (found) {
        if (area_.table().is_deleted(found)) area_.set_deleted(found, false);
        // Writes `record`, not `inserted`, so the starting values of a new copy are not forced on
        // an existing one.
        gather(area_, found, record);
        return;
    }
    const std::uint32_t r = insert_record(area_, inserted);
    // The new row joins every lookup, so a later record with the same key in this run updates it
    // instead of inserting a second row.
    by_key_.add(r);
    for (Keyed& k : by_candidate_) k.add(r);
}

}  // namespace zorp::zprutina::refresh
