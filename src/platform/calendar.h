// Calendar arithmetic shared by the platform (clock, date texts) and the engine (Date and
// DateTime values are Julian day numbers). Proleptic Gregorian; 0001-01-01 is JDN 1721426.
#pragma once

#include <cstdint>

namespace zorp {

struct CivilDate {
    int year = 0, month = 0, day = 0;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(int y, int m, int d) {
    // Years are counted from 1 March, which puts the leap day last: January and February belong to
    // the year before.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted by 399 to round down and keep yoe
    // within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 April has month index 1, (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. For the last day of an era, doe 146096, that
    // is (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Month index 0 is March, so 10 and 11 are January and February, and the return gives them
    // back to the next civil year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

inline constexpr std::int64_t kJdnOfUnixEpoch = 2440588;  // 1970-01-01

constexpr std::int32_t jdn_from_civil(int y, int m, int d) {
    return static_cast<std::int32_t>(days_from_civil(y, m, d) + kJdnOfUnixEpoch);
}
constexpr CivilDate civil_from_jdn(std::int32_t jdn) {
    return civil_from_days(static_cast<std::int64_t>(jdn) - kJdnOfUnixEpoch);
}

constexpr bool valid_civil(int y, int m, int d) {
    // The month is tested before it indexes kDays. Year 0 fails, so an all-zero CivilDate is not
    // valid.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

static_assert(jdn_from_civil(1981, 1, 1) == 2444606);
static_assert(jdn_from_civil(2024, 2, 29) == 2460370);
static_assert(jdn_from_civil(1, 1, 1) == 1721426);

}  // namespace zorp
