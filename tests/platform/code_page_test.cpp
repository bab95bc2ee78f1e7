// Code pages other than the engine's: conversions both ways and case pairs of each page.
#include "platform/code_page.h"
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zorp::text {
namespace {

TEST(CodePage, EveryPageConvertsAndFoldsItsOwnLetters) {
    struct Case {
        int cp;
        const char *lower, *upper;  // UTF-8
        const char* missing;        // a letter the page lacks
    };
    const Case cases[] = {
        {437, "peña señor", "PEÑA SEÑOR", "Ł"},          {850, "ångström", "ÅNGSTRÖM", "ł"},
        {1250, "łódź žluťoučký", "ŁÓDŹ ŽLUŤOUČKÝ", "Ж"}, {1251, "ёлка москва", "ЁЛКА МОСКВА", "ñ"},
        {1252, "niño œuvre", "NIÑO ŒUVRE", "Ł"},         {866, "ёлка", "ЁЛКА", "é"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        ASSERT_TRUE(code_page_known(c.cp));
        std::string bytes, up;
        ASSERT_TRUE(from_utf8(c.lower, c.cp, bytes));
        EXPECT_EQ(utf8_of(bytes, c.cp), c.lower);
        EXPECT_EQ(utf8_of(upper_in(bytes, c.cp), c.cp), c.upper);
        ASSERT_TRUE(from_utf8(c.upper, c.cp, up));
        EXPECT_EQ(lower_in(up, c.cp), bytes);
        std::string out;
        EXPECT_FALSE(from_utf8(c.missing, c.cp, out));
        // Through the engine's page and back, where it holds the letters.
        if (recode(bytes, c.cp, kEngineCodePage, out)) {
            std::string back;
            ASSERT_TRUE(recode(out, kEngineCodePage, c.cp, back));
            EXPECT_EQ(back, bytes);
        }
    }
    std::string out;
    EXPECT_FALSE(recode("\xA3", 1250, 1251, out)) << "Ł is not in cp1251";
    EXPECT_TRUE(recode("abc", 1250, 1251, out));
    EXPECT_EQ(out, "abc");
    EXPECT_FALSE(code_page_known(4242));
    EXPECT_EQ(code_page_holding("plain"), 1252);
    EXPECT_EQ(code_page_holding("Łódź"), 1250);
    EXPECT_EQ(code_page_holding("Москва"), 1251);
    EXPECT_EQ(code_page_holding("Łódź Москва"), 0);
}

}  // namespace
}  // namespace zorp::text
