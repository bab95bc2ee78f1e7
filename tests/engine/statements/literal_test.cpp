// Literals read without the expression compiler must be the values the compiler makes of the
// same text; anything that is not one plain literal is left to the compiler.
#include "engine/statements/literal.h"

#include "engine/expr/expr.h"

#include <gtest/gtest.h>

using namespace zorp::engine;
using zorp::engine::statements::plain_literal;

namespace {

TEST(PlainLiteral, GivesWhatTheCompilerGives) {
    for (const char* text :
         {"0", "12", "007", "12.25", "0.5", "123456789012.125", "0.1", "2.675", "999999999999999",
          "9999999999999999", "12345678901234567890", "1.000000000000001", "0.30000000000000004",
          "0.00000000000001", "'name 1'", "\"it's\"", "''", "'  padded  '", "'caf\xE9'"}) {
        SCOPED_TRACE(text);
        for (int cp : {1252, 850}) {
            const std::optional<Value> fast = plain_literal(text, cp);
            ASSERT_TRUE(fast.has_value());
            const Value slow = expr::Expression::compile(text, cp).evaluate(expr::BasicContext());
            EXPECT_EQ(*fast, slow);
            EXPECT_EQ(fast->type(), slow.type());
            EXPECT_EQ(fast->width(), slow.width());
            EXPECT_EQ(fast->decimals(), slow.decimals());
            EXPECT_EQ(fast->code_page(), slow.code_page());
            if (fast->is_number()) {
                EXPECT_EQ(fast->as_number(), slow.as_number());  // every bit
            }
        }
    }
}

TEST(PlainLiteral, LeavesEverythingElseToTheCompiler) {
    for (const char* text :
         {"", "-5", "+5", "1e3", "5.", ".5", "1.2.3", "1 + 2", "'a' + 'b'", "'a''b'", "[text]",
          "{^2026-12-21}", ".T.", ".NULL.", "price", "'open", "12abc", "DATE()"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(plain_literal(text, 1252).has_value());
    }
}

}  // namespace
