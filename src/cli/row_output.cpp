/*
 * Turns engine values into UTF-8 text for the two listing forms. RowPrinter prepares the field
 * names once, then builds each row by passing its values through json_value or text_value. Both of
 * these share the date and number helpers, but differ in how they show nulls, empty dates,
 * logicals and Numeric or Float values. Nothing here writes to a stream: callers receive strings
 * and print them.
 */
#include "cli/row_output.h"

#include "engine/value/convert.h"
#include "platform/code_page.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zorp::cli {
namespace {

using engine::Type;

// Without a format or precision, to_chars gives the shortest digits that read back as the same
// double: 0.1 gives "0.1", not a long expansion. The longest such text has 24 characters, so 32
// bytes suffice. No terminating zero is written, hence the end taken from r.ptr.
std::string shortest(double d) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string ltrim(std::string_view s) {
    return std::string(text::ltrim(s));
}

}  // namespace

std::string json_string(std::string_view cp1252_bytes) {
    return json_utf8(text::utf8(cp1252_bytes));
}

std::string json_utf8(std::string_view u) {
    std::string out = "\"";
    // The bytes are read as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, do
    // not turn negative and pass the `c < 0x20` test. They are copied unchanged.
    for (unsigned char c : u) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Only a zero-length text gives null; a text of blanks is still quoted.
std::string json_or_null(std::string_view s) {
    return s.empty() ? "null" : json_string(s);
}

std::string iso_date(engine::Date d) {
    const CivilDate c = engine::civil(d);
    char buf[16];
    // A four-digit year makes this exactly 10 characters, as in 2024-03-05. text_value counts on
    // that length to find the "T" of a date-time.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

std::string iso_datetime(engine::DateTime t) {
    int h, m, s, ms;
    engine::time_of_day(t, h, m, s, ms);
    char buf[24];
    // Milliseconds when there are any: a date-time keeps them.
    if (ms != 0)
        std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d.%03d", h, m, s, ms);
    else
        std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", h, m, s);
    return iso_date(engine::Date{t.jdn}) + buf;
}

std::string json_value(const engine::Value& v) {
    if (v.is_null()) return "null";
    switch (v.type()) {
        case Type::Character:
            // The blanks at the end of a Character value are dropped; a Memo, below, keeps its
            // own. The conversion uses the value's own code page, unlike json_string, which takes
            // none.
            return json_utf8(text::utf8_of(text::rtrim(v.text()), v.code_page()));
        case Type::Memo:
            return json_utf8(text::utf8_of(v.text(), v.code_page()));
        case Type::Integer:
            return std::to_string(v.as_integer());
        case Type::Currency:
            return engine::currency_text(v.currency_units());
        case Type::Numeric:
        case Type::Float:
        case Type::Double:
            // JSON has no NaN or infinity (a double field's bytes may hold them).
            return std::isfinite(v.as_number()) ? shortest(v.as_number()) : "null";
        case Type::Date:
            // An empty date is a value, not a null: "" tells them apart.
            return v.as_date().empty() ? "\"\"" : "\"" + iso_date(v.as_date()) + "\"";
        case Type::DateTime:
            return v.as_datetime().empty() ? "\"\"" : "\"" + iso_datetime(v.as_datetime()) + "\"";
        case Type::Logical:
            return v.as_logical() ? "true" : "false";
        default:
            return "null";
    }
}

std::string text_value(const engine::Value& v) {
    if (v.is_null()) return ".NULL.";
    switch (v.type()) {
        case Type::Character:
            return text::utf8_of(text::rtrim(v.text()), v.code_page());
        case Type::Memo: {
            // One row a line: line breaks and tabs inside a memo become blanks.
            std::string t = text::utf8_of(v.text(), v.code_page());
            std::replace_if(
                t.begin(), t.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; },
                ' ');
            return t;
        }
        case Type::Integer:
            return std::to_string(v.as_integer());
        case Type::Currency:
            return engine::currency_text(v.currency_units());
        case Type::Numeric:
        case Type::Float:
            // Uses the field's own width and decimals, where JSON prints the shortest digits. A
            // width of 0 or less falls back to 20 and negative decimals to 0; ltrim then removes
            // the leading blanks.
            return ltrim(engine::str(v.as_number(), v.width() > 0 ? v.width() : 20,
                                     std::max(0, v.decimals())));
        case Type::Double:
            return shortest(v.as_number());
        case Type::Date:
            return v.as_date().empty() ? "" : iso_date(v.as_date());
        case Type::DateTime:
            // Position 10 is the "T" just after yyyy-mm-dd, so 2024-03-05T14:07:09 is listed as
            // 2024-03-05 14:07:09.
            return v.as_datetime().empty() ? "" : iso_datetime(v.as_datetime()).replace(10, 1, " ");
        case Type::Logical:
            return v.as_logical() ? ".T." : ".F.";
        default:
            return "";
    }
}

// The case is changed while the names are still code-page bytes, and the conversion to UTF-8 comes
// after.
RowPrinter::RowPrinter(std::vector<std::string> names, bool json) : json_(json) {
    for (const std::string& n : names)
        names_.push_back(json ? json_string(text::lower(n)) : text::utf8(text::upper(n)));
}

std::string RowPrinter::header() const {
    if (json_) return {};
    std::string line = "recno";
    for (const std::string& n : names_) line += "\t" + n;
    return line;
}

// In JSON, values pair with names by position and the shorter list ends the row; the text form
// prints every value. `extra` goes in as it is, so it must bring its own leading comma and be
// escaped already. A deleted record 12 starts with "12*" in text.
std::string RowPrinter::row(std::uint32_t recno, bool deleted,
                            const std::vector<engine::Value>& values,
                            std::string_view extra) const {
    std::string line;
    if (json_) {
        line = "{";
        for (std::size_t i = 0; i < values.size() && i < names_.size(); ++i)
            line += (i ? ", " : "") + names_[i] + ": " + json_value(values[i]);
        if (deleted) line += ", \"_deleted\": true";
        line += extra;
        line += "}";
    } else {
        line = std::to_string(recno) + (deleted ? "*" : "");
        for (const engine::Value& v : values) line += "\t" + text_value(v);
    }
    return line;
}

}  // namespace zorp::cli
