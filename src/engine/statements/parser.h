// Parser of the statement language: one statement text -> one Statement (ast.h). Keywords are
// matched without case. A statement that does not parse is zorp::Error 10 whose message says
// what was expected and where. Table names must be plain names (no folder, no extension
// other than .DBF is allowed); the executor resolves them.
//
// Scripts: split_script() cuts a script into statements, one per line; blank lines and lines
// starting with `*`, `&&` or `--` are comments; a line ending with `;` continues on the next.
#pragma once

#include "engine/statements/ast.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::statements {

Statement parse(std::string_view statement);

struct ScriptLine {
    std::string text;  // the statement (continuations joined with a blank)
    int line = 0;      // 1-based line where it starts
};
std::vector<ScriptLine> split_script(std::string_view script);

}  // namespace zorp::engine::statements
