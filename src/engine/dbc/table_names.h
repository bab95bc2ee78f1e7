// Expressions over one table's fields for defaults, rules, referential keys and the statement
// language: the table layer's resolver, with a member's long names (the container's field
// names, one per field in order) mapped to the DBF's fields by position.
#pragma once

#include "engine/expr/expr.h"
#include "engine/table/record_row.h"
#include "engine/table/table.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::dbc {

class TableNames final : public expr::Resolver {
  public:
    // `alias` is accepted as a qualifier ("" accepts only unqualified names).
    TableNames(table::Table& table, std::string alias, std::vector<std::string> long_names = {});
    std::optional<expr::Binding> resolve(std::string_view alias, std::string_view name) override;

  private:
    table::Table* table_;
    table::TableResolver fields_;
    std::vector<std::string> long_names_;
};

// Compiles `source` over `table`'s fields (and a member's long names); its string literals
// are text in `text_code_page`.
expr::Expression compile_on(table::Table& table, std::string_view source,
                            std::string_view alias = {},
                            const std::vector<std::string>& long_names = {},
                            int text_code_page = Value::kEngineCodePage);

// A record image of `table` as an expression row.
inline table::RecordRow image_row(table::Table& table, const char* image, std::uint32_t recno) {
    table::RecordRow row(table);
    row.set(image, recno);
    return row;
}

}  // namespace zorp::engine::dbc
