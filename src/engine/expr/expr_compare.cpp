// Comparison of values as the dialect makes it: texts blank-padded in byte order (the prefix
// test of SET EXACT OFF cuts the left text first), numbers by value, dates and date-times on
// one time line, .F. before .T.; and EMPTY().
#include "engine/expr/expr_node.h"
#include "platform/code_page.h"
#include "platform/text.h"

#include <cstring>

namespace zorp::engine::expr {

namespace {
constexpr std::int64_t kMsPerDay = 86'400'000;

// The right-hand text in the left one's code page, so that bytes compare like with like (as
// UTF-8 when the left page lacks some of its letters: then they cannot be equal anyway).
struct SamePage {
    std::string_view x, y;
    std::string x_buf, y_buf;
    SamePage(const Value& a, const Value& b) : x(a.text()), y(b.text()) {
        if (a.code_page() == b.code_page()) return;
        if (text::recode(y, b.code_page(), a.code_page(), y_buf)) {
            y = y_buf;
            return;
        }
        x_buf = text::utf8_of(x, a.code_page());
        y_buf = text::utf8_of(y, b.code_page());
        x = x_buf;
        y = y_buf;
    }
};
}  // namespace

int compare_values(const Value& a, const Value& b, bool prefix) {
    if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : a.is_null() ? -1 : 1;
    if (a.is_text() && b.is_text()) {
        const SamePage texts(a, b);
        std::string_view x = texts.x, y = texts.y;
        if (prefix && x.size() > y.size()) x = x.substr(0, y.size());
        return compare_padded(x, y);
    }
    if (a.is_number() && b.is_number()) {
        if (a.type() == Type::Currency && b.type() == Type::Currency)
            return a.currency_units() < b.currency_units()
                       ? -1
                       : a.currency_units() > b.currency_units();
        const double x = a.as_number(), y = b.as_number();
        return x < y ? -1 : x > y;
    }
    if ((a.type() == Type::Date || a.type() == Type::DateTime) &&
        (b.type() == Type::Date || b.type() == Type::DateTime)) {
        const auto key = [](const Value& v) {
            if (v.type() == Type::Date)
                return static_cast<std::int64_t>(v.as_date().jdn) * kMsPerDay;
            return static_cast<std::int64_t>(v.as_datetime().jdn) * kMsPerDay + v.as_datetime().ms;
        };
        const std::int64_t x = key(a), y = key(b);
        return x < y ? -1 : x > y;
    }
    if (a.type() == Type::Logical && b.type() == Type::Logical)
        return static_cast<int>(a.as_logical()) - static_cast<int>(b.as_logical());
    throw Error(err::kDataTypeMismatch, "Operator/operand type mismatch.");
}

bool equal_values(const Value& a, const Value& b, bool exact) {
    if (a.is_text() && b.is_text()) {
        const SamePage texts(a, b);
        if (exact) return compare_padded(texts.x, texts.y) == 0;
        return text::prefix_equal(texts.x, texts.y);
    }
    return compare_values(a, b, false) == 0;
}

bool empty_value(const Value& v) {
    if (v.is_null()) return false;
    switch (v.type()) {
        case Type::Character:
        case Type::Memo:
            return v.text().find_first_not_of(" \t\r\n") == std::string::npos;
        case Type::Date:
            return v.as_date().empty();
        case Type::DateTime:
            return v.as_datetime().empty();
        case Type::Logical:
            return !v.as_logical();
        case Type::Null:
            return false;
        default:
            return v.as_number() == 0;
    }
}

int compare_padded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
    for (const char ch : rest) {
        const auto u = static_cast<unsigned char>(ch);
        if (u != ' ') return (u < ' ') == (a.size() > n) ? -1 : 1;
    }
    return 0;
}

}  // namespace zorp::engine::expr
