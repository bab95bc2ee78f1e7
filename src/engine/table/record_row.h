// Expressions over table records: TableResolver binds field names of a table once, at compile
// time (handle = field number, with the byte offset of plain character fields so the evaluator
// copies them itself); RecordRow presents one record image to the evaluator. Filters and index
// keys therefore evaluate with no name lookup and no allocation per row.
//
//   table::TableResolver names(t, "orders");
//   auto filter = expr::Expression::compile("amount > 100 AND code = 'A'", names);
//   table::RecordRow row(t);
//   for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
//       row.set(t.record(r), r);
//       if (filter.evaluate_logical(row, ctx)) ...
//   }
#pragma once

#include "engine/expr/expr.h"
#include "engine/table/table.h"

namespace zorp::engine::table {

// The value type an expression sees for a field type letter.
Type value_type_of(char field_type);

class TableResolver final : public expr::Resolver {
  public:
    // `alias`: the name under which `alias.field` is accepted (without case); "" accepts only
    // unqualified names. An unknown alias gives std::nullopt (the caller's resolver may know it).
    // Names match exactly: a member's long name, or the DBF's name.
    explicit TableResolver(const Table& table, std::string alias = {});
    std::optional<expr::Binding> resolve(std::string_view alias, std::string_view name) override;
    // The binding of field number `f`.
    expr::Binding bind(int f) const;

  private:
    const Table* table_;
    std::string alias_;
};

class RecordRow final : public expr::Row {
  public:
    explicit RecordRow(Table& table) : table_(&table) {}
    // The image must stay valid while the row is evaluated (Table::record's pointer does until
    // the next call on the table; memo fields are read through the table).
    void set(const char* image, std::uint32_t recno) {
        image_ = image;
        recno_ = recno;
    }
    const char* record() const override { return image_; }
    void fetch(int handle, Value& out) const override;
    std::int64_t recno() const override { return recno_; }
    bool deleted() const override { return image_ && image_[0] == '*'; }

  private:
    Table* table_;
    const char* image_ = nullptr;
    std::uint32_t recno_ = 0;
};

}  // namespace zorp::engine::table
