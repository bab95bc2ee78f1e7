// Local date and date-time as civil fields, with the text forms of the system's
// environment: day/month/four-digit year, "dd/mm/yyyy hh:mm:ss" with hours 00-23,
// and the two-digit-year rule 90-99 -> 19xx, 00-89 -> 20xx when a text gives two digits.
// The engine's Date/DateTime values (Julian day numbers) convert through calendar.h.
#pragma once

#include "platform/calendar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorp {

// A local date and time of day. A default-constructed value (year 0) is "empty".
struct LocalDateTime {
    CivilDate date;
    int hour = 0, minute = 0, second = 0, millisecond = 0;

    bool empty() const { return date.year == 0; }
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Whether the fields form a real date (and time of day).
bool valid(const CivilDate& d);
bool valid(const LocalDateTime& t);

// Milliseconds since 1970-01-01 00:00:00 of the same wall-clock reading (no time zone: a
// local reading maps to a local count), and back. For arithmetic on readings.
std::int64_t to_epoch_ms(const LocalDateTime& t);
LocalDateTime from_epoch_ms(std::int64_t ms);
LocalDateTime add_ms(const LocalDateTime& t, std::int64_t ms);

// Julian day numbers, as the engine's Date values hold them (0 = empty date).
std::int32_t to_jdn(const CivilDate& d);  // 0 for an empty date
CivilDate from_jdn(std::int32_t jdn);     // empty CivilDate for 0

// The two-digit-year rule: 90-99 -> 1990-1999, 0-89 -> 2000-2089. Other values unchanged.
int expand_two_digit_year(int year);

// Text forms. Empty values give "" (as the interchange format writes them).
std::string date_text(const CivilDate& d);          // "dd/mm/yyyy"
std::string datetime_text(const LocalDateTime& t);  // "dd/mm/yyyy hh:mm:ss"
std::string time_text(const LocalDateTime& t);      // "hh:mm:ss"
std::string compact_date_text(const CivilDate& d);  // "yyyymmdd" (DTOS)

// Parsing in day/month/year order. Accepted: day and month of one or two digits, year of two
// digits (the rule above) or four; separators '/', '-' or '.'; leading and trailing blanks.
// parse_datetime also accepts a time "h:mm", "hh:mm:ss" (24-hour, optional ".mmm" or an
// "AM"/"PM" suffix) after one or more blanks, and a date alone (midnight). An empty or blank
// text gives an empty value; a text that is no valid date gives std::nullopt.
std::optional<CivilDate> parse_date(std::string_view s);
std::optional<LocalDateTime> parse_datetime(std::string_view s);

}  // namespace zorp
