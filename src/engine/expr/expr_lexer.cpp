// Lexer of the expression dialect: names (with alias.field and alias->field), strings in '...',
// "..." and [...], numbers, {^...} date literals, dotted words (.T. .F. .NULL. .AND. ...) and
// operators.
#include "engine/expr/expr_lexer.h"

#include "engine/value/convert.h"
#include "platform/text.h"

#include <cctype>

namespace zorp::engine::expr {

namespace {

// Bytes from 0xC0 up start a name whatever isalpha says of them. The cast to unsigned char is
// required, as isalpha is undefined for the negative values a signed char can hold.
bool name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0xC0;
}
bool name_char(char c) {
    return name_start(c) || std::isdigit(static_cast<unsigned char>(c));
}

// A cursor over the source: each call of next() skips blanks, reads one token at i_ and leaves i_
// just past it. s_ is a view and c_ a reference, so the source and the Compiler must outlive the
// lexer; the tokens own their text.
class Lexer {
  public:
    Lexer(const Compiler& c) : c_(c), s_(c.source) {}

    Token next() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
        Token t;
        t.pos = i_;
        // A default Token is Tok::End, so at the end of the text further calls keep returning End
        // with pos equal to the source's length.
        if (i_ >= s_.size()) return t;
        const char ch = s_[i_];
        if (ch == '\'' || ch == '"' || ch == '[') return string(t, ch == '[' ? ']' : ch);
        if (ch == '{') return date(t);
        // Tested before dotted(), so that .5 is a number and only a dot without a digit after it
        // can open a word like .T.
        if (std::isdigit(static_cast<unsigned char>(ch)) ||
            (ch == '.' && i_ + 1 < s_.size() &&
             std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))
            return number(t);
        if (ch == '.') return dotted(t);
        if (name_start(ch)) {
            t.kind = Tok::Name;
            t.text = scan_name();
            // alias.field (a dot that does not start .AND. and the like) or alias->field
            size_t j = i_;
            while (j < s_.size() && s_[j] == ' ') ++j;
            // Blanks may stand before and after an arrow, but a dot must touch both names. In
            // "x.AND.y" dotted_keyword_at() sees AND between two dots, so x ends as a plain name.
            const bool arrow = s_.substr(j, 2) == "->";
            const bool dot = i_ + 1 < s_.size() && s_[i_] == '.' && name_start(s_[i_ + 1]) &&
                             !dotted_keyword_at(i_);
            if (arrow || dot) {
                i_ = arrow ? j + 2 : i_ + 1;
                while (arrow && i_ < s_.size() && s_[i_] == ' ') ++i_;
                if (i_ >= s_.size() || !name_start(s_[i_]))
                    c_.syntax_error(i_, "a field name must follow the alias");
                // The name read first turns out to be the alias; it moves over before scan_name()
                // supplies the field's name.
                t.alias = std::move(t.text);
                t.text = scan_name();
            }
            return t;
        }
        ++i_;
        switch (ch) {
            case '(':
                t.kind = Tok::LParen;
                return t;
            case ')':
                t.kind = Tok::RParen;
                return t;
            case ',':
                t.kind = Tok::Comma;
                return t;
            default:
                break;
        }
        t.kind = Tok::Op;
        t.text.assign(1, ch);
        const char nx = i_ < s_.size() ? s_[i_] : '\0';
        // The longer operator wins: "<=" is one token, while "<-" gives "<" and leaves "-" for the
        // next call.
        if ((ch == '=' && nx == '=') || (ch == '<' && (nx == '=' || nx == '>')) ||
            (ch == '>' && nx == '=') || (ch == '!' && nx == '=') || (ch == '*' && nx == '*')) {
            t.text.push_back(nx);
            ++i_;
        }
        // Both spellings of the power operator leave here as "^", so later code has one to handle.
        if (t.text == "**") t.text = "^";
        static constexpr std::string_view kOps[] = {
            "+", "-",  "*",  "/",  "%",  "^", "=", "==", "<",
            ">", "<=", ">=", "<>", "!=", "#", "$", "!"};
        for (const auto op : kOps)
            if (t.text == op) return t;
        c_.syntax_error(t.pos, "unexpected character '" + t.text + "'");
    }

  private:
    std::string scan_name() {
        size_t j = i_;
        while (j < s_.size() && name_char(s_[j])) ++j;
        std::string name(s_.substr(i_, j - i_));
        i_ = j;
        return name;
    }
    // Looks ahead without moving i_. Case is ignored, and without a second dot it is no keyword.
    bool dotted_keyword_at(size_t dot) const {
        const size_t end = s_.find('.', dot + 1);
        if (end == std::string_view::npos) return false;
        const std::string w = text::upper(s_.substr(dot + 1, end - dot - 1));
        return w == "AND" || w == "OR" || w == "NOT" || w == "T" || w == "F" || w == "Y" ||
               w == "N" || w == "NULL";
    }
    Token string(Token& t, char close) {
        // The first closing character ends the string and there is no escape, so "it's" in double
        // quotes holds a plain apostrophe.
        const size_t end = s_.find(close, i_ + 1);
        if (end == std::string_view::npos) c_.syntax_error(t.pos, "unterminated string");
        t.kind = Tok::String;
        t.text.assign(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
        return t;
    }
    Token date(Token& t) {
        const size_t end = s_.find('}', i_);
        if (end == std::string_view::npos) c_.syntax_error(t.pos, "unterminated date");
        std::string_view body = text::trim(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
        t.kind = Tok::Date;
        // An empty date is a Date token with empty text; the forms with a colon below differ only
        // in flag, which makes them an empty date-time.
        if (body.empty() || body == "/" || body == "//" || body == "--" || body == "..") return t;
        if (body == "/:" || body == ":") {
            t.flag = true;
            return t;
        }
        if (body[0] != '^') c_.syntax_error(t.pos, "date literal must be {^yyyy-mm-dd}");
        body.remove_prefix(1);
        t.text.assign(body);
        // A colon anywhere makes it a date-time. The literal is parsed here only to check it; the
        // token keeps the text without the caret.
        t.flag = body.find(':') != std::string_view::npos;
        const bool ok =
            t.flag ? parse_iso_datetime(body).has_value() : parse_iso_date(body).has_value();
        if (!ok) c_.syntax_error(t.pos, "invalid date literal");
        return t;
    }
    Token number(Token& t) {
        size_t j = i_;
        while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
        // "1.5", "1." are numbers; in "1.AND." the dot starts a keyword.
        if (j < s_.size() && s_[j] == '.' &&
            !(j + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j + 1])))) {
            ++j;
            while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
        }
        // The exponent is taken only if a digit follows: "2e3" is one number, but "2e+" gives the
        // number 2, the name e and the operator +.
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            size_t k = j + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
            if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
                while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
                j = k;
            }
        }
        t.kind = Tok::Number;
        t.text.assign(s_.substr(i_, j - i_));
        i_ = j;
        return t;
    }
    // .T. .F. .Y. .N. .NULL. .AND. .OR. .NOT.
    Token dotted(Token& t) {
        const size_t end = s_.find('.', i_ + 1);
        if (end == std::string_view::npos) c_.syntax_error(t.pos, "unexpected '.'");
        const std::string word = text::upper(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
        if (word == "T" || word == "Y" || word == "F" || word == "N") {
            t.kind = Tok::Logical;
            t.flag = word == "T" || word == "Y";
        } else if (word == "NULL") {
            t.kind = Tok::Null;
        } else if (word == "AND" || word == "OR" || word == "NOT") {
            // These become names in upper case, of the same kind as a word written without dots,
            // which keeps its case as typed.
            t.kind = Tok::Name;
            t.text = word;
        } else {
            c_.syntax_error(t.pos, "unknown ." + word + ".");
        }
        return t;
    }

    const Compiler& c_;
    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::vector<Token> tokenize(const Compiler& c) {
    Lexer lexer(c);
    std::vector<Token> tokens;
    // The End token is pushed before the loop tests it, so the result is never empty and a reader
    // can stop at End.
    do {
        tokens.push_back(lexer.next());
    } while (tokens.back().kind != Tok::End);
    return tokens;
}

}  // namespace zorp::engine::expr
