// Row values of the catalogue: fixed texts converted by the column's type, and generated rows
// made from the seed (the same seed gives the same rows).
#pragma once

#include "engine/dbc/column.h"
#include "engine/value/value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::refinst {

// A catalogue text as a value of `column` (UTF-8 text to the code page; numbers as written;
// dates yyyymmdd; datetimes "yyyymmdd hh:mm:ss"; logicals T/F); "" gives a blank value.
engine::Value value_of(const engine::dbc::ColumnSpec& column, std::string_view text);

// Generated row `n` (from 0) of a table, as texts in value_of's forms. Primary-key columns
// take a counter spread over their widths, so rows differ in their key; the unit's year and
// code fill the ano_eje and sec_ejec columns.
class RowMaker {
  public:
    RowMaker(std::string_view table, const std::vector<engine::dbc::ColumnSpec>& columns,
             const std::vector<std::string>& key_columns, std::uint64_t seed, std::string year,
             std::string sec_ejec);
    std::vector<std::string> row(std::uint64_t n);
    // How many distinct keys the key columns can take (rows beyond that would repeat).
    std::uint64_t capacity() const { return capacity_; }

  private:
    std::string value(std::size_t column, std::uint64_t n);
    const std::vector<engine::dbc::ColumnSpec>& columns_;
    std::vector<int> key_order_;  // key columns that carry the counter, last first
    std::vector<std::uint64_t> radix_;
    std::uint64_t capacity_ = 1, table_hash_ = 0;
    std::string year_, sec_ejec_;
};

}  // namespace zorp::refinst
