// Field binding and fetching for expressions over records.
#include "engine/table/record_row.h"

#include "engine/format/record.h"

#include "platform/text.h"

namespace zorp::engine::table {
// Links table records to the expression evaluator: names are bound to field numbers once, then
// each row's values are fetched by number. bind takes the value type from value_type_of, where a
// letter without a case becomes Memo. The field number travels in the binding as the handle, and
// fetch uses it as an index unchecked, so a handle fits only the table it was bound against.
Type value_type_of(char t) {
    switch (t) {
        case 'C':
        case 'V':
        case 'Q':
            return Type::Character;
        case 'N':
            return Type::Numeric;
        case 'F':
            return Type::Float;
        case 'I':
            return Type::Integer;
        case 'Y':
            return Type::Currency;
        case 'B':
            return Type::Double;
        case 'D':
            return Type::Date;
        case 'T':
            return Type::DateTime;
        case 'L':
            return Type::Logical;
        default:
            return Type::Memo;
    }
}

TableResolver::TableResolver(const Table& table, std::string alias)
    : table_(&table), alias_(std::move(alias)) {}

std::optional<expr::Binding> TableResolver::resolve(std::string_view alias, std::string_view name) {
    if (!alias.empty() && !text::iequal(alias, alias_)) return std::nullopt;
    // Exact names only (a member's long name or the DBF's name), never a prefix.
    const int f = table_->field_index(name);
    if (f < 0) return std::nullopt;
    return bind(f);
}

expr::Binding TableResolver::bind(int f) const {
    const Field& field = table_->fields()[static_cast<std::size_t>(f)];
    expr::Binding b;
    b.handle = f;
    b.type = value_type_of(field.type);
    b.width = field.width;
    b.decimals = field.decimals;
    b.code_page = format::text_code_page(table_->header(), field);
    // A nullable field gets no offset: a direct copy of its bytes would miss the null, so it has
    // to go through fetch.
    if (field.type == 'C' && !field.nullable()) b.record_offset = static_cast<int>(field.offset);
    return b;
}

void RecordRow::fetch(int handle, Value& out) const {
    const Field& field = table_->fields()[static_cast<std::size_t>(handle)];
    const format::DbfHeader& h = table_->header();
    // A null C field falls through to decode, since its raw bytes alone do not show the null.
    if (field.type == 'C' && !format::is_null(h, field, image_)) {
        out.assign_text(format::raw(field, image_));
        return;
    }
    out = table_->decode(image_, handle);
}

}  // namespace zorp::engine::table
