#include "engine/statements/literal.h"

#include <cstdlib>
#include <string>

namespace zorp::engine::statements {

namespace {

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The double nearest the decimal text, as strtod gives it. Up to 15 digits they form an exact
// integer and 10^decimals is exact, so one correctly rounded division rounds the text's value.
double number(std::string_view text, bool point, int decimals) {
    if (text.size() - (point ? 1 : 0) <= 15) {
        double whole = 0;
        for (char c : text)
            if (c != '.') whole = whole * 10 + (c - '0');
        double scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        return whole / scale;
    }
    return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace

std::optional<Value> plain_literal(std::string_view text, int text_code_page) {
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) {
        // One string: its closing delimiter is the last character and the only other one.
        if (text.find(text.front(), 1) != text.size() - 1) return std::nullopt;
        return Value::character(std::string(text.substr(1, text.size() - 2)))
            .in_code_page(text_code_page);
    }
    // Digits, or digits, a point and digits: width and decimals as written.
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos
            ? !digits(text)
            : !digits(text.substr(0, point)) || !digits(text.substr(point + 1)))
        return std::nullopt;
    const int decimals =
        point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
    return Value::numeric(number(text, point != std::string_view::npos, decimals),
                          static_cast<int>(text.size()), decimals);
}

}  // namespace zorp::engine::statements
