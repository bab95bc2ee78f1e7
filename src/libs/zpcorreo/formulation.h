// The budget formulation's part of the master merge (docs/architecture.md, "Formulation
// merge"): the rules of RAF files (formulation_rules.cpp), the functional-chain rule of CFF and
// NOV files (formulation_chain.cpp), and the row helpers they share. The loaders run after a
// RAF file's commit are methods of CorreoUE (formulation_loaders.cpp).
#pragma once

#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/master_merge.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zorp::zpcorreo::formulation {

// --- Rows of an area, by column name; a missing column is an error naming area and field ---
int column_of(runtime::Area& a, std::string_view column);
// The column's text as stored (blank-padded to its width).
std::string text_of(runtime::Area& a, std::uint32_t recno, std::string_view column);
// The same without surrounding blanks.
std::string trimmed_of(runtime::Area& a, std::uint32_t recno, std::string_view column);
double number_of(runtime::Area& a, std::uint32_t recno, std::string_view column);
void put_text(runtime::Area& a, std::uint32_t recno, std::string_view column,
              const std::string& value);
void put_number(runtime::Area& a, std::uint32_t recno, std::string_view column, double value);
// Copies the columns from row `from_row` of `from` into row `to_row` of `to`.
void copy_columns(runtime::Area& from, std::uint32_t from_row, runtime::Area& to,
                  std::uint32_t to_row, std::initializer_list<std::string_view> columns);
bool is_deleted(runtime::Area& a, std::uint32_t recno);

// `value` as `width` digits with leading zeros.
std::string digits(long value, int width);
// An amount kept to the cent, as the tables store it.
double cents(double amount);

// The first row of a file group: true when no earlier row of this visit agreed with `row` on
// `fields` for the derived table `derived` (the visit's rows are one file's).
bool first_of_group(MasterVisit& v, std::string_view derived, std::uint32_t row,
                    std::initializer_list<std::string_view> fields);
// The group's key, under which the rule may leave a value in v.groups.
std::string group_key(MasterVisit& v, std::string_view derived, std::uint32_t row,
                      std::initializer_list<std::string_view> fields);

// A fresh filler value of `width` (at most 10) characters that no received key holds: the
// end of a unique name, whose last characters change from one name to the next.
std::string filler(int width);

// --- The rules (dispatch rows 1 to 4 and 6, and the goals' pre-delete) ---
void pre_delete(MasterVisit& v);
void goals(MasterVisit& v, std::uint32_t row);
void expense(MasterVisit& v, std::uint32_t row);
void income(MasterVisit& v, std::uint32_t row);
void generic(MasterVisit& v, std::uint32_t row);
void functional_chain(MasterVisit& v, std::uint32_t row);

}  // namespace zorp::zpcorreo::formulation
