// zorp::Error: the one exception type of the system. It carries the xBase error number that
// callers test for (109 record in use, 108 file in use, 1705 access denied, 1 file does not
// exist, 1884 uniqueness violated, ...), a message naming the table, file or field, optional
// details, and where it was raised. Message and details are text in the data code page
// (Windows-1252, like all data; build accented literals with zorp::cp1252()); convert with
// zorp::utf8() when printing.
//
// An Error also records, when it is constructed, the innermost ProcedureScope's name and the
// call depth, and the innermost running statement's text and line (procedure.h), for the
// error reports (error_report.h).
//
// zorp::Unwind is the other kind of exception: an unwinding that no error handler, statement
// runner or guarded block may stop (ProgramEnd, a scripted UI's failed expectation). Catch
// sites that catch std::exception must let it through: catch (const zorp::Unwind&) { throw; }
// first, or use zorp::guarded (statements.h).
#pragma once

#include "platform/procedure.h"
#include "platform/source_location.h"

#include <exception>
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
inline constexpr int kNotEnoughMemory = 43;
inline constexpr int kRecordOutOfRange = 5;
inline constexpr int kFileInUse = 108;
inline constexpr int kRecordInUse = 109;
inline constexpr int kCannotCreateFile = 1102;
inline constexpr int kAccessDenied = 1705;
inline constexpr int kUniqueViolation = 1884;
// Compound indexes: a damaged tag, an unknown tag, a key too long, a sort order we cannot apply.
inline constexpr int kInvalidKeyLength = 112;
inline constexpr int kIndexCorrupt = 114;
inline constexpr int kTagNotFound = 1683;
inline constexpr int kCollationNotFound = 1915;
inline constexpr int kTriggerFailed = 1539;
// Buffering: closing or reverting past pending changes, and a row changed by another user.
inline constexpr int kUncommittedChanges = 1545;
inline constexpr int kUpdateConflict = 1585;
inline constexpr int kFieldNullNotAllowed = 1581;
inline constexpr int kFieldRuleViolated = 1582;
inline constexpr int kRowRuleViolated = 1583;
inline constexpr int kGeneric = 1098;  // user-defined / generic error
// Expressions: an unknown function is error 1 because the dialect then looks for a program
// file of that name; the others are the dialect's own numbers.
inline constexpr int kFunctionNotFound = 1;
inline constexpr int kInvalidArgument = 11;  // function argument value, type or count invalid
inline constexpr int kAliasNotFound = 13;
inline constexpr int kNumericOverflow = 39;
inline constexpr int kTooFewArguments = 1229;
inline constexpr int kTooManyArguments = 1230;
inline constexpr int kDivisionByZero = 1307;
inline constexpr int kStringTooLong = 1903;
}  // namespace err

class Error : public std::runtime_error {
  public:
    Error(int number, std::string message, std::string details = {},
          SourceLocation where = SourceLocation::current())
        : std::runtime_error(message),
          number_(number),
          message_(std::move(message)),
          details_(std::move(details)),
          where_(where),
          procedure_(ProcedureScope::name()),
          stack_level_(ProcedureScope::depth()),
          statement_(StatementScope::text()),
          statement_line_(StatementScope::line()) {}

    int number() const noexcept { return number_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& details() const noexcept { return details_; }
    const SourceLocation& where() const noexcept { return where_; }

    // Captured at construction (procedure.h): "" / 0 when raised outside any scope.
    const std::string& procedure() const noexcept { return procedure_; }
    int stack_level() const noexcept { return stack_level_; }
    const std::string& statement() const noexcept { return statement_; }
    int statement_line() const noexcept { return statement_line_; }
    // The line a report shows: the failing statement's line when raised inside a step, else the
    // line of the throw site.
    int line() const noexcept {
        return statement_line_ != 0 ? statement_line_ : static_cast<int>(where_.line());
    }

  private:
    int number_;
    std::string message_;
    std::string details_;
    SourceLocation where_;
    std::string procedure_;
    int stack_level_;
    std::string statement_;
    int statement_line_;
};

// Base of the exceptions that end work rather than report an error (see the header comment).
class Unwind : public std::exception {
  public:
    explicit Unwind(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    std::string what_;
};

// The program ends here, cleanly (an error handler answered Cancel, checkspace found too little
// space, a screen's "Salir"). main catches it and exits with exit_code(); everything on the way
// out is unwound by destructors. Exit codes: 0 the work reached its end, 2 it was ended early by
// a choice or a refusal (1 is left for errors).
class ProgramEnd : public Unwind {
  public:
    static constexpr int kCompleted = 0;
    static constexpr int kStopped = 2;
    explicit ProgramEnd(std::string reason, int exit_code = kStopped)
        : Unwind("program end: " + reason), reason_(std::move(reason)), exit_code_(exit_code) {}
    const std::string& reason() const noexcept { return reason_; }
    int exit_code() const noexcept { return exit_code_; }

  private:
    std::string reason_;
    int exit_code_;
};

}  // namespace zorp
