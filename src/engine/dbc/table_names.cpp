/*
 * Resolves field names for expressions over one table, trying the member's long names first and
 * then the DBF's own, and compiles expressions with that resolver.
 */
#include "engine/dbc/table_names.h"

#include "platform/text.h"

namespace zorp::engine::dbc {

TableNames::TableNames(table::Table& table, std::string alias, std::vector<std::string> long_names)
    : table_(&table), fields_(table, std::move(alias)), long_names_(std::move(long_names)) {
    // Long names map to fields purely by position, so a list of any other length is dropped and
    // only the DBF names remain.
    if (long_names_.size() != static_cast<std::size_t>(table.field_count())) long_names_.clear();
}

std::optional<expr::Binding> TableNames::resolve(std::string_view alias, std::string_view name) {
    for (std::size_t i = 0; i < long_names_.size(); ++i)
        if (text::iequal(long_names_[i], name)) {
            // The alias check is the table resolver's; the field is bound by its position.
            if (!fields_.resolve(alias, table_->fields()[i].name)) return std::nullopt;
            // Bound by index, so the DBF name serves only for the alias check.
            return fields_.bind(static_cast<int>(i));
        }
    return fields_.resolve(alias, name);
}

expr::Expression compile_on(table::Table& table, std::string_view source, std::string_view alias,
                            const std::vector<std::string>& long_names, int text_code_page) {
    TableNames names(table, std::string(alias), long_names);
    return expr::Expression::compile(source, names, text_code_page);
}

}  // namespace zorp::engine::dbc
