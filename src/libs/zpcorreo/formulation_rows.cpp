// Row helpers of the formulation rules (formulation.h).
#include "libs/zpcorreo/formulation.h"

#include "platform/error.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <cmath>
#include <cstdio>

namespace zorp::zpcorreo::formulation {

using engine::Value;
using runtime::Area;

// Throws for an unknown column, so callers can use the result as a field number without testing
// for a negative one.
int column_of(Area& a, std::string_view column) {
    const int f = a.column(column);
    if (f < 0)
        throw Error(err::kFieldNotFound,
                    "field " + std::string(column) + " not found in " + a.alias, a.alias);
    return f;
}

namespace {
// Moves the work area to recno and leaves it there, so a caller that relies on the current row
// must move back itself.
Value value_at(Area& a, std::uint32_t recno, int f) {
    engine::session::WorkArea& wa = a.work_area();
    wa.go(recno);
    return wa.get(f);
}
}  // namespace

// A value that is not text gives an empty string. The text is returned untrimmed, as the callers
// that join fields into fixed-position keys need it.
std::string text_of(Area& a, std::uint32_t recno, std::string_view column) {
    const Value v = value_at(a, recno, column_of(a, column));
    return v.is_text() ? v.text() : std::string();
}

std::string trimmed_of(Area& a, std::uint32_t recno, std::string_view column) {
    return std::string(text::trim(text_of(a, recno, column)));
}

// The type is tested before null: a null numeric field counts as 0, while a field of another type
// is an error.
double number_of(Area& a, std::uint32_t recno, std::string_view column) {
    const Value v = value_at(a, recno, column_of(a, column));
    if (!v.is_number())
        throw Error(err::kDataTypeMismatch,
                    "field " + std::string(column) + " of " + a.alias + " is not a number",
                    a.alias);
    return v.is_null() ? 0 : v.as_number();
}

void put_text(Area& a, std::uint32_t recno, std::string_view column, const std::string& value) {
    a.set(recno, column_of(a, column), Value::character(value));
}

void put_number(Area& a, std::uint32_t recno, std::string_view column, double value) {
    a.set(recno, column_of(a, column), Value::numeric(value));
}

// The values are gathered before the one replace, so a column absent from either table throws
// before the target row is touched. Each name must exist in both tables.
void copy_columns(Area& from, std::uint32_t from_row, Area& to, std::uint32_t to_row,
                  std::initializer_list<std::string_view> columns) {
    std::vector<std::pair<int, Value>> fields;
    for (std::string_view c : columns)
        fields.emplace_back(column_of(to, c), value_at(from, from_row, column_of(from, c)));
    to.replace(to_row, fields);
}

bool is_deleted(Area& a, std::uint32_t recno) {
    engine::session::WorkArea& wa = a.work_area();
    wa.go(recno);
    return wa.deleted();
}

// The width is a minimum: digits(7, 2) gives "07", but digits(123, 2) gives "123", which would
// shift whatever follows it in a joined key.
std::string digits(long value, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "%0*ld", width, value);
    return b;
}

// Rounds to two decimals, halves away from zero, so binary residue does not build up in repeated
// sums: 10.126 becomes 10.13.
double cents(double amount) {
    return std::round(amount * 100) / 100;
}

// The \x1f before each field keeps neighbours apart: "1" with "23" and "12" with "3" give
// different keys. The derived table's name is part of the key, so several tables can share one
// map.
std::string group_key(MasterVisit& v, std::string_view derived, std::uint32_t row,
                      std::initializer_list<std::string_view> fields) {
    std::string key = text::lower(derived);
    for (std::string_view f : fields) key += '\x1f' + text_of(v.cursor, row, f);
    return key;
}

// Asking also records the group, so a second call with the same fields returns false. The empty
// string entered here is the slot where goals() later keeps a chain's number.
bool first_of_group(MasterVisit& v, std::string_view derived, std::uint32_t row,
                    std::initializer_list<std::string_view> fields) {
    return v.groups->emplace(group_key(v, derived, row, fields), std::string()).second;
}

// Takes the tail of a unique name; width must not exceed that name's length.
std::string filler(int width) {
    const std::string name = unique_name();
    return name.substr(name.size() - static_cast<std::size_t>(width));
}

}  // namespace zorp::zpcorreo::formulation
