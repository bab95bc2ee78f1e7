// The statement runner and the conversion of exceptions to zorp::Error (see statements.h).
#include "platform/statements.h"

#include <new>

namespace zorp {

Error current_exception_as_error() {
    try {
        // Rethrowing the exception in flight lets the clauses below sort it by type. This needs an
        // active catch block; a bare throw without one ends the process through std::terminate.
        throw;
    } catch (const Unwind&) {
        throw;
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Error(err::kNotEnoughMemory,
                     "There is not enough memory to complete this operation");
    } catch (const std::exception& e) {
        return Error(err::kGeneric, e.what());
    }
}

Statements::Statements(ErrorHandler handler, RollbackHook rollback, int cancel_exit_code)
    : handler_(std::move(handler)),
      rollback_(std::move(rollback)),
      cancel_exit_code_(cancel_exit_code) {}

bool Statements::operator()(std::string_view statement, const std::function<void()>& body,
                            SourceLocation where) {
    // Declared outside the inner block so that the record outlives the StatementScope, which has
    // already ended when the handler is called.
    std::optional<FailedStep> failed;
    {
        StatementScope scope(statement, static_cast<int>(where.line()));
        try {
            body();
            return true;
        } catch (...) {
            failed.emplace(FailedStep{current_exception_as_error(), std::string(statement),
                                      static_cast<int>(where.line())});
        }
    }
    ++failures_;
    // With no handler set, a failed step counts as Cancel.
    const Resolution r = handler_ ? handler_(*failed) : Resolution::Cancel;
    if (r == Resolution::Continue) return false;
    if (rollback_) {
        try {
            rollback_();
        } catch (const Unwind&) {
            // An Unwind thrown by the rollback hook replaces the ProgramEnd below, so its own
            // reason for ending is the one that reaches the caller.
            throw;
        } catch (...) {
            // The program ends regardless; a failing rollback must not keep it running.
        }
    }
    throw ProgramEnd("cancelled in the error handler", cancel_exit_code_);
}

}  // namespace zorp
