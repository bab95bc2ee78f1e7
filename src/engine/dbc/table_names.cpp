#include "engine/dbc/table_names.h"

#include "platform/text.h"

namespace zorp::engine::dbc {

Type value_type_of(char t) {
    switch (t) {
        case 'C':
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

TableNames::TableNames(table::Table& table, std::string alias)
    : table_(&table), alias_(std::move(alias)) {}

std::optional<expr::Binding> TableNames::resolve(std::string_view alias, std::string_view name) {
    if (!alias.empty() && !text::iequal(alias, alias_)) return std::nullopt;
    int f = table_->field_index(name);
    if (f < 0) return std::nullopt;
    const table::Field& field = table_->fields()[static_cast<std::size_t>(f)];
    expr::Binding b;
    b.handle = f;
    b.type = value_type_of(field.type);
    b.width = field.width;
    b.decimals = field.decimals;
    if (field.type == 'C' && !field.nullable()) b.record_offset = static_cast<int>(field.offset);
    return b;
}

expr::Expression compile_on(table::Table& table, std::string_view source, std::string_view alias) {
    TableNames names(table, std::string(alias));
    return expr::Expression::compile(source, names);
}

}  // namespace zorp::engine::dbc
