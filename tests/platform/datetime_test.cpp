/*
 * Pins the conversions between calendar values, text, epoch milliseconds and Julian day numbers,
 * then the clocks built on them. Parsing returns an optional: a blank field gives the empty date,
 * while text that is not a date gives nullopt, so callers can tell the two apart. The fixed clock
 * moves its own time forward when asked to sleep, which lets the waiting loop be checked to the
 * exact poll without real delay. The real clock is compared with the C library within a tolerance.
 */
#include "platform/datetime.h"
#include "platform/clock.h"

#include <ctime>

#include <gtest/gtest.h>

namespace zorp {
namespace {

// Defaults the time parts to zero, so at(2024, 12, 31) is midnight and matches what parsing a date
// without a time gives.
LocalDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return LocalDateTime{CivilDate{y, mo, d}, h, mi, s, ms};
}

TEST(DateText, DayMonthFourDigitYear) {
    EXPECT_EQ(date_text(CivilDate{2006, 8, 1}), "01/08/2006");
    EXPECT_EQ(datetime_text(at(2024, 12, 31, 23, 5, 9)), "31/12/2024 23:05:09");
    EXPECT_EQ(datetime_text(at(2024, 1, 2, 0, 0, 0)), "02/01/2024 00:00:00");
    EXPECT_EQ(time_text(at(2024, 1, 2, 7, 8, 9)), "07:08:09");
    EXPECT_EQ(compact_date_text(CivilDate{2006, 8, 1}), "20060801");
    EXPECT_EQ(date_text(CivilDate{}), "");
    EXPECT_EQ(datetime_text(LocalDateTime{}), "");
}

// The pivot is 90: 90 to 99 fall in the 1900s and 0 to 89 in the 2000s, so 89 becomes 2089 and not
// 1989. A year already written in full passes unchanged. The date parser applies the same rule.
TEST(DateText, TwoDigitYearRule) {
    EXPECT_EQ(expand_two_digit_year(90), 1990);
    EXPECT_EQ(expand_two_digit_year(99), 1999);
    EXPECT_EQ(expand_two_digit_year(0), 2000);
    EXPECT_EQ(expand_two_digit_year(89), 2089);
    EXPECT_EQ(expand_two_digit_year(2006), 2006);
    EXPECT_EQ(parse_date("01/08/90"), (CivilDate{1990, 8, 1}));
    EXPECT_EQ(parse_date("01/08/89"), (CivilDate{2089, 8, 1}));
    EXPECT_EQ(parse_date("1/8/06"), (CivilDate{2006, 8, 1}));
}

TEST(DateParse, AcceptedAndRefusedForms) {
    struct Case {
        const char* text;
        std::optional<CivilDate> want;
    };
    // Day comes first, and slash, dash or dot may separate the parts. Empty text and a mask
    // holding just separators count as the empty date, not as an error. Years of three or five
    // digits, a leading year, trailing characters and days the month lacks are refused.
    const Case cases[] = {
        {"01/08/2006", CivilDate{2006, 8, 1}},
        {"  1-8-2006 ", CivilDate{2006, 8, 1}},
        {"29.02.2024", CivilDate{2024, 2, 29}},
        {"", CivilDate{}},
        {"  /  /    ", CivilDate{}},
        {"29/02/2023", std::nullopt},
        {"32/01/2024", std::nullopt},
        {"01/13/2024", std::nullopt},
        {"01/08/206", std::nullopt},
        {"01/08/20066", std::nullopt},
        {"2006/08/01", std::nullopt},
        {"01/08/2006x", std::nullopt},
        {"ab", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date(c.text), c.want) << c.text;
}

TEST(DateParse, DateTimes) {
    EXPECT_EQ(parse_datetime("31/12/2024 23:05:09"), at(2024, 12, 31, 23, 5, 9));
    EXPECT_EQ(parse_datetime("31/12/2024"), at(2024, 12, 31));
    // An hour may have one digit, but minutes need two: 7:05 is accepted and 10:1 further down is
    // refused.
    EXPECT_EQ(parse_datetime("1/2/24 7:05"), at(2024, 2, 1, 7, 5));
    // Twelve is the special case of the 12-hour form: 12 AM is hour 0 and 12 PM stays 12, while 1
    // PM becomes 13. An hour of 13 with PM is refused.
    EXPECT_EQ(parse_datetime("01/02/2024 12:00:00 AM"), at(2024, 2, 1, 0, 0, 0));
    EXPECT_EQ(parse_datetime("01/02/2024 12:30:00 pm"), at(2024, 2, 1, 12, 30, 0));
    EXPECT_EQ(parse_datetime("01/02/2024 01:30:00 PM"), at(2024, 2, 1, 13, 30, 0));
    // The fraction is read as a decimal part of a second, so .5 means 500 ms and not 5 ms.
    EXPECT_EQ(parse_datetime("01/02/2024 10:11:12.5"), at(2024, 2, 1, 10, 11, 12, 500));
    EXPECT_EQ(parse_datetime(""), LocalDateTime{});
    EXPECT_EQ(parse_datetime("01/02/2024 24:00:00"), std::nullopt);
    EXPECT_EQ(parse_datetime("01/02/2024 13:00:00 PM"), std::nullopt);
    EXPECT_EQ(parse_datetime("01/02/2024 10:1"), std::nullopt);
    EXPECT_EQ(parse_datetime("01/02/202410:00"), std::nullopt);
    EXPECT_EQ(parse_datetime(datetime_text(at(2031, 7, 4, 5, 6, 7))), at(2031, 7, 4, 5, 6, 7));
}

TEST(DateArithmetic, EpochAndJulianDays) {
    EXPECT_EQ(to_epoch_ms(at(1970, 1, 1)), 0);
    // One millisecond before the epoch must borrow from the previous day. Division that truncates
    // toward zero would leave negative time parts here.
    EXPECT_EQ(from_epoch_ms(-1), at(1969, 12, 31, 23, 59, 59, 999));
    // 59.500 s plus 1.500 s is 61 s, which carries through the minute, the hour and the day into
    // 29 February of a leap year.
    EXPECT_EQ(add_ms(at(2024, 2, 28, 23, 59, 59, 500), 1500), at(2024, 2, 29, 0, 0, 1, 0));
    EXPECT_EQ(add_ms(at(2023, 12, 31, 23, 0), 3'600'000), at(2024, 1, 1, 0, 0));
    EXPECT_EQ(to_jdn(CivilDate{1981, 1, 1}), 2444606);
    EXPECT_EQ(from_jdn(2460370), (CivilDate{2024, 2, 29}));
    // The empty date and day number 0 map to each other, so blanks survive a round trip.
    EXPECT_EQ(to_jdn(CivilDate{}), 0);
    EXPECT_EQ(from_jdn(0), CivilDate{});
    EXPECT_TRUE(valid(at(2024, 2, 29, 23, 59, 59, 999)));
    EXPECT_FALSE(valid(at(2023, 2, 29)));
    EXPECT_FALSE(valid(at(2024, 2, 1, 24)));
}

TEST(Clock, FixedClockAdvancesOnSleep) {
    FixedClock c(at(2024, 12, 31, 23, 59, 58));
    EXPECT_EQ(c.now(), at(2024, 12, 31, 23, 59, 58));
    const auto m0 = c.monotonic_ms();
    c.sleep_for(std::chrono::milliseconds(2500));
    // 58 s plus 2.5 s is 60.5 s, so the year rolls over and 500 ms remain.
    EXPECT_EQ(c.now(), at(2025, 1, 1, 0, 0, 0, 500));
    EXPECT_EQ(c.monotonic_ms() - m0, 2500);
    EXPECT_EQ(c.slept(), std::chrono::milliseconds(2500));
    EXPECT_EQ(c.today(), (CivilDate{2025, 1, 1}));
    c.set(at(2006, 8, 1));
    EXPECT_EQ(c.now(), at(2006, 8, 1));
}

TEST(Clock, RealClockReadsLocalTime) {
    RealClock c;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const LocalDateTime now = c.now();
    EXPECT_TRUE(valid(now));
    const LocalDateTime expect =
        at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The C library was read before the clock and has whole seconds, so the two may differ by a
    // fraction or straddle a second. Two seconds absorb that.
    EXPECT_LE(std::llabs(to_epoch_ms(now) - to_epoch_ms(expect)), 2000);
    const auto m0 = c.monotonic_ms();
    c.sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(c.monotonic_ms() - m0, 20);
}

}  // namespace
}  // namespace zorp

namespace zorp {
namespace {

TEST(Clock, WaitUntilIsBoundedAndInstantOnAFixedClock) {
    FixedClock c(LocalDateTime{CivilDate{2024, 1, 1}, 0, 0, 0, 0});
    int polls = 0;
    // The count starts at 1 after the increment, so the condition is never true and the wait runs
    // to its limit. A last poll happens at the limit itself, hence 61 polls for 60 sleeps.
    EXPECT_FALSE(wait_until(
        c, [&] { return ++polls < 0; }, std::chrono::seconds(60), std::chrono::seconds(1)));
    EXPECT_EQ(c.slept(), std::chrono::seconds(60));
    EXPECT_EQ(polls, 61);  // at 0, 1, ..., 60 seconds
    polls = 0;
    EXPECT_TRUE(wait_until(
        c, [&] { return ++polls == 3; }, std::chrono::seconds(60), std::chrono::milliseconds(500)));
    // Slept time accumulates over both waits: success on the third poll takes two sleeps of 500
    // ms, added to the earlier 60 s.
    EXPECT_EQ(c.slept(), std::chrono::milliseconds(61000));
}

}  // namespace
}  // namespace zorp
