// The xBase text forms of values and the conversions between them: STR, DTOS, DTOC, TTOC, VAL,
// CTOD, and the day/month/year parsing of date and date-time texts (interchange files,
// configuration, user input). Texts are code-page bytes; every form here is plain ASCII.
#pragma once

#include "engine/value/value.h"
#include "platform/calendar.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorp::engine {

// Calendar: Date and DateTime from civil fields (asserting nothing: an invalid date gives the
// empty Date) and back (empty gives an all-zero CivilDate).
Date make_date(int year, int month, int day);
DateTime make_datetime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int millisecond = 0);
CivilDate civil(Date d);
// Milliseconds since midnight split into hours, minutes, seconds, milliseconds.
void time_of_day(DateTime t, int& hour, int& minute, int& second, int& millisecond);

// STR(n, width, decimals): right-aligned in `width` characters with `decimals` digits after the
// point, rounded half away from zero. When the number does not fit, decimals are given up
// first (as far as the width allows); when even the integer part does not fit, the result is
// `width` asterisks. width <= 0 gives "". str() returns it; append_str() appends to `out`.
std::string str(double n, int width = 10, int decimals = 0);
void append_str(std::string& out, double n, int width = 10, int decimals = 0);
// STR's characters written straight into out[0..width) (a field of a record image): false,
// with `out` untouched, when the result would be asterisks (no fit, infinite, NaN) or width <= 0.
bool put_str(char* out, double n, int width, int decimals);

// DTOS: "yyyymmdd"; the empty date gives 8 blanks (as it sorts in an index).
std::string dtos(Date d);
void append_dtos(std::string& out, Date d);
// DTOC: "dd/mm/yyyy"; the empty date gives "  /  /    ".
std::string dtoc(Date d);
// TTOC: "dd/mm/yyyy hh:mm:ss" (24-hour); the empty date-time gives "  /  /       :  :  ".
std::string ttoc(DateTime t);
// TTOC(t, 1): "yyyymmddhhmmss"; the empty date-time gives 14 blanks.
std::string ttoc_compact(DateTime t);

// VAL: the number at the start of the text after leading blanks: an optional sign, digits,
// an optional point and decimals, an optional exponent (1e3). No number gives 0.
// `decimals` (optional) receives the count of decimals written, for the result's width.
double val(std::string_view s, int* decimals = nullptr);

// Currency as text, exactly: units of 1/10000 with four decimals ("-922337203685477.5808").
std::string currency_text(std::int64_t units);
// A decimal text (blanks around, optional sign, digits, optional point and decimals) as
// currency units, exactly; decimals beyond the fourth round half away from zero. std::nullopt
// when it is no such text or lies outside the 64-bit range.
std::optional<std::int64_t> parse_currency(std::string_view s);

// Day/month/year texts, as platform/datetime.h reads them: day and month of one or two digits,
// the year of four digits or of two (90-99 the 1990s, 00-89 the 2000s), separated by '/', '-' or
// '.'; blanks around. parse_datetime also accepts after the date and one or more blanks a time
// "h:mm" or "hh:mm:ss" (24-hour, optional ".mmm", optional AM/PM). An empty or blank text, or the
// empty display form "  /  /    ", gives the empty value; a text that is no valid date gives
// std::nullopt.
std::optional<Date> parse_date(std::string_view s);
std::optional<DateTime> parse_datetime(std::string_view s);
// CTOD / CTOT: as the parsers, with an invalid text giving the empty value.
Date ctod(std::string_view s);
DateTime ctot(std::string_view s);

// The literal forms {^yyyy-mm-dd} and {^yyyy-mm-dd hh:mm[:ss]} without the braces and caret
// ("2024-02-29", "2024-02-29 13:05:00"); std::nullopt when not valid.
std::optional<Date> parse_iso_date(std::string_view s);
std::optional<DateTime> parse_iso_datetime(std::string_view s);

}  // namespace zorp::engine
