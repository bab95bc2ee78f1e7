// The statement language's lexer and parser over any text: a script split into lines, each
// tokenized and parsed. A syntax error is the expected answer; anything else is a fault.
#include "fuzz_support.h"

#include "engine/statements/lexer.h"
#include "engine/statements/parser.h"

using namespace zorp;
using namespace zorp::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data),
                                  std::min<std::size_t>(size, 4096));
    fuzz::tolerate([&] {
        for (const statements::ScriptLine& line : statements::split_script(script)) {
            fuzz::tolerate([&] { statements::tokenize(line.text); });
            fuzz::tolerate([&] { statements::parse(line.text); });
        }
    });
    return 0;
}
