// Expressions over one table's fields: a Resolver that binds field names (optionally qualified
// by the table's alias) and a Row over a record image of that table. Used for defaults, rules,
// referential keys, and the statement language's conditions and values.
#pragma once

#include "engine/expr/expr.h"
#include "engine/table/table.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::dbc {

Type value_type_of(char field_type);

class TableNames final : public expr::Resolver {
  public:
    // `alias` is accepted as a qualifier ("" accepts none but unqualified names). `long_names`
    // (a member's field names from the container, one per field in order) are accepted besides
    // the DBF's ten-character names.
    TableNames(table::Table& table, std::string alias, std::vector<std::string> long_names = {});
    std::optional<expr::Binding> resolve(std::string_view alias, std::string_view name) override;

  private:
    table::Table* table_;
    std::string alias_;
    std::vector<std::string> long_names_;
};

// A record image of `table` (record_length bytes, deletion mark first) as an expression row.
class ImageRow final : public expr::Row {
  public:
    ImageRow(table::Table& table, const char* image, std::uint32_t recno)
        : table_(&table), image_(image), recno_(recno) {}
    const char* record() const override { return image_; }
    void fetch(int handle, Value& out) const override { out = table_->decode(image_, handle); }
    std::int64_t recno() const override { return recno_; }
    bool deleted() const override { return image_[0] == '*'; }

  private:
    table::Table* table_;
    const char* image_;
    std::uint32_t recno_;
};

// Compiles `source` over `table`'s fields (and a member's long names).
expr::Expression compile_on(table::Table& table, std::string_view source,
                            std::string_view alias = {},
                            const std::vector<std::string>& long_names = {});

// `source` with every field named by its long name (a member's name longer than the DBF's ten
// characters) written with the DBF's name instead, so the text compiles over the table alone
// (tag keys and filters are stored that way and read by other programs too). Strings and
// function names are left alone.
std::string with_dbf_names(std::string_view source, const std::vector<std::string>& long_names,
                           const table::Table& table);

}  // namespace zorp::engine::dbc
