// Procedure and statement scopes: what the error reports give as "procedure", "call depth",
// "line" and "text of the failing statement". Every operation of the
// library objects opens a ProcedureScope with its described name; the statement runner
// (statements.h) opens a StatementScope for each step. A zorp::Error captures the innermost
// of both when it is constructed, so the report still knows them after the stack unwound.
// Per thread; header-only so that error.h stays self-contained.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorp {

namespace detail {
struct StatementFrame {
    std::string text;
    int line = 0;
};
inline thread_local std::vector<std::string> procedure_stack;
inline thread_local std::vector<StatementFrame> statement_stack;
}  // namespace detail

class ProcedureScope {
  public:
    explicit ProcedureScope(std::string_view name) { detail::procedure_stack.emplace_back(name); }
    ~ProcedureScope() { detail::procedure_stack.pop_back(); }
    ProcedureScope(const ProcedureScope&) = delete;
    ProcedureScope& operator=(const ProcedureScope&) = delete;

    // Open scopes on this thread: 1 inside the outermost operation, 0 outside any.
    static int depth() { return static_cast<int>(detail::procedure_stack.size()); }
    // Name of the innermost open scope ("" when none).
    static std::string name() {
        return detail::procedure_stack.empty() ? std::string() : detail::procedure_stack.back();
    }
};

class StatementScope {
  public:
    StatementScope(std::string_view text, int line) {
        detail::statement_stack.push_back({std::string(text), line});
    }
    ~StatementScope() { detail::statement_stack.pop_back(); }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

    // Text and source line of the innermost running step ("" and 0 when none).
    static std::string text() {
        return detail::statement_stack.empty() ? std::string()
                                               : detail::statement_stack.back().text;
    }
    static int line() {
        return detail::statement_stack.empty() ? 0 : detail::statement_stack.back().line;
    }
};

}  // namespace zorp
