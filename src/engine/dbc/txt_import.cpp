/*
 * Converts between table rows and text lines of fixed-width fields without separators. txt_width
 * sets the layout for both directions; parse_txt_line cuts a line by it and read_field turns each
 * slice into a typed value, while format_txt_line writes values back. for_each_txt_line splits a
 * file into lines and hands the parsed rows to a callback, read_txt collects them, and append_txt
 * adds them to a table. Bad input is thrown as an Error with file and line number.
 */
#include "engine/dbc/txt_import.h"

#include "engine/value/convert.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

#include <cmath>

namespace zorp::engine::dbc {

namespace {

[[noreturn]] void bad(const std::string& file, int line_no, const std::string& what) {
    throw Error(err::kGeneric, "file " + file + ", line " + std::to_string(line_no) + ": " + what);
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number as written in a fixed-width field: blanks, an optional sign, digits with at most
// one point. Blank is 0.
bool read_number(std::string_view s, double& out) {
    s = text::trim(s);
    if (s.empty()) {
        out = 0;
        return true;
    }
    // Accepts "-12.50", ".5" and "7."; refuses "1.2.3", "1e5" and "1 2". The digit flag refuses a
    // lone sign or point, which the loop alone would let through.
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digit = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digit = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    out = val(s);
    return true;
}

Value read_field(const table::Field& f, std::string_view s, const std::string& file, int line_no) {
    // Throws through bad and so never returns, which is why the code after a fail call can rely on
    // the value being good.
    auto fail = [&](const char* kind) {
        bad(file, line_no,
            "field " + text::lower(f.name) + ": \"" + std::string(s) + "\" is not " + kind);
    };
    switch (f.type) {
        case 'C':
            return Value::character(std::string(s));
        case 'Y': {
            // Exactly, from the digits: a double would lose the last of them.
            std::string_view digits = text::trim(s);
            if (digits.empty()) return Value::currency_units(0);
            std::optional<std::int64_t> units = parse_currency(digits);
            if (!units) fail("a currency amount");
            return Value::currency_units(*units);
        }
        case 'N':
        case 'F':
        case 'B': {
            double n = 0;
            if (!read_number(s, n)) fail("a number");
            if (f.type == 'B') return Value::dbl(n);
            return f.type == 'N' ? Value::numeric(n, f.width, f.decimals)
                                 : Value::floating(n, f.width, f.decimals);
        }
        case 'I': {
            double n = 0;
            // Refuses fractions such as 2.5. The range test must come before the cast, because
            // converting a double outside the int32 range is undefined.
            if (!read_number(s, n) || n != std::floor(n) || n < -2147483648.0 || n > 2147483647.0)
                fail("an integer");
            return Value::integer(static_cast<std::int32_t>(n));
        }
        case 'D': {
            if (text::trim(s).empty() || s == "00000000") return Value::date(Date{});
            // The slice is 8 characters wide, as parse_txt_line has checked the line length, so
            // with digits only the three substr calls stay in range: "20240315" gives 2024, 3 and
            // 15.
            if (!all_digits(s)) fail("a date (yyyymmdd)");
            Date d = make_date(std::stoi(std::string(s.substr(0, 4))),
                               std::stoi(std::string(s.substr(4, 2))),
                               std::stoi(std::string(s.substr(6, 2))));
            if (d.empty()) fail("a date (yyyymmdd)");
            return Value::date(d);
        }
        case 'T': {
            if (text::trim(s).empty()) return Value::datetime(DateTime{});
            if (!all_digits(s)) fail("a date-time (yyyymmddhhmmss)");
            auto num = [&](std::size_t at, std::size_t n) {
                return std::stoi(std::string(s.substr(at, n)));
            };
            // "20240315103000" gives 10, 30 and 0 here, after the date in positions 0 to 7. The
            // hour, minute and second limits are tested explicitly below, beside the empty result.
            int h = num(8, 2), mi = num(10, 2), se = num(12, 2);
            DateTime t = make_datetime(num(0, 4), num(4, 2), num(6, 2), h, mi, se);
            if (t.empty() || h > 23 || mi > 59 || se > 59) fail("a date-time (yyyymmddhhmmss)");
            return Value::datetime(t);
        }
        case 'L': {
            char c = s.empty() ? ' ' : s[0];
            if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return Value::logical(true);
            // A blank or '?' reads as false, not as null.
            if (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == ' ' || c == '?')
                return Value::logical(false);
            fail("a logical value");
            return Value();
        }
        default:
            // Memo types have width 0 in txt_width, so they take nothing from the line and yield
            // an empty memo that keeps the values aligned with the fields.
            return Value::memo({});
    }
}

}  // namespace

// Reading and writing both depend on these widths, so changing one changes which files can be
// read.
int txt_width(const table::Field& f) {
    switch (f.type) {
        case 'D':
            return 8;
        case 'L':
            return 1;
        case 'I':
            // Room for the longest 32-bit value, "-2147483648", which has 11 characters.
            return 11;
        case 'B':
        case 'Y':
            return 20;
        case 'T':
            return 14;
        case 'M':
        case 'G':
        case 'W':
            return 0;
        default:
            return f.width;
    }
}

int txt_line_width(const std::vector<table::Field>& fields) {
    // A character field of width 10, a date and a logical make 10 + 8 + 1 = 19.
    int w = 0;
    for (const table::Field& f : fields) w += txt_width(f);
    return w;
}

std::vector<Value> parse_txt_line(const std::vector<table::Field>& fields, std::string_view line,
                                  const std::string& file, int line_no) {
    const int width = txt_line_width(fields);
    // An exact match is required, since without separators a line that is too short or too long
    // would shift fields. It also guarantees that every substr below lies inside the line.
    if (static_cast<int>(line.size()) != width)
        bad(file, line_no,
            "the line has " + std::to_string(line.size()) + " characters where the layout takes " +
                std::to_string(width));
    std::vector<Value> out;
    out.reserve(fields.size());
    std::size_t at = 0;
    for (const table::Field& f : fields) {
        auto w = static_cast<std::size_t>(txt_width(f));
        out.push_back(read_field(f, line.substr(at, w), file, line_no));
        at += w;
    }
    return out;
}

// Rows reach the callback as they are parsed, so when a later line is bad the earlier rows have
// already been handed over. The callback may move from values.
void for_each_txt_line(const std::vector<table::Field>& fields, const std::string& path,
                       const std::function<void(std::vector<Value>& values, int line_no)>& row) {
    std::string bytes = files::read(path);
    std::size_t at = 0;
    int line_no = 0;
    while (at < bytes.size()) {
        std::size_t nl = bytes.find('\n', at);
        std::string_view line(bytes.data() + at,
                              (nl == std::string::npos ? bytes.size() : nl) - at);
        // A last line without a newline is still processed; at then equals the size and the loop
        // ends.
        at = nl == std::string::npos ? bytes.size() : nl + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A lone 0x1A after the last newline is the DOS end-of-file mark, not a row.
        if (nl == std::string::npos && line == "\x1a") break;
        // Empty lines are skipped after being counted, so reported line numbers match the file.
        if (line.empty()) continue;
        std::vector<Value> values = parse_txt_line(fields, line, path, line_no);
        row(values, line_no);
    }
}

std::vector<std::vector<Value>> read_txt(const std::vector<table::Field>& fields,
                                         const std::string& path) {
    std::vector<std::vector<Value>> out;
    for_each_txt_line(fields, path,
                      [&](std::vector<Value>& values, int) { out.push_back(std::move(values)); });
    return out;
}

// Expects one value per field, in field order, and adds no line end. Nulls are written as zero or
// blanks, so reading the line back gives zero, empty or false instead of null. Memo fields add
// nothing.
std::string format_txt_line(const std::vector<table::Field>& fields,
                            const std::vector<Value>& values) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const table::Field& f = fields[i];
        const Value& v = values[i];
        const int w = txt_width(f);
        switch (f.type) {
            case 'C':
                line += text::pad_right(v.is_null() ? "" : v.text(), w);
                break;
            case 'N':
            case 'F':
                line += str(v.is_null() ? 0 : v.as_number(), w, f.decimals);
                break;
            case 'B':
                line += str(v.is_null() ? 0 : v.as_number(), w, f.decimals);
                break;
            case 'Y':
                // Currency is written with four decimals whatever the field says.
                line += str(v.is_null() ? 0 : v.as_number(), w, 4);
                break;
            case 'I':
                line += str(v.is_null() ? 0 : v.as_integer(), w, 0);
                break;
            case 'D':
                line += v.is_null() ? std::string(8, ' ') : dtos(v.as_date());
                break;
            case 'T':
                line += v.is_null() ? std::string(14, ' ') : ttoc_compact(v.as_datetime());
                break;
            case 'L':
                line += v.is_null() ? " " : (v.as_logical() ? "T" : "F");
                break;
            default:
                break;
        }
    }
    return line;
}

std::uint32_t append_txt(table::Table& t, const std::string& path) {
    // The whole file is parsed before the first append, so a bad line throws while the table is
    // still untouched.
    std::vector<std::vector<Value>> rows = read_txt(t.fields(), path);
    for (const std::vector<Value>& row : rows) {
        std::string image = t.blank_record();
        for (std::size_t f = 0; f < row.size(); ++f) {
            // The text carries no memo content, so these fields keep what the blank record holds.
            if (t.fields()[f].is_memo()) continue;
            t.put(image.data(), static_cast<int>(f), row[f]);
        }
        t.append_record(image.data());
    }
    return static_cast<std::uint32_t>(rows.size());
}

}  // namespace zorp::engine::dbc
