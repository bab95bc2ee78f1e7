// The last line of defence of the program's entry point: whatever escapes a command ends the
// program with a message on `err` and a non-zero status, never silently.
#pragma once

#include <functional>
#include <ostream>

namespace zorp::cli {

// Runs `body` and returns its status. An exception that escapes it is reported on `err` and
// gives status 1 (a ProgramEnd gives its own status): zorp::Error with its message and
// details (code-page text, shown as UTF-8), std::bad_alloc as lack of memory, any other
// std::exception with its what(), and anything else as an unexpected failure.
int run_guarded(std::ostream& err, const std::function<int()>& body);

}  // namespace zorp::cli
