// ColumnSpec: a column as data definition states it (CREATE TABLE, ALTER TABLE ... ADD|ALTER
// COLUMN): name, type letter, width and decimals, nullability, default expression text.
#pragma once

#include <string>
#include <string_view>

namespace zorp::engine::dbc {

struct ColumnSpec {
    std::string name;
    char type = 'C';  // C N F D T L M I B Y
    int width = 0;
    int decimals = 0;
    bool nullable = false;
    std::string default_expr;  // empty: no default
};

// Completes and checks a column's type: fixed widths for D T L M I B Y (8 8 1 4 4 8 8), the
// width range of C (1-254) and N/F (1-20, decimals below the width). `arg_count` numbers were
// written in parentheses, `arg1` and `arg2` (B takes its one argument as decimals). Throws
// zorp::Error 10 naming the column when the type is unknown or its width is out of range.
void complete_type(ColumnSpec& column, int arg_count, int arg1, int arg2);

// Parses a type text as written after a column name ("C(10)", "N(14,2)", "D", "Integer"):
// fills type, width and decimals of `column`. Throws zorp::Error 10 naming the column.
void parse_type_text(ColumnSpec& column, std::string_view type_text);

// The canonical type text of a column ("C(10)", "N(14,2)", "D", "B(2)").
std::string type_text(const ColumnSpec& column);

// Maps a type word ("C", "Char", "Character", "Numeric", ...) to its letter, 0 when unknown.
char type_letter(std::string_view word);

}  // namespace zorp::engine::dbc
