// Local date-time fields, their text forms and parsing (see datetime.h).
#include "platform/datetime.h"

#include "platform/text.h"

#include <cctype>
#include <cstdio>

namespace zorp {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Pads to two digits but does not cut a longer number.
std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string four(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", v);
    return buf;
}

// A reading position over a text it does not own. peek gives '\0' at the end, so callers can
// compare the next character without testing the length first.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    void skip_blanks() {
        while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Reads 1..max digits; returns the count read (0 when none) and the value.
    int digits(int max, int& value) {
        int n = 0;
        value = 0;
        // The cast matters: isdigit is undefined for negative values, which accented bytes are
        // where char is signed.
        while (n < max && !done() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            value = value * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        return n;
    }
};

bool is_date_sep(char c) {
    return c == '/' || c == '-' || c == '.';
}

// Reads day, month and year in that order. The two separators need not be alike, and out is
// written only on success, though the cursor may have moved on failure.
bool parse_date_at(Cursor& c, CivilDate& out) {
    int d, m, y;
    if (c.digits(2, d) == 0) return false;
    if (!is_date_sep(c.peek())) return false;
    ++c.i;
    if (c.digits(2, m) == 0) return false;
    if (!is_date_sep(c.peek())) return false;
    ++c.i;
    const int ny = c.digits(4, y);
    if (ny == 2)
        y = expand_two_digit_year(y);
    else if (ny != 4)
        return false;
    // digits stops after four, so a fifth digit, as in "01/02/20245", has to be refused here.
    if (std::isdigit(static_cast<unsigned char>(c.peek()))) return false;
    if (!valid_civil(y, m, d)) return false;
    out = CivilDate{y, m, d};
    return true;
}

// Blank, or only blanks and date separators (the display form of an empty date).
bool blank_date_text(std::string_view s) {
    // An empty string passes too, and ':' is let through so that an empty date-time such as "  /
    // /     :  :  " counts as blank.
    for (char ch : s)
        if (ch != ' ' && ch != '\t' && !is_date_sep(ch) && ch != ':') return false;
    return true;
}

bool upper_is(char c, char u) {
    return text::upper(c) == u;
}

}  // namespace

bool valid(const CivilDate& d) {
    return valid_civil(d.year, d.month, d.day);
}

bool valid(const LocalDateTime& t) {
    return valid(t.date) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
           t.second >= 0 && t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000;
}

// The local fields are counted as if every day had 24 hours; no time zone or daylight saving
// enters, and from_epoch_ms undoes it exactly.
std::int64_t to_epoch_ms(const LocalDateTime& t) {
    const std::int64_t days = days_from_civil(t.date.year, t.date.month, t.date.day);
    return days * kMsPerDay + ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
}

LocalDateTime from_epoch_ms(std::int64_t ms) {
    std::int64_t days = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 ms, days 0
    // and rest -1 become day -1 and 86399999, which is 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    LocalDateTime t;
    t.date = civil_from_days(days);
    t.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    t.second = static_cast<int>(rest % 60);
    rest /= 60;
    t.minute = static_cast<int>(rest % 60);
    t.hour = static_cast<int>(rest / 60);
    return t;
}

// Going through milliseconds carries past midnight, month ends and leap days, in both directions.
LocalDateTime add_ms(const LocalDateTime& t, std::int64_t ms) {
    return from_epoch_ms(to_epoch_ms(t) + ms);
}

std::int32_t to_jdn(const CivilDate& d) {
    // Year 0 is the empty date and has day number 0; from_jdn turns 0 back into it.
    if (d.year == 0) return 0;
    return jdn_from_civil(d.year, d.month, d.day);
}

CivilDate from_jdn(std::int32_t jdn) {
    if (jdn == 0) return CivilDate{};
    return civil_from_jdn(jdn);
}

int expand_two_digit_year(int year) {
    // The window runs from 1990 to 2089: 90 gives 1990 and 89 gives 2089. Other numbers come back
    // unchanged.
    if (year >= 90 && year <= 99) return 1900 + year;
    if (year >= 0 && year <= 89) return 2000 + year;
    return year;
}

std::string date_text(const CivilDate& d) {
    if (d.year == 0) return {};
    return two(d.day) + "/" + two(d.month) + "/" + four(d.year);
}

std::string time_text(const LocalDateTime& t) {
    return two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

std::string datetime_text(const LocalDateTime& t) {
    if (t.empty()) return {};
    return date_text(t.date) + " " + time_text(t);
}

std::string compact_date_text(const CivilDate& d) {
    // Eight blanks keep the empty date as wide as a yyyymmdd text.
    if (d.year == 0) return std::string(8, ' ');
    return four(d.year) + two(d.month) + two(d.day);
}

std::optional<CivilDate> parse_date(std::string_view s) {
    // Blank text is a valid empty date; nullopt is kept for text that is not a date.
    if (blank_date_text(s)) return CivilDate{};
    Cursor c{s};
    c.skip_blanks();
    CivilDate d;
    if (!parse_date_at(c, d)) return std::nullopt;
    c.skip_blanks();
    if (!c.done()) return std::nullopt;
    return d;
}

std::optional<LocalDateTime> parse_datetime(std::string_view s) {
    if (blank_date_text(s)) return LocalDateTime{};
    Cursor c{s};
    c.skip_blanks();
    LocalDateTime t;
    if (!parse_date_at(c, t.date)) return std::nullopt;
    const std::size_t before = c.i;
    c.skip_blanks();
    // A date with no time after it reads as midnight.
    if (c.done()) return t;
    if (c.i == before) return std::nullopt;  // the time needs a blank before it
    int h, m, sec = 0, ms = 0;
    if (c.digits(2, h) == 0 || c.peek() != ':') return std::nullopt;
    ++c.i;
    if (c.digits(2, m) != 2) return std::nullopt;
    if (c.peek() == ':') {
        ++c.i;
        if (c.digits(2, sec) != 2) return std::nullopt;
        if (c.peek() == '.') {
            ++c.i;
            const int n = c.digits(3, ms);
            if (n == 0) return std::nullopt;
            // Scales the fraction to thousandths by the digits read: ".5" gives 500 and ".05"
            // gives 50.
            for (int k = n; k < 3; ++k) ms *= 10;
        }
    }
    c.skip_blanks();
    if (!c.done()) {
        // Exactly two characters must be left, so the index of the 'M' is within the text and a
        // blank after "PM" is refused.
        if (c.s.size() - c.i != 2 || !upper_is(c.s[c.i + 1], 'M')) return std::nullopt;
        const bool pm = upper_is(c.s[c.i], 'P');
        if (!pm && !upper_is(c.s[c.i], 'A')) return std::nullopt;
        if (h < 1 || h > 12) return std::nullopt;
        // 12 counts as 0 before the afternoon is added: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
        h = (h % 12) + (pm ? 12 : 0);
        c.i += 2;
    }
    t.hour = h;
    t.minute = m;
    t.second = sec;
    t.millisecond = ms;
    // The digits were read without limits on their values, so "25:00" or "10:75" is turned down
    // only here.
    if (!valid(t)) return std::nullopt;
    return t;
}

}  // namespace zorp
