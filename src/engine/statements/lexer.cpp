/*
 * Cuts a statement into tokens in one pass from left to right, choosing the kind by the first
 * character and looking further ahead where a point, an exponent or an operator needs it. Blanks
 * are dropped, but offsets stay those of the source. The token texts are views into the caller's
 * string, so that string must outlive them. Names and keywords both come out as Word;
 * Token::is_word sorts them out later, when the parser asks for a keyword.
 */
#include "engine/statements/lexer.h"

#include "platform/error.h"
#include "platform/text.h"

namespace zorp::engine::statements {

namespace {

// ASCII classes spelled out: the locale's would cost a call per character.
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool word_start(char c) {
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and fail the >=
    // 0x80 test. Bytes from 0x80 up count as letters, so a name with accented letters stays one
    // word.
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || u >= 0x80;
}
bool word_char(char c) {
    return word_start(c) || digit(c);
}

}  // namespace

bool Token::is_word(std::string_view keyword) const {
    return kind == TokenKind::Word && text::iequal(text, keyword);
}

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    out.reserve(s.size() / 4 + 4);
    std::size_t i = 0;
    auto push = [&](TokenKind k, std::size_t from, std::size_t to) {
        out.push_back(Token{k, s.substr(from, to - from), from});
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        std::size_t start = i;
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            std::size_t end = s.find(close, i + 1);
            if (end == std::string_view::npos)
                throw Error(err::kInvalidExpression, "unterminated string in statement",
                            "at character " + std::to_string(start + 1));
            i = end + 1;
            push(TokenKind::String, start, i);
        } else if (c == '{') {
            std::size_t end = s.find('}', i + 1);
            if (end == std::string_view::npos)
                throw Error(err::kInvalidExpression, "unterminated date literal in statement",
                            "at character " + std::to_string(start + 1));
            i = end + 1;
            push(TokenKind::DateLiteral, start, i);
        } else if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
            while (i < s.size() && digit(s[i])) ++i;
            if (i < s.size() && s[i] == '.') {
                ++i;
                while (i < s.size() && digit(s[i])) ++i;
            }
            // In 12.5e-3 the jump by two passes the e and the sign, and the loop takes the 3. In
            // 3em no digit follows the e, so the number ends at 3 and em becomes a word.
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() &&
                (digit(s[i + 1]) ||
                 ((s[i + 1] == '+' || s[i + 1] == '-') && i + 2 < s.size() && digit(s[i + 2])))) {
                i += 2;
                while (i < s.size() && digit(s[i])) ++i;
            }
            push(TokenKind::Number, start, i);
        } else if (c == '.' && i + 1 < s.size() && word_start(s[i + 1])) {
            std::size_t j = i + 1;
            while (j < s.size() && word_char(s[j])) ++j;
            if (j < s.size() && s[j] == '.') {
                i = j + 1;
                push(TokenKind::DotWord, start, i);
            } else {
                ++i;  // a lone point (alias.field written with a space): a symbol
                push(TokenKind::Symbol, start, i);
            }
        } else if (word_start(c)) {
            while (i < s.size() && word_char(s[i])) ++i;
            push(TokenKind::Word, start, i);
        } else {
            static constexpr std::string_view two[] = {"==", "<>", "!=", "<=", ">=", "**", "->"};
            bool matched = false;
            if (std::string_view("=<>!*-").find(c) != std::string_view::npos)
                for (std::string_view t : two) {
                    // substr clamps at the end of the text, so a final < compares as one character
                    // and matches no pair.
                    if (s.substr(i, 2) == t) {
                        i += 2;
                        matched = true;
                        break;
                    }
                }
            if (!matched) ++i;
            push(TokenKind::Symbol, start, i);
        }
    }
    // The parser's lookahead falls back to this token when it runs past the last one.
    out.push_back(Token{TokenKind::End, s.substr(s.size()), s.size()});
    return out;
}

}  // namespace zorp::engine::statements
