/*
 * Holds the text conversions and the Value type to tables of worked cases, in both directions:
 * numbers, dates and currency to text, and text back to them. Each table is walked by one loop,
 * and the failing input is added to most messages so that a broken row can be found. Two tests use
 * no hand-written text: one works out the rounding in integers, the other takes str as the
 * reference for put_str. A change to str therefore shows in the put_str test as well. Refusals are
 * tested beside results, since callers must tell an empty value from an invalid one.
 */
#include "engine/value/value.h"
#include "engine/value/convert.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace zorp::engine {
namespace {

// The expected texts are as long as the width, so the leading blanks are part of the check. When
// the text is too long, decimals go first and the rounding is done again at the decimals that are
// left: 99.999 at width 5 would be 100.00, six characters, so it becomes 100.0. Asterisks come
// only when the whole part with its sign does not fit, as with -123 in three columns. Width 0
// gives an empty text, not an asterisk.
TEST(Str, WidthDecimalsRoundingAndOverflow) {
    struct Case {
        double n;
        int width, decimals;
        const char* want;
    } cases[] = {
        {5, 10, 0, "         5"},
        {10248, 10, 0, "     10248"},
        {-12, 3, 0, "-12"},
        {3.14159, 10, 2, "      3.14"},
        {2.675, 6, 2, "  2.68"},  // rounds as written, not as its binary neighbour
        {1.005, 5, 2, " 1.01"},
        {-2.5, 5, 0, "   -3"},  // half away from zero
        {0.5, 3, 0, "  1"},
        {-0.4, 3, 0, "  0"},  // no negative zero
        {-0.001, 6, 2, "  0.00"},
        {3.14159, 4, 3, "3.14"},  // decimals given up to fit
        {12345.678, 5, 2, "12346"},
        {123456, 5, 0, "*****"},  // the integer part does not fit
        {-123, 3, 0, "***"},
        {1e20, 10, 0, "**********"},
        {99.99, 5, 2, "99.99"},
        {99.999, 5, 2, "100.0"},
        {7, 0, 0, ""},
        {1234567890123.0, 15, 0, "  1234567890123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(c.n, c.width, c.decimals), c.want)
            << c.n << " " << c.width << "," << c.decimals;
}

// Every decimal text with a 5 in the third decimal rounds away from zero at two decimals, as
// the written number says, whatever its nearest binary value is.
TEST(Str, HalvesOfWrittenDecimalsRoundAwayFromZero) {
    // Each thousandth from -20.000 to 20.000 is tried, then steps of 997 up to 10000.000. 997 has
    // no factor in common with 10, so the last digit of k still runs through all ten digits and
    // the halves keep turning up among the large numbers.
    for (int k = -20000; k <= 10'000'000; k += k < 20000 ? 1 : 997) {
        const double n = k / 1000.0;
        // Integer division cuts towards zero, so the 5 is added away from zero first. 2675 gives
        // 2680 / 10 = 268, or 2.68, and -2675 gives -268. For k = -4 the result is -9 / 10 = 0,
        // which then prints without a sign.
        const int units = (k >= 0 ? k + 5 : k - 5) / 10;  // exact decimal rounding, half away
        // The sign is taken off and printed apart, because the whole part alone can lose it: -5
        // units have a whole part of 0, yet the text must be -0.05.
        const int a = units < 0 ? -units : units;
        char want[32];
        std::snprintf(want, sizeof want, "%s%d.%02d", units < 0 ? "-" : "", a / 100, a % 100);
        const std::string got = str(n, 12, 2);
        // The longest text, 10000.00, has eight characters, so width 12 never costs a decimal here
        // and only the padding has to be removed. ASSERT stops at the first wrong k, where EXPECT
        // could report thousands.
        ASSERT_EQ(got.substr(got.find_first_not_of(' ')), want) << k;
    }
    EXPECT_EQ(str(123456789012.345, 16, 2), " 123456789012.35");  // beyond the binary shortcut
}

// put_str writes STR's characters into a field in place: exactly `width` bytes when STR fits,
// nothing at all when STR would give asterisks, so a refused number leaves the field as it was.
TEST(Str, PutStrWritesTheFieldInPlaceOrRefuses) {
    // No expected texts are listed: str supplies them for the same arguments. The rows come in
    // near pairs around the limit, such as -5 at widths 2 and 1, or 999.5 and 999.4 at width 3,
    // where only the first rounds up to four digits.
    struct Case {
        double n;
        int width, decimals;
    } cases[] = {
        {0, 1, 0},
        {5, 10, 0},
        {-5, 2, 0},
        {-5, 1, 0},
        {123456, 6, 0},
        {123456, 5, 0},
        {-123456, 7, 0},
        {-123456, 6, 0},
        {3.14159, 10, 2},
        {2.675, 6, 2},
        {-2.675, 6, 2},
        {1.005, 5, 2},
        {-2.5, 5, 0},
        {0.5, 3, 0},
        {-0.4, 3, 0},
        {-0.001, 6, 2},
        {-0.005, 6, 2},
        {3.14159, 4, 3},
        {12345.678, 5, 2},
        {-12345.678, 6, 2},
        {-12345.678, 5, 2},
        {99.999, 5, 2},
        {99.999, 4, 2},
        {999.5, 3, 0},
        {999.4, 3, 0},
        {1e20, 10, 0},
        {1e20, 21, 0},
        {-1e15, 17, 0},
        {1234.5678, 14, 4},
        {0.0000001, 12, 9},
        {123456789012.345, 16, 2},
        {999.995, 7, 2},
        {-999.995, 8, 2},
        {-999.995, 7, 2},
        {1.5, 3, 1},
        {1.5, 2, 1},
        {42, 10, -1},
        {7, 0, 0},
        {7, -3, 0},
        {std::numeric_limits<double>::infinity(), 10, 0},
        {-std::numeric_limits<double>::infinity(), 10, 2},
        {std::numeric_limits<double>::quiet_NaN(), 10, 2},
    };
    for (const auto& c : cases) {
        const std::string want = str(c.n, c.width, c.decimals);
        // The width needs its own test: str gives an empty text for width 0, which has no asterisk
        // in it, yet put_str must report that nothing was written.
        const bool fits = c.width > 0 && want.find('*') == std::string::npos;
        // The field starts at offset 4 and the widest case is 21, so it ends at 25 and leaves 23
        // marked bytes behind it. A wider case must still leave some, or an overrun would go
        // unseen.
        char buf[48];
        std::memset(buf, '#', sizeof buf);
        const bool wrote = put_str(buf + 4, c.n, c.width, c.decimals);
        EXPECT_EQ(wrote, fits) << c.n << " " << c.width << "," << c.decimals;
        // A negative width counts as an empty field. Cast to size_t as it is, -3 would become a
        // huge length.
        const int width = c.width > 0 ? c.width : 0;
        const std::string field(buf + 4, static_cast<std::size_t>(width));
        if (fits)
            EXPECT_EQ(field, want) << c.n << " " << c.width << "," << c.decimals;
        else
            EXPECT_EQ(field, std::string(static_cast<std::size_t>(width), '#')) << c.n;
        // The marks on both sides must survive whether the number was written or refused. This
        // catches a sign placed before the field as well as a terminating zero put after it.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(buf[k], '#') << c.n;
        for (int k = 4 + width; k < 48; ++k) EXPECT_EQ(buf[k], '#') << c.n;
    }
    // The same numbers at every width from 1 to 20 and decimals 0 to 4 agree with STR.
    const double numbers[] = {0,      1,     -1,       0.125,      -0.125,     2.675,
                              -2.675, 10248, -99999.5, 31415.9265, 1e12 + 0.5, -7.0 / 3};
    // The sweep meets the point where decimals are given up as well as the one where the number is
    // refused. -99999.5 without decimals rounds to -100000, seven characters, so width 6 is
    // refused although the digits before rounding would have fitted.
    for (double n : numbers)
        for (int width = 1; width <= 20; ++width)
            for (int decimals = 0; decimals <= 4; ++decimals) {
                const std::string want = str(n, width, decimals);
                std::string got(static_cast<std::size_t>(width), '#');
                const bool wrote = put_str(got.data(), n, width, decimals);
                // Widths start at 1 here, so an asterisk in the reference text is enough to expect
                // a refusal.
                if (want.find('*') != std::string::npos) {
                    EXPECT_FALSE(wrote) << n << " " << width << "," << decimals;
                    EXPECT_EQ(got, std::string(static_cast<std::size_t>(width), '#'));
                } else {
                    EXPECT_TRUE(wrote) << n << " " << width << "," << decimals;
                    EXPECT_EQ(got, want) << n << " " << width << "," << decimals;
                }
            }
}

TEST(DateForms, DtosDtocTtocAndEmpty) {
    // July 4 is used because day and month differ, so swapping them would show: dtos writes year,
    // month, day and dtoc writes day, month, year.
    const Date d = make_date(1996, 7, 4);
    EXPECT_EQ(d.jdn, 2450269);
    EXPECT_EQ(dtos(d), "19960704");
    EXPECT_EQ(dtoc(d), "04/07/1996");
    // An empty date keeps the length of a filled one, 8 characters for dtos and 10 for dtoc, so
    // fixed-width output stays in line.
    EXPECT_EQ(dtos(Date{}), "        ");
    EXPECT_EQ(dtoc(Date{}), "  /  /    ");
    // The 750 milliseconds are there to be dropped: both texts must end in second 09, not be
    // rounded up to 10.
    const DateTime t = make_datetime(2024, 2, 29, 23, 5, 9, 750);
    EXPECT_EQ(ttoc(t), "29/02/2024 23:05:09");
    EXPECT_EQ(ttoc_compact(t), "20240229230509");
    EXPECT_EQ(ttoc(DateTime{}), "  /  /       :  :  ");
    // Parts that form no real date or time give the empty value and no exception. 2023 is not a
    // leap year, and hour 24 is past the last valid hour, 23.
    EXPECT_TRUE(make_date(2023, 2, 29).empty());
    EXPECT_TRUE(make_datetime(2024, 1, 1, 24, 0, 0).empty());
    EXPECT_EQ(civil(d), (CivilDate{1996, 7, 4}));
}

// Reading stops at the first character that cannot continue the number, and what was read so far
// counts. A comma is no decimal point, so "12,5" is 12, and an exponent without digits is ignored,
// so "3e" is 3. The decimals are counted as written: "-12.50abc" gives 2 although the last digit
// is a zero.
TEST(Val, NumberAtTheStart) {
    struct Case {
        const char* s;
        double want;
        int decimals;
    } cases[] = {
        {"123", 123, 0}, {"  -12.50abc", -12.5, 2},
        {"abc", 0, 0},   {"", 0, 0},
        {"+7", 7, 0},    {".5", 0.5, 1},
        {"-", 0, 0},     {"1e3", 1000, 0},
        {"12,5", 12, 0}, {"1.2.3", 1.2, 1},
        {"3e", 3, 0},
    };
    for (const auto& c : cases) {
        // Starts at a count that no case expects, so the test fails if val leaves it unset for a
        // text without a number.
        int dec = -1;
        EXPECT_DOUBLE_EQ(val(c.s, &dec), c.want) << c.s;
        EXPECT_EQ(dec, c.decimals) << c.s;
    }
}

// The rows for 89 and 90 fix where two-digit years change century: 89 is read as 2089 and 90 as
// 1990. A three-digit year is refused, as is anything left over after the date.
TEST(ParseDate, DayMonthYearAndTwoDigitYears) {
    struct Case {
        const char* s;
        int y, m, d;  // y == -1: invalid; y == 0: empty
    } cases[] = {
        {"04/07/1996", 1996, 7, 4},
        {"4/7/1996", 1996, 7, 4},
        {" 29-02-2024 ", 2024, 2, 29},
        {"01.12.2000", 2000, 12, 1},
        {"01/01/90", 1990, 1, 1},
        {"31/12/99", 1999, 12, 31},
        {"01/01/00", 2000, 1, 1},
        {"15/06/89", 2089, 6, 15},
        {"", 0, 0, 0},
        {"   ", 0, 0, 0},
        {"  /  /    ", 0, 0, 0},
        {"31/02/2024", -1, 0, 0},
        {"29/02/2023", -1, 0, 0},
        {"13/13/2020", -1, 0, 0},
        {"1/1/202", -1, 0, 0},
        {"01/01/2020x", -1, 0, 0},
        {"2020-01-01", -1, 0, 0},
        {"00/01/2020", -1, 0, 0},
    };
    for (const auto& c : cases) {
        const auto got = parse_date(c.s);
        if (c.y < 0) {
            EXPECT_FALSE(got.has_value()) << c.s;
            // For the same bad text parse_date returns no value while ctod returns an empty date,
            // so only parse_date lets a caller tell a mistake from a blank.
            EXPECT_TRUE(ctod(c.s).empty()) << c.s;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.s;
        // Blank text, or separators with nothing between them, is a successful parse of an empty
        // date.
        if (c.y == 0) {
            EXPECT_TRUE(got->empty()) << c.s;
        } else {
            EXPECT_EQ(civil(*got), (CivilDate{c.y, c.m, c.d})) << c.s;
        }
    }
}

// The time may be left out and then means midnight, and seconds may be missing too. On the 12-hour
// clock 12 AM is hour 0 and 01 PM is 13, while 13 PM is refused. The digits after the seconds are
// a decimal fraction, so .25 is 250 milliseconds, not 25.
TEST(ParseDate, DateTimes) {
    struct Case {
        const char* s;
        int y, m, d, h, mi, sec, ms;  // y == -1: invalid
    } cases[] = {
        {"29/02/2024 23:05:09", 2024, 2, 29, 23, 5, 9, 0},
        {"29/02/2024", 2024, 2, 29, 0, 0, 0, 0},
        {"01/02/2024  7:30", 2024, 2, 1, 7, 30, 0, 0},
        {"01/02/2024 07:30:15.25", 2024, 2, 1, 7, 30, 15, 250},
        {"01/02/2024 12:00:00 AM", 2024, 2, 1, 0, 0, 0, 0},
        {"01/02/2024 01:15:00 PM", 2024, 2, 1, 13, 15, 0, 0},
        {"01/02/2024 24:00:00", -1, 0, 0, 0, 0, 0, 0},
        {"01/02/2024 13:00 PM", -1, 0, 0, 0, 0, 0, 0},
        {"01/02/2024 10:61", -1, 0, 0, 0, 0, 0, 0},
        {"01/02/202410:00", -1, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto got = parse_datetime(c.s);
        if (c.y < 0) {
            EXPECT_FALSE(got.has_value()) << c.s;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.s;
        EXPECT_EQ(*got, make_datetime(c.y, c.m, c.d, c.h, c.mi, c.sec, c.ms)) << c.s;
    }
    EXPECT_TRUE(parse_datetime("")->empty());
}

// A parse that fails returns an empty optional, which is unequal to a date, so the equality checks
// also prove success. The year needs four digits here, and a comma may stand between date and
// time.
TEST(ParseDate, LiteralForms) {
    EXPECT_EQ(parse_iso_date("2024-02-29"), make_date(2024, 2, 29));
    EXPECT_EQ(parse_iso_date("2024/02/29"), make_date(2024, 2, 29));
    EXPECT_FALSE(parse_iso_date("2023-02-29"));
    EXPECT_FALSE(parse_iso_date("24-02-29"));
    EXPECT_EQ(parse_iso_datetime("2024-02-29 13:05:01"), make_datetime(2024, 2, 29, 13, 5, 1));
    EXPECT_EQ(parse_iso_datetime("2024-02-29,1:05 PM"), make_datetime(2024, 2, 29, 13, 5, 0));
}

// Currency texts are exact over the whole 64-bit range, both ways.
TEST(CurrencyText, ExactBothWays) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // These pairs are tested in both directions, so each text must be exactly what currency_text
    // writes, with four decimals. One unit is 0.0001. The lowest value has a magnitude one larger
    // than the highest, so a parser that builds the positive number first and then negates it
    // would overflow on it.
    const struct {
        std::int64_t units;
        const char* text;
    } exact[] = {{0, "0.0000"},
                 {-1, "-0.0001"},
                 {140000, "14.0000"},
                 {9223372036854775, "922337203685.4775"},
                 {kMax, "922337203685477.5807"},
                 {kMin, "-922337203685477.5808"}};
    for (const auto& c : exact) {
        EXPECT_EQ(currency_text(c.units), c.text);
        EXPECT_EQ(parse_currency(c.text), c.units) << c.text;
    }
    // Read in one direction only, as these are not the texts that currency_text writes. The fifth
    // decimal decides the rounding, half away from zero. At the top, .58074 rounds down to the
    // highest value and is accepted, while .5808 is one unit too many and gives no value.
    const struct {
        const char* text;
        std::optional<std::int64_t> units;
    } parsed[] = {{" 12.5 ", 125000},
                  {"+3", 30000},
                  {"0.00005", 1},
                  {"-0.00005", -1},
                  {"0.000049999", 0},
                  {"922337203685477.58074", kMax},
                  {"922337203685477.5808", {}},
                  {"-922337203685477.5809", {}},
                  {"1e3", {}},
                  {".", {}},
                  {"", {}},
                  {"1.2.3", {}}};
    for (const auto& c : parsed) EXPECT_EQ(parse_currency(c.text), c.units) << c.text;
    // 900000000000000 times 10000 is 9e18, just under the 64-bit limit of about 9.22e18. 1e15
    // would need 1e19 units, so it must throw and not wrap round.
    EXPECT_EQ(Value::currency(900000000000000.0).currency_units(), 9000000000000000000);
    EXPECT_THROW(Value::currency(1e15), zorp::Error);
}

TEST(ValueType, FactoriesAccessorsAndEquality) {
    EXPECT_TRUE(Value().is_null());
    EXPECT_EQ(Value().type(), Type::Null);
    // A null remembers the type it was made with, so a null date still reports Date, while a
    // default Value reports Null.
    const Value n = Value::null(Type::Date);
    EXPECT_TRUE(n.is_null());
    EXPECT_EQ(n.type(), Type::Date);
    EXPECT_EQ(Value::character("abc").width(), 3);
    EXPECT_DOUBLE_EQ(Value::currency(14.0).as_number(), 14.0);
    EXPECT_EQ(Value::currency(14.0).currency_units(), 140000);
    EXPECT_EQ(Value::currency(-0.00005).currency_units(), -1);
    EXPECT_DOUBLE_EQ(Value::integer(-7).as_number(), -7);
    EXPECT_TRUE(Value::integer(3).is_number());
    EXPECT_FALSE(Value::date(Date{5}).is_number());
    EXPECT_EQ(Value::numeric(1.5, 10, 2), Value::numeric(1.5, 5, 1));  // widths not compared
    // The type is part of equality: the same 1.5 as numeric and as double differs, though two
    // numerics of different widths are equal.
    EXPECT_NE(Value::numeric(1.5), Value::dbl(1.5));
    EXPECT_NE(Value::character("a"), Value::null(Type::Character));
    EXPECT_EQ(Value::datetime(DateTime{10, 5}), Value::datetime(DateTime{10, 5}));
    EXPECT_NE(Value::datetime(DateTime{10, 5}), Value::datetime(DateTime{10, 6}));

    // Fifty characters are more than common string classes keep inside the object, so the text has
    // its own allocation. Assigning a shorter text must keep that allocation and still set the
    // width to the new length.
    Value v = Value::character(std::string(50, 'x'));
    const char* buffer = v.text().data();
    v.assign_text("short");
    EXPECT_EQ(v.text(), "short");
    EXPECT_EQ(v.width(), 5);
    EXPECT_EQ(v.text().data(), buffer);  // the buffer is reused
    EXPECT_EQ(debug_text(Value::date(make_date(2024, 2, 29))), "{^2024-02-29}");
    EXPECT_EQ(debug_text(Value::logical(true)), ".T.");
}

}  // namespace
}  // namespace zorp::engine
