/*
 * Converts column types between their written form and the fields of a ColumnSpec. parse_type_text
 * splits the text into a type word and up to two numbers, type_letter reduces the word to one
 * letter, and complete_type checks the numbers and sets width and decimals. type_text goes the
 * other way. Text or numbers that cannot be accepted end in an Error that names the column, so
 * c.name should be set before parsing.
 */
#include "engine/dbc/column.h"

#include "platform/error.h"
#include "platform/text.h"

#include <string>

namespace zorp::engine::dbc {

namespace {

// Being [[noreturn]], it lets the callers go on without a return or an else after a failed check.
[[noreturn]] void invalid(const ColumnSpec& c, const std::string& what) {
    throw Error(err::kInvalidExpression, "column " + c.name + ": " + what);
}

}  // namespace

// Accepts a single type letter or a full word, in either case: "n" and "Numeric" both give 'N'. A
// word it does not know gives 0, which the caller must test.
char type_letter(std::string_view word) {
    std::string u = text::upper(word);
    if (u.size() == 1 && std::string_view("CNFDTLMIBY").find(u[0]) != std::string_view::npos)
        return u[0];
    struct Name {
        const char* word;
        char letter;
    };
    static constexpr Name names[] = {
        {"CHAR", 'C'},    {"CHARACTER", 'C'}, {"NUMERIC", 'N'}, {"FLOAT", 'F'},
        {"DATE", 'D'},    {"DATETIME", 'T'},  {"LOGICAL", 'L'}, {"MEMO", 'M'},
        {"INTEGER", 'I'}, {"INT", 'I'},       {"DOUBLE", 'B'},  {"CURRENCY", 'Y'},
    };
    for (const Name& n : names)
        if (u == n.word) return n.letter;
    return 0;
}

// `args` tells how many of a1 and a2 were really written, so a missing argument can be told from a
// written 0. c.type must be set already.
void complete_type(ColumnSpec& c, int args, int a1, int a2) {
    switch (c.type) {
        case 'C':
            if (args < 1) invalid(c, "type C needs a width, as C(10)");
            if (a1 < 1 || a1 > 254)
                invalid(c, "width of C must be 1 to 254, not " + std::to_string(a1));
            c.width = a1;
            c.decimals = 0;
            return;
        case 'N':
        case 'F':
            if (args < 1) invalid(c, std::string("type ") + c.type + " needs a width, as N(10,2)");
            if (a1 < 1 || a1 > 20)
                invalid(c, std::string("width of ") + c.type + " must be 1 to 20, not " +
                               std::to_string(a1));
            c.width = a1;
            c.decimals = args >= 2 ? a2 : 0;
            // Decimals must stay below the width: N(3,2) is accepted, N(2,2) is refused.
            if (c.decimals < 0 || (c.decimals > 0 && c.decimals >= c.width))
                invalid(c, "decimals " + std::to_string(c.decimals) + " do not fit width " +
                               std::to_string(c.width));
            return;
        case 'B':
            // The one argument of B is its decimals (display only); two give width, decimals.
            c.width = 8;
            // B(2) gives 2 decimals and B(8,2) also gives 2, its first number being ignored.
            // Decimals outside 0 to 18 become 0 instead of an error.
            c.decimals = args == 1 ? a1 : args >= 2 ? a2 : 0;
            if (c.decimals < 0 || c.decimals > 18) c.decimals = 0;
            return;
        default:
            break;
    }
    // Fixed widths: a width written in parentheses (the dictionary writes L(1), M(4), I(4),
    // Y(8)) is accepted and ignored.
    switch (c.type) {
        case 'D':
            c.width = 8;
            break;
        case 'T':
            c.width = 8;
            break;
        case 'L':
            c.width = 1;
            break;
        case 'M':
            c.width = 4;
            break;
        case 'I':
            c.width = 4;
            break;
        case 'Y':
            c.width = 8;
            c.decimals = 4;
            // Returns here because the line after the switch would reset the four decimals to 0.
            return;
        default:
            invalid(c, std::string("unknown type ") + c.type);
    }
    c.decimals = 0;
}

// Blanks are allowed around the word, the parentheses and the numbers. For "N(10, 2)" the word is
// "N", the loop stores 10 and 2, and complete_type receives args = 2.
void parse_type_text(ColumnSpec& c, std::string_view text) {
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    skip_blanks();
    std::size_t start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    char letter = type_letter(text.substr(start, i - start));
    if (letter == 0) invalid(c, "unknown type \"" + std::string(text) + "\"");
    c.type = letter;
    int args = 0, a[2] = {0, 0};
    skip_blanks();
    if (i < text.size() && text[i] == '(') {
        ++i;
        while (true) {
            skip_blanks();
            std::size_t ds = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            // Refuses a missing number, as in "C()" or "N(10,)", and a third one, which would not
            // fit in `a`. At most 9 digits keeps the value within int, so stoi cannot overflow.
            if (ds == i || i - ds > 9 || args == 2)
                invalid(c, "bad type \"" + std::string(text) + "\"");
            a[args++] = std::stoi(std::string(text.substr(ds, i - ds)));
            skip_blanks();
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == ')') {
                ++i;
                break;
            }
            invalid(c, "bad type \"" + std::string(text) + "\"");
        }
    }
    skip_blanks();
    // Anything left after the type, such as a second word, makes the whole text invalid.
    if (i != text.size()) invalid(c, "bad type \"" + std::string(text) + "\"");
    complete_type(c, args, a[0], a[1]);
}

// The result reads back through parse_type_text to the same type, width and decimals. N and F
// always show their decimals, so "N(10)" comes back as "N(10,0)"; B shows only decimals, matching
// its one-argument form.
std::string type_text(const ColumnSpec& c) {
    std::string t(1, c.type);
    switch (c.type) {
        case 'C':
            return t + "(" + std::to_string(c.width) + ")";
        case 'N':
        case 'F':
            return t + "(" + std::to_string(c.width) + "," + std::to_string(c.decimals) + ")";
        case 'B':
            return t + "(" + std::to_string(c.decimals) + ")";
        default:
            return t;
    }
}

}  // namespace zorp::engine::dbc
