// The program's entry point ends every escaping failure with a message and a non-zero status.
#include "cli/guarded.h"
#include "platform/error.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zorp::cli {
namespace {

struct Case {
    const char* name;
    std::function<int()> body;
    int status;
    // Empty means that nothing at all may be written.
    std::string message;  // what the error stream must say, exactly
};

TEST(RunGuarded, EveryEscapingFailureEndsWithAMessageAndAStatus) {
    // Not derived from std::exception, so a handler for that type does not catch it.
    struct Odd {};
    // ProgramEnd is an ordinary end: its status is returned and its text "done" is not printed.
    const Case cases[] = {
        {"success", [] { return 0; }, 0, ""},
        {"status of the command", [] { return 3; }, 3, ""},
        {"program end", []() -> int { throw ProgramEnd("done", 2); }, 2, ""},
        {"engine error",
         []() -> int {
             // Thrown in cp1252 but expected in the encoding of this source, so the message must
             // be converted back on output. The second argument appears in parentheses.
             throw Error(err::kFileNotFound, cp1252("table años not found"), "look again");
         },
         1, "zorp: table años not found (look again)\n"},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, 1, "zorp: not enough memory\n"},
        {"standard exception", []() -> int { throw std::out_of_range("stoi"); }, 1, "zorp: stoi\n"},
        {"anything else", []() -> int { throw Odd{}; }, 1,
         "zorp: stopped by an unexpected failure\n"},
    };
    for (const Case& c : cases) {
        // A new stream for each case, so the exact comparison sees one message.
        std::ostringstream err;
        EXPECT_EQ(run_guarded(err, c.body), c.status) << c.name;
        EXPECT_EQ(err.str(), c.message) << c.name;
    }
}

}  // namespace
}  // namespace zorp::cli
