// The two error reports, as pure functions (byte-exact layouts):
// - handler_report: the maintenance object's and the transmission object's error handlers: "Error
// occurred in CATCH block", "[  Número: ] ", ... thirteen lines;
// - guarded_report: the guarded-block report: "[  Error: ] ", "[  LineNo: ] ", ...
// Each line ends with CR LF; the numbers (error number, line, call depth) are right-aligned in
// 10 characters; the date-time is "dd/mm/yyyy hh:mm:ss". Both take and return Windows-1252
// bytes (the labels' accents included), since the run log they are appended to is data of the
// system; the UI converts at its edge.
#pragma once

#include "platform/datetime.h"
#include "platform/error.h"

#include <string>
#include <string_view>

namespace zorp {

// The message-box title both reports are shown under.
inline constexpr std::string_view kErrorReportTitle =
    "Error del Sistema - Se recomienda llamar a Soporte ZORP";

struct ReportFields {
    int number = 0;
    int line = 0;
    std::string message;    // cp1252
    std::string procedure;  // cp1252
    std::string details;    // cp1252: the error's parameter (missing file, variable, ...)
    int stack_level = 0;
    std::string line_contents;  // cp1252: text of the failing statement
    std::string table;          // alias of the current work area ("" when none)
    LocalDateTime when;         // current date and time
};

// Fields from an Error: number, line (Error::line()), message, procedure, details, stack level
// and statement as the Error captured them; `table` and `when` from the caller.
ReportFields report_fields(const Error& e, std::string table, LocalDateTime when);

std::string handler_report(const ReportFields& f);
std::string guarded_report(const ReportFields& f);

}  // namespace zorp
