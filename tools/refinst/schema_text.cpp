/*
 * Turns short schema texts into structures the rest of the tool can work with. Column and tag
 * texts take the same route: split_top cuts the text into entries, words cuts an entry at spaces,
 * and the parser reads the words by position. An entry that does not fit ends in refuse, which
 * throws, so a caller gets a whole list or none. key_columns stands apart and scans a key
 * expression character by character.
 */
#include "tools/refinst/schema_text.h"

#include "platform/error.h"
#include "platform/text.h"

#include <cctype>

namespace zorp::refinst {

namespace {

// Splits at `sep` outside parentheses; pieces trimmed, empty ones dropped.
std::vector<std::string> split_top(std::string_view s, char sep) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    auto flush = [&] {
        std::string t(text::trim(cur));
        if (!t.empty()) out.push_back(t);
        cur.clear();
    };
    for (char c : s) {
        // The depth count protects the comma inside a type: "a N(12,2), b C(3)" gives "a N(12,2)"
        // and "b C(3)", not three pieces.
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == sep && depth == 0) {
            flush();
            continue;
        }
        cur += c;
    }
    // The last entry has no separator after it, so it is still in cur here.
    flush();
    return out;
}

// Parentheses do not protect a space here, so a type, default or key must be written without one:
// "N(12, 2)" would become two words.
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ' ') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

[[noreturn]] void refuse(std::string_view table, std::string_view entry, std::string_view why) {
    throw Error(err::kInvalidExpression, "table " + std::string(table) + ": " + std::string(why) +
                                             " in \"" + std::string(entry) + "\"");
}

}  // namespace

std::vector<engine::dbc::ColumnSpec> parse_columns(std::string_view table, std::string_view text) {
    std::vector<engine::dbc::ColumnSpec> out;
    for (const std::string& item : split_top(text, ',')) {
        const std::vector<std::string> w = words(item);
        if (w.size() < 2) refuse(table, item, "a column needs a name and a type");
        engine::dbc::ColumnSpec c;
        c.name = w[0];
        engine::dbc::parse_type_text(c, w[1]);
        for (std::size_t i = 2; i < w.size(); ++i) {
            if (text::iequal(w[i], "NULL")) {
                c.nullable = true;
            } else if (text::iequal(w[i], "DEFAULT") && i + 1 < w.size()) {
                // The default is the single word after DEFAULT, and ++i keeps it from being read
                // as an option. A DEFAULT that ends the entry falls through to the refusal.
                c.default_expr = w[++i];
            } else {
                refuse(table, item, "unknown word " + w[i]);
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<TagSpec> parse_tags(std::string_view table, std::string_view text) {
    std::vector<TagSpec> out;
    for (const std::string& item : split_top(text, ';')) {
        std::vector<std::string> w = words(item);
        TagSpec t;
        // Three words mean a leading kind letter: "P cod sec+cod" becomes Primary and is cut to
        // name and key. Two words leave the kind Regular.
        if (w.size() == 3) {
            if (w[0] == "P")
                t.kind = TagKind::Primary;
            else if (w[0] == "D")
                t.kind = TagKind::Descending;
            else if (w[0] == "C")
                t.kind = TagKind::Candidate;
            else
                refuse(table, item, "unknown tag kind " + w[0]);
            w.erase(w.begin());
        }
        if (w.size() != 2) refuse(table, item, "a tag is [P|D|C] name key");
        t.name = w[0];
        t.key = w[1];
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> key_columns(std::string_view key) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < key.size()) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (std::isalpha(c) || c == '_') {
            std::size_t j = i;
            while (j < key.size() &&
                   (std::isalnum(static_cast<unsigned char>(key[j])) || key[j] == '_'))
                ++j;
            // "UPPER(nombre)+sec" gives nombre and sec, since UPPER is followed by a parenthesis.
            // A column mentioned twice is listed twice.
            if (j >= key.size() || key[j] != '(') out.push_back(text::lower(key.substr(i, j - i)));
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace zorp::refinst
