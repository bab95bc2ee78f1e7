// zorp::Error: the one exception type of the system. It carries the xBase error number that
// callers test for (109 record in use, 108 file in use, 1705 access denied, 1 file does not
// exist, 1884 uniqueness violated, ...), a message naming the table, file or field, optional
// details, and where it was raised.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace zorp {

// Error numbers the system relies on. Add here rather than scattering literals.
namespace err {
inline constexpr int kFileNotFound = 1;
inline constexpr int kVariableNotFound = 12;
inline constexpr int kFieldNotFound = 47;  // xBase "variable/field not found" as used by our engine
inline constexpr int kInvalidExpression = 10;  // syntax error
inline constexpr int kDataTypeMismatch = 9;
inline constexpr int kTableCorrupt = 15;  // "not a table"
inline constexpr int kFileInUse = 108;
inline constexpr int kRecordInUse = 109;
inline constexpr int kAccessDenied = 1705;
inline constexpr int kUniqueViolation = 1884;
inline constexpr int kTriggerFailed = 1539;
inline constexpr int kFieldNullNotAllowed = 1581;
inline constexpr int kGeneric = 1098;  // user-defined / generic error
}  // namespace err

class Error : public std::runtime_error {
public:
    Error(int number, std::string message, std::string details = {},
          std::source_location where = std::source_location::current())
        : std::runtime_error(message),
          number_(number),
          message_(std::move(message)),
          details_(std::move(details)),
          where_(where) {}

    int number() const noexcept { return number_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& details() const noexcept { return details_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    int number_;
    std::string message_;
    std::string details_;
    std::source_location where_;
};

}  // namespace zorp
