// Fixed-width text import (APPEND FROM file SDF): one record per line, lines ended by carriage
// return and line feed, every field at its full width in field order, no separators.
//   C       the field's width, bytes as they are (blank padded)
//   N, F    the field's width, right-aligned, '.' before the decimals (blank: 0)
//   D       8, yyyymmdd (blank or zeros: the empty date)
//   L       1, T/Y true, F/N false (either case; blank or '?': false)
//   I       11, right-aligned integer      B, Y  20, right-aligned number
//   T       14, yyyymmddhhmmss (blank: empty)
//   M, G    no room: memos are not carried by the text
// Every line must have exactly the layout's width; a line that does not fit, or a field that
// does not read as its type, is zorp::Error 1098 naming the file, the line and the field.
// Empty lines and a final end-of-file mark (0x1A) are skipped. The whole file is read and checked
// before anything is appended, so a bad line leaves the table untouched.
#pragma once

#include "engine/table/table.h"
#include "engine/value/value.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::dbc {

// Characters a field takes in a line.
int txt_width(const table::Field& field);
int txt_line_width(const std::vector<table::Field>& fields);

// The values of one line (one per field; memo fields get an empty memo).
std::vector<Value> parse_txt_line(const std::vector<table::Field>& fields, std::string_view line,
                                  const std::string& file, int line_no);
// Every record of the file at `path` (cp1252 bytes), checked as above.
// for_each_txt_line hands each line's values to `row` in file order with its line number
// (1-based, counting skipped empty lines); a line that does not fit throws before `row` sees it.
void for_each_txt_line(const std::vector<table::Field>& fields, const std::string& path,
                       const std::function<void(std::vector<Value>& values, int line_no)>& row);
std::vector<std::vector<Value>> read_txt(const std::vector<table::Field>& fields,
                                         const std::string& path);
// One line for a record, the inverse of parse_txt_line (used to write fixtures and exports).
std::string format_txt_line(const std::vector<table::Field>& fields,
                            const std::vector<Value>& values);

// Reads the file and appends its records to `table` (a table open for exclusive use or a
// cursor). Returns the number of records appended.
std::uint32_t append_txt(table::Table& table, const std::string& path);

}  // namespace zorp::engine::dbc
