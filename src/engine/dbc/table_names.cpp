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

TableNames::TableNames(table::Table& table, std::string alias, std::vector<std::string> long_names)
    : table_(&table), alias_(std::move(alias)), long_names_(std::move(long_names)) {
    if (long_names_.size() != static_cast<std::size_t>(table.field_count())) long_names_.clear();
}

std::optional<expr::Binding> TableNames::resolve(std::string_view alias, std::string_view name) {
    if (!alias.empty() && !text::iequal(alias, alias_)) return std::nullopt;
    int f = -1;
    for (std::size_t i = 0; i < long_names_.size() && f < 0; ++i)
        if (text::iequal(long_names_[i], name)) f = static_cast<int>(i);
    if (f < 0) f = table_->field_index(name);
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

expr::Expression compile_on(table::Table& table, std::string_view source, std::string_view alias,
                            const std::vector<std::string>& long_names) {
    TableNames names(table, std::string(alias), long_names);
    return expr::Expression::compile(source, names);
}

}  // namespace zorp::engine::dbc
