/*
 * Converts numbers, dates, times and currency amounts to text and back. Numbers go out through
 * put_str, which tries an integer path, then a binary decimal path, and falls back on the exact
 * digits of fixed_text; append_str and str wrap it and fill the field with asterisks when nothing
 * fits. Day/month/year texts are read by the platform's parser, year-first texts by the small
 * Scanner here. The parse functions answer nullopt for text they cannot read, while ctod, ctot,
 * make_date and make_datetime fold failure into an empty value. The functions keep no state
 * between calls.
 */
#include "engine/value/convert.h"

#include "platform/datetime.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorp::engine {

namespace {
constexpr std::int32_t kMsPerDay = 86'400'000;

// Writes exactly two digits, the last two of n, with a leading zero when needed: 7 gives "07". n
// must not be negative, or the characters would fall below '0'.
void append_2(std::string& out, int n) {
    out.push_back(static_cast<char>('0' + n / 10 % 10));
    out.push_back(static_cast<char>('0' + n % 10));
}
void append_4(std::string& out, int n) {
    append_2(out, n / 100);
    append_2(out, n % 100);
}

// The digits of round(ax * 10^decimals), half away from zero, taken from the number's 15
// significant decimal digits (what a binary64 reliably holds), so that 2.675 rounds to 2.68
// as the written number says rather than down as its binary neighbour would.
std::string scaled_digits(double ax, int decimals) {
    // Zero has no leading significant digit for the exponent arithmetic below to work from.
    if (ax == 0) return "0";
    char buf[40];
    // Fixed layout: one digit, a point, 14 digits, then 'e' at index 16, so the signed exponent
    // starts at index 17.
    std::snprintf(buf, sizeof buf, "%.14e", ax);
    std::string mant;
    mant.push_back(buf[0]);
    mant.append(buf + 2, 14);
    const int exp = std::atoi(buf + 17);
    // For 2.675 with 2 decimals the exponent is 0 and kept is 3: "267" stays, the next digit 5
    // rounds it up, and the result is "268".
    const int kept = exp + 1 + decimals;  // mantissa digits that survive
    // With kept at 0 the first digit is the rounding digit: 0.5 to no decimals gives "1", 0.4
    // gives "0". Below 0 the number is under a tenth of a unit and vanishes.
    if (kept <= 0) return kept == 0 && mant[0] >= '5' ? "1" : "0";
    // All 15 digits survive, so nothing is rounded and zeros make up the remaining places.
    if (kept >= 15) return mant + std::string(static_cast<size_t>(kept - 15), '0');
    std::string digs = mant.substr(0, static_cast<size_t>(kept));
    if (mant[static_cast<size_t>(kept)] >= '5') {
        int i = kept - 1;
        for (; i >= 0 && digs[static_cast<size_t>(i)] == '9'; --i)
            digs[static_cast<size_t>(i)] = '0';
        // Every kept digit was a 9, so the number grows by one digit: 9.99 to 1 decimal has "99",
        // which becomes "00" and then "100", read as 10.0.
        if (i < 0)
            digs.insert(digs.begin(), '1');
        else
            ++digs[static_cast<size_t>(i)];
    }
    return digs;
}

// "123.45" / "-0.50" for a finite number; "" means the sign-less zero handling is done.
std::string fixed_text(double n, int decimals) {
    const bool neg = n < 0;
    std::string digs = scaled_digits(std::fabs(n), decimals);
    // Zeros in front guarantee one digit before the point: 0.05 with 2 decimals comes as "5", is
    // padded to "005" and reads "0.05".
    if (digs.size() < static_cast<size_t>(decimals) + 1)
        digs.insert(0, static_cast<size_t>(decimals) + 1 - digs.size(), '0');
    const bool zero = digs.find_first_not_of('0') == std::string::npos;
    std::string out;
    // A negative number that rounds to zero loses its sign: -0.004 with 2 decimals is "0.00".
    if (neg && !zero) out.push_back('-');
    const size_t int_len = digs.size() - static_cast<size_t>(decimals);
    out.append(digs, 0, int_len);
    if (decimals > 0) {
        out.push_back('.');
        out.append(digs, int_len, std::string::npos);
    }
    return out;
}

// Right-aligns buf's `len` digits (stored last digit first) in out[0..width).
void put_reversed(char* out, int width, const char* buf, int len) {
    // The caller must have checked that len does not exceed width; a negative difference would
    // become a huge size here.
    std::memset(out, ' ', static_cast<size_t>(width - len));
    for (int k = 0; k < len; ++k) out[width - 1 - k] = buf[k];
}

// Integers without decimals: the common STR(id) of index keys. 1 when written, 0 when the
// number needs more than `width` characters, -1 when the slow path must decide.
int put_integer_fast(char* out, double n, int width) {
    // Written as a negated "less than" so that NaN also fails it. Below 1e15 the conversion to
    // long long is exact, and 15 digits and a sign fit in buf.
    if (!(std::fabs(n) < 1e15) || n != std::floor(n)) return -1;
    char buf[24];
    int len = 0;
    long long v = static_cast<long long>(n);
    const bool neg = v < 0;
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : v;
    // The loop runs at least once so that zero still writes a "0".
    do {
        buf[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) buf[len++] = '-';
    if (len > width) return 0;
    put_reversed(out, width, buf, len);
    return 1;
}

// Numbers with a few decimals whose scaled value stays far inside the 53-bit range: rounded
// in binary, with a value within a few units in the last place of a half taken as the half
// (so that 2.675 gives 2.68, as the decimal text says). Anything else, and a number too wide
// for its decimals, takes the digit path (false).
bool put_decimal_fast(char* out, double n, int width, int decimals) {
    static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    // The power table ends at 1e9.
    if (decimals > 9) return false;
    const double scaled = std::fabs(n) * kPow10[decimals];
    if (!(scaled < 1e13)) return false;
    const double fl = std::floor(scaled);
    const double frac = scaled - fl;
    // 1.005 * 100 comes out as 100.49999999999999; the tolerance there is about 1.8e-13, so it
    // counts as a half and gives 1.01. The floor of 1.0 keeps the tolerance from shrinking away
    // for small values.
    const double tolerance = std::max(scaled, 1.0) * 0x1p-49;
    std::uint64_t units = static_cast<std::uint64_t>(fl);
    // Rounding happens on the whole integer before it is split into digits, so a carry passes from
    // the decimals into the integer part by itself.
    if (frac >= 0.5 - tolerance) ++units;
    const bool nonzero = units != 0;
    char buf[40];
    int len = 0;
    for (int k = 0; k < decimals; ++k) {
        buf[len++] = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    buf[len++] = '.';
    do {
        buf[len++] = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units);
    if (n < 0 && nonzero) buf[len++] = '-';
    // Nothing has been written to out yet, so put_str can start again with fewer decimals.
    if (len > width) return false;
    put_reversed(out, width, buf, len);
    return true;
}

// A cursor over text that it does not own, so the text must outlive it. i never passes the end,
// which take_ci relies on for its unsigned subtraction.
struct Scanner {
    std::string_view s;
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    void skip_blanks() {
        while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // Up to max_digits digits; -1 (and nothing consumed) when none. `count` gets how many.
    int number(int max_digits, int* count = nullptr) {
        // Digits beyond max_digits stay unread for the next step. Callers pass at most 4, so v
        // cannot overflow.
        int v = 0, n = 0;
        while (!done() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        if (count) *count = n;
        return n == 0 ? -1 : v;
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    bool take_ci(const char* word) {
        const size_t n = std::strlen(word);
        if (s.size() - i < n) return false;
        if (!text::iequal(s.substr(i, n), word)) return false;
        i += n;
        return true;
    }
};

bool take_date_separator(Scanner& sc) {
    return sc.take('/') || sc.take('-') || sc.take('.');
}

// "hh:mm[:ss[.mmm]] [AM|PM]" as milliseconds since midnight; -1 when not a valid time.
std::int32_t scan_time(Scanner& sc) {
    const int h = sc.number(2);
    if (h < 0 || !sc.take(':')) return -1;
    int n = 0;
    // Minutes and seconds need exactly two digits, whereas the hour may have one.
    const int mi = sc.number(2, &n);
    if (n != 2) return -1;
    int s = 0, ms = 0;
    if (sc.take(':')) {
        s = sc.number(2, &n);
        if (n != 2) return -1;
        if (sc.take('.')) {
            ms = sc.number(3, &n);
            if (n == 0) return -1;
            // Scales a short fraction to milliseconds: ".5" reads as 5 and becomes 500. Digits
            // after the third are skipped without rounding.
            for (int k = n; k < 3; ++k) ms *= 10;
            while (!sc.done() && sc.peek() >= '0' && sc.peek() <= '9') ++sc.i;
        }
    }
    sc.skip_blanks();
    int hour = h;
    // The two-letter form must be tried first: taking "A" out of "AM" would leave an "M" that the
    // caller rejects as trailing text.
    if (sc.take_ci("AM") || sc.take_ci("A")) {
        if (h < 1 || h > 12) return -1;
        hour = h == 12 ? 0 : h;
    } else if (sc.take_ci("PM") || sc.take_ci("P")) {
        if (h < 1 || h > 12) return -1;
        hour = h == 12 ? 12 : h + 12;
    }
    if (hour > 23 || mi > 59 || s > 59) return -1;
    // "1:30:05.25 PM" has hour 13 and gives 48,605 seconds and 250 ms, that is 48605250.
    return ((hour * 60 + mi) * 60 + s) * 1000 + ms;
}
}  // namespace

Date make_date(int year, int month, int day) {
    if (!valid_civil(year, month, day)) return Date{};
    return Date{jdn_from_civil(year, month, day)};
}

DateTime make_datetime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond) {
    const Date d = make_date(year, month, day);
    // An invalid date or any part out of range empties the whole value; nothing is carried over,
    // so second 60 does not become the next minute.
    if (d.empty() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59 || millisecond < 0 || millisecond > 999)
        return DateTime{};
    return DateTime{d.jdn, ((hour * 60 + minute) * 60 + second) * 1000 + millisecond};
}

CivilDate civil(Date d) {
    return d.empty() ? CivilDate{} : civil_from_jdn(d.jdn);
}

void time_of_day(DateTime t, int& hour, int& minute, int& second, int& millisecond) {
    std::int32_t ms = t.ms;
    // A time outside the day counts as midnight, which keeps the hour within 0 to 23.
    if (ms < 0 || ms >= kMsPerDay) ms = 0;
    millisecond = ms % 1000;
    second = ms / 1000 % 60;
    minute = ms / 60000 % 60;
    hour = ms / 3600000;
}

// Writes exactly width characters, right-aligned and without a terminator. When it returns false,
// out is untouched and the caller decides what to show.
bool put_str(char* out, double n, int width, int decimals) {
    if (width <= 0 || !std::isfinite(n)) return false;
    if (decimals < 0) decimals = 0;
    if (decimals == 0) {
        // A whole number that is too wide is final here, as there are no decimals to give up; only
        // -1 goes on to the digit path.
        const int fast = put_integer_fast(out, n, width);
        if (fast >= 0) return fast == 1;
    }
    if (decimals > 0 && decimals < width && put_decimal_fast(out, n, width, decimals)) return true;
    // Give up decimals until the number fits; asterisks when even the integer part does not.
    for (int d = std::min(decimals, width); d >= 0; --d) {
        // Each try rounds the original number afresh, not the previous text: 123.456 in width 5
        // with 2 decimals fails as "123.46" and fits as "123.5".
        const std::string t = fixed_text(n, d);
        if (t.size() <= static_cast<size_t>(width)) {
            std::memset(out, ' ', static_cast<size_t>(width) - t.size());
            std::memcpy(out + (static_cast<size_t>(width) - t.size()), t.data(), t.size());
            return true;
        }
    }
    return false;
}

void append_str(std::string& out, double n, int width, int decimals) {
    if (width <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(width));
    if (!put_str(out.data() + at, n, width, decimals))
        std::memset(out.data() + at, '*', static_cast<size_t>(width));
}

std::string str(double n, int width, int decimals) {
    std::string out;
    append_str(out, n, width, decimals);
    return out;
}

void append_dtos(std::string& out, Date d) {
    // An empty date takes the same eight characters as a real one, so the field width holds and
    // blanks sort before any digits.
    if (d.empty()) {
        out.append(8, ' ');
        return;
    }
    const CivilDate c = civil_from_jdn(d.jdn);
    append_4(out, c.year);
    append_2(out, c.month);
    append_2(out, c.day);
}

std::string dtos(Date d) {
    std::string out;
    append_dtos(out, d);
    return out;
}

std::string dtoc(Date d) {
    if (d.empty()) return "  /  /    ";
    const CivilDate c = civil_from_jdn(d.jdn);
    std::string out;
    append_2(out, c.day);
    out.push_back('/');
    append_2(out, c.month);
    out.push_back('/');
    append_4(out, c.year);
    return out;
}

std::string ttoc(DateTime t) {
    // The blank form has the 19 characters of a filled one. Milliseconds are not shown in either.
    if (t.empty()) return "  /  /       :  :  ";
    std::string out = dtoc(Date{t.jdn});
    int h, m, s, ms;
    time_of_day(t, h, m, s, ms);
    out.push_back(' ');
    append_2(out, h);
    out.push_back(':');
    append_2(out, m);
    out.push_back(':');
    append_2(out, s);
    return out;
}

std::string ttoc_compact(DateTime t) {
    if (t.empty()) return std::string(14, ' ');
    std::string out = dtos(Date{t.jdn});
    int h, m, s, ms;
    time_of_day(t, h, m, s, ms);
    append_2(out, h);
    append_2(out, m);
    append_2(out, s);
    return out;
}

std::string currency_text(std::int64_t units) {
    // The magnitude as unsigned: -2^63 has no positive int64.
    const bool negative = units < 0;
    // Complement plus one negates in unsigned arithmetic, which stays defined for the lowest
    // value. -12345 gives 12345 and the text "-1.2345".
    const std::uint64_t m =
        negative ? ~static_cast<std::uint64_t>(units) + 1 : static_cast<std::uint64_t>(units);
    char frac[8];
    // The padding keeps inner zeros: 10005 units are "1.0005", not "1.5".
    std::snprintf(frac, sizeof frac, "%04llu", static_cast<unsigned long long>(m % 10000));
    return (negative ? "-" : "") + std::to_string(m / 10000) + "." + frac;
}

std::optional<std::int64_t> parse_currency(std::string_view s) {
    s = text::trim(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    unsigned __int128 units = 0;
    // decimals is -1 until the point is seen, so a second point falls through to the rejection
    // below.
    int decimals = -1, digits = 0;
    bool round_up = false;
    for (char c : s) {
        if (c == '.' && decimals < 0) {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            if (decimals >= 4) {  // the fifth decimal rounds; later ones cannot change that
                if (decimals++ == 4) round_up = c >= '5';
                continue;
            }
            units = units * 10 + static_cast<unsigned>(c - '0');
            if (decimals >= 0) ++decimals;
            // Stopping here keeps the 128-bit value from overflowing on long input; the scaling by
            // up to 10000 further down still fits.
            if (units > (static_cast<unsigned __int128>(1) << 64)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    // Brings the amount to four decimals: "12" becomes 120000. "1.23456" already holds 12345 and
    // is rounded up to 12346.
    for (int d = std::max(decimals, 0); d < 4; ++d) units *= 10;
    if (round_up) ++units;
    // The negative side reaches one unit further than the positive, as int64 does. The check
    // follows the rounding, which may itself cross the limit.
    const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (negative ? 0 : 1);
    if (units > limit) return std::nullopt;
    return negative ? static_cast<std::int64_t>(-static_cast<__int128>(units))
                    : static_cast<std::int64_t>(units);
}

// Reads the longest leading number and ignores the rest: "12.50abc" gives 12.5 with *decimals at
// 2. Text without digits gives 0.
double val(std::string_view s, int* decimals) {
    if (decimals) *decimals = 0;
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int dec = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits, ++dec;
        if (decimals) *decimals = dec;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is looked at through j and accepted only if a digit follows, so "3e" is
        // read as 3.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }
    // strtod needs a terminated string, and passing only the scanned part keeps it from reading
    // forms such as hexadecimal: "0x10" gives 0.
    const std::string text(s.substr(start, i - start));
    return std::strtod(text.c_str(), nullptr);
}

// One parser of day/month/year texts for the whole system: the platform's.
std::optional<Date> parse_date(std::string_view s) {
    // The zorp:: qualifier is essential: unqualified, the name would find this function and call
    // itself.
    const auto d = zorp::parse_date(s);
    if (!d) return std::nullopt;
    return Date{to_jdn(*d)};
}

std::optional<DateTime> parse_datetime(std::string_view s) {
    const auto t = zorp::parse_datetime(s);
    if (!t) return std::nullopt;
    // A blank but acceptable text is a successful empty value, distinct from the nullopt of an
    // unreadable one.
    if (t->empty()) return DateTime{};
    return DateTime{to_jdn(t->date),
                    ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->millisecond};
}

// Unreadable text and a blank date look the same in the result; use parse_date where the
// difference matters. Table restructuring relies on this to turn bad text into an empty date
// instead of failing.
Date ctod(std::string_view s) {
    return parse_date(s).value_or(Date{});
}
DateTime ctot(std::string_view s) {
    return parse_datetime(s).value_or(DateTime{});
}

namespace {
std::optional<Date> scan_ymd(Scanner& sc) {
    int n = 0;
    const int y = sc.number(4, &n);
    // The year needs all four digits, while month and day may have one. The two separators need
    // not match, so "2024-3/7" is accepted.
    if (n != 4 || !take_date_separator(sc)) return std::nullopt;
    const int m = sc.number(2);
    if (m < 0 || !take_date_separator(sc)) return std::nullopt;
    const int d = sc.number(2);
    if (d < 0 || !valid_civil(y, m, d)) return std::nullopt;
    return Date{jdn_from_civil(y, m, d)};
}
}  // namespace

std::optional<Date> parse_iso_date(std::string_view s) {
    Scanner sc{s};
    sc.skip_blanks();
    const auto d = scan_ymd(sc);
    sc.skip_blanks();
    if (!d || !sc.done()) return std::nullopt;
    return d;
}

std::optional<DateTime> parse_iso_datetime(std::string_view s) {
    Scanner sc{s};
    sc.skip_blanks();
    const auto d = scan_ymd(sc);
    if (!d) return std::nullopt;
    sc.skip_blanks();
    // Short-circuiting takes at most one separator, and none is required: blanks alone will do.
    sc.take(',') || sc.take('T') || sc.take('t');
    sc.skip_blanks();
    std::int32_t ms = 0;
    // A date on its own means midnight. Anything left after the time, such as a zone suffix, makes
    // the whole text invalid.
    if (!sc.done()) {
        ms = scan_time(sc);
        if (ms < 0) return std::nullopt;
        sc.skip_blanks();
        if (!sc.done()) return std::nullopt;
    }
    return DateTime{d->jdn, ms};
}

}  // namespace zorp::engine
