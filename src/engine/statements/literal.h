// A value written as one plain literal (12, 12.25, 'text', "text"), read without compiling
// an expression: INSERT scripts hold thousands of them, and compiling each costs more than
// storing the row. The value is the one the expression compiler makes of the same text.
#pragma once

#include "engine/value/value.h"

#include <optional>
#include <string_view>

namespace zorp::engine::statements {

// The literal's value; nullopt when `text` is anything else (signs, exponents, names,
// operators, other delimiters), which the caller then compiles.
std::optional<Value> plain_literal(std::string_view text, int text_code_page);

}  // namespace zorp::engine::statements
