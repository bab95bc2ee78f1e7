// Lexer of the statement language. It splits one statement into tokens whose byte ranges point
// into the statement text, so the parser can hand an embedded expression to the expression
// compiler as the exact text the user wrote. It knows enough of the expression dialect to find
// where an expression ends: strings in '...', "..." and [...], date literals {...}, dotted words
// (.T., .NULL., .AND.) and numbers with a leading point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::statements {

enum class TokenKind { Word, Number, String, DateLiteral, DotWord, Symbol, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;   // as written (strings keep their delimiters)
    std::size_t offset = 0;  // byte offset of the token in the statement

    bool is_word(std::string_view keyword) const;  // a Word equal to `keyword` without case
    bool is_symbol(std::string_view s) const { return kind == TokenKind::Symbol && text == s; }
};

// Tokens of `statement`, ending with an End token at its length. A string or date literal left
// open is an error (zorp::Error 10) naming the position.
std::vector<Token> tokenize(std::string_view statement);

}  // namespace zorp::engine::statements
