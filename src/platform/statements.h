// The statement runner (docs/architecture.md): how an object's error handler
// is modelled. An operation runs its statements as steps; a step that throws goes to the
// handler, which answers Continue (go on with the next step) or Cancel (run the rollback hook,
// then unwind with ProgramEnd). A loop over rows makes each row's body a step, so Continue
// goes on with the next row. Steps nest: the innermost running step handles a failure.
//
//     Statements run{[&](const FailedStep& f) { return rutina.Error(f); }, rollback_all};
//     run("USE ejecutora", [&] { ... });
//     run.each("SCAN", rows, [&](const Row& r) { ... });
//
// What a step catches: zorp::Error, and any other std::exception converted to a zorp::Error
// (number 1098, or 43 for lack of memory). zorp::Unwind (ProgramEnd, a scripted UI's failed
// expectation) always passes through, as do exceptions not derived from std::exception.
#pragma once

#include "platform/error.h"
#include "platform/source_location.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorp {

enum class Resolution { Continue, Cancel };

// What the handler is told about a failed step. `error` keeps what the throw site captured
// (error.procedure(), error.stack_level()); `statement` and `line` are the failing step's.
struct FailedStep {
    Error error;
    std::string statement;
    int line = 0;
};

using ErrorHandler = std::function<Resolution(const FailedStep&)>;
using RollbackHook = std::function<void()>;

// Turns the exception in flight (inside a catch block) into a zorp::Error; rethrows Unwind and
// anything not derived from std::exception.
Error current_exception_as_error();

class Statements {
  public:
    explicit Statements(ErrorHandler handler, RollbackHook rollback = {},
                        int cancel_exit_code = ProgramEnd::kStopped);

    // Runs `body` as one step. Returns true when it completed, false when it failed and the
    // handler answered Continue. On Cancel: the rollback hook runs (an exception it throws is
    // dropped: the program ends regardless), then ProgramEnd is thrown.
    bool operator()(std::string_view statement, const std::function<void()>& body,
                    SourceLocation where = SourceLocation::current());

    // A loop whose every iteration is a step: body(row) for each row of `rows`.
    template <class Range, class Fn>
    void each(std::string_view statement, Range&& rows, Fn&& body,
              SourceLocation where = SourceLocation::current()) {
        for (auto&& row : rows)
            (*this)(
                statement, [&] { body(row); }, where);
    }
    // A loop driven by `next` (advance and tell whether there is a current row, as a scan
    // does): `next` itself runs outside the steps, so its failure is not swallowed.
    void loop(std::string_view statement, const std::function<bool()>& next,
              const std::function<void()>& body, SourceLocation where = SourceLocation::current()) {
        while (next()) (*this)(statement, body, where);
    }

    // How many steps failed and were continued.
    int failures() const { return failures_; }

  private:
    ErrorHandler handler_;
    RollbackHook rollback_;
    int cancel_exit_code_;
    int failures_ = 0;
};

// A guarded block: runs `body`; a zorp::Error (or other std::exception, converted as
// above) goes to `on_error(const Error&)`; Unwind passes through. Returns true when `body`
// completed.
template <class Body, class OnError>
bool guarded(Body&& body, OnError&& on_error) {
    std::optional<Error> failure;
    try {
        body();
        return true;
    } catch (...) {
        failure.emplace(current_exception_as_error());
    }
    on_error(static_cast<const Error&>(*failure));
    return false;
}

}  // namespace zorp
