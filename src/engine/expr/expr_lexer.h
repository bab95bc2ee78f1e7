// Internal: the tokens of the expression dialect. The lexer reads the whole text at once;
// every token keeps its 0-based position for error messages.
#pragma once

#include "engine/expr/expr_node.h"

#include <string>
#include <vector>

namespace zorp::engine::expr {

enum class Tok { End, Name, Number, String, Date, Logical, Null, Op, LParen, RParen, Comma };

struct Token {
    Tok kind = Tok::End;
    size_t pos = 0;
    std::string text;   // name as written, operator, string contents, number text, date text
    std::string alias;  // Name: the alias of alias.field / alias->field
    bool flag = false;  // Logical: the value; Date: a date-time literal
};

// The tokens of c.source, ending with one Tok::End. Throws err::kInvalidExpression (naming the
// position) for an unterminated string or date, a malformed date literal, an unknown dotted
// word or a character that starts no token.
std::vector<Token> tokenize(const Compiler& c);

}  // namespace zorp::engine::expr
