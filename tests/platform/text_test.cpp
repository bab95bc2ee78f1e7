/*
 * Checks conversion between UTF-8 and the one-byte code page 1252, then the case, padding,
 * trimming, comparison and number helpers. The conversion tests cover all 256 byte values before
 * turning to input that cannot be converted. Later tests with accented letters write them in UTF-8
 * and pass them through cp1252 first, because the case helpers work on code-page bytes.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zorp::text {
namespace {

TEST(Cp1252, EveryByteRoundTripsThroughUtf8) {
    // Built byte by byte because it includes the zero byte, at which a string made from a C
    // literal would end.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string u = utf8(all);
    EXPECT_EQ(cp1252(u), all);
    EXPECT_TRUE(representable_in_cp1252(u));
    // Each byte alone too, and to a distinct code point.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(cp1252(utf8(one)), one) << b;
        // Comparing each byte with all smaller ones covers every pair once, so no two bytes can
        // share a code point.
        for (int c = 0; c < b; ++c) ASSERT_NE(code_point(b), code_point(c));
        EXPECT_EQ(byte_of(code_point(static_cast<unsigned char>(b))), b);
    }
}

TEST(Cp1252, KnownMappings) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    };
    // From 0xA0 up a byte equals its code point (0xE1 is U+00E1), but between 0x80 and 0x9F the
    // page has its own assignments, such as 0x80 for the euro sign, U+20AC.
    const Case cases[] = {
        {0x41, "A"},
        {0x80, "\u20AC"},
        {0x8A, "\u0160"},
        {0x9F, "\u0178"},
        {0xA0, "\u00A0"},
        {0xE1, "\u00E1"},
        {0xD1, "\u00D1"},
        {0xFF, "\u00FF"},
        {0x96, "\u2013"},
        {0x85, "\u2026"},
        {0x99, "\u2122"},
        // The five unassigned bytes: their C1 control code points.
        {0x81, "\xC2\x81"},
        {0x8D, "\xC2\x8D"},
        {0x8F, "\xC2\x8F"},
        {0x90, "\xC2\x90"},
        {0x9D, "\xC2\x9D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
        EXPECT_EQ(cp1252(c.utf8), std::string(1, static_cast<char>(c.byte))) << int(c.byte);
    }
    EXPECT_EQ(zorp::cp1252("Liquidación"), "Liquidaci\xF3n");
    EXPECT_EQ(zorp::utf8("N\xFAmero"), "Número");
}

TEST(Cp1252, WhatTheCodePageLacksAndMalformedUtf8BecomeQuestionMarks) {
    struct Case {
        std::string in, out;
    };
    // The number of marks depends on how far a sequence is valid. "\xF0\x9F\x98" is a good
    // beginning cut short and gives one mark; in "\xE0\x80\xAF" the second byte is already not
    // allowed after E0, so each of the three bytes gets its own.
    const Case cases[] = {
        {"\u4E2D", "?"},               // CJK: not in the code page
        {"\U0001F600", "?"},           // emoji (4 bytes) -> one '?'
        {"\xC2\x80", "?"},             // U+0080 is not one of the five
        {"a\x80z", "a?z"},             // stray continuation byte
        {"\xC3", "?"},                 // truncated at the end
        {"\xC3(", "?("},               // lead byte without its continuation
        {"\xC0\xAF", "??"},            // overlong (C0 never valid)
        {"\xE0\x80\xAF", "???"},       // overlong 3-byte form
        {"\xED\xA0\x80", "???"},       // surrogate
        {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"\xF0\x9F\x98", "?"},         // truncated 4-byte: one maximal subpart
        {"\xFF\xFE", "??"},            // bytes never valid
        {"\xE2\x82\xAC\xE2\x82", "\x80?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1252(c.in), c.out) << testing::PrintToString(c.in);
        // A single lost character is enough: the last case holds a valid euro sign but is still
        // refused for its broken tail.
        EXPECT_FALSE(representable_in_cp1252(c.in));
    }
}

TEST(Case, UpperAndLowerInTheCodePage) {
    // No fixed offset links the two cases: á and Á are 0x20 apart, š (0x9A) and Š (0x8A) only
    // 0x10, and ÿ (0xFF) pairs with Ÿ (0x9F).
    EXPECT_EQ(upper(zorp::cp1252("añoÁéíóúüçšžœÿ")), zorp::cp1252("AÑOÁÉÍÓÚÜÇŠŽŒŸ"));
    EXPECT_EQ(lower(zorp::cp1252("AÑOÉŠŽŒŸ")), zorp::cp1252("añoéšžœÿ"));
    // Bytes without a case partner stay: ß, µ, ÷, ×, digits, punctuation, the C1 bytes.
    for (const char* s : {"ß", "µ", "÷", "×", "1", "_", "\u20AC"}) {
        const std::string b = zorp::cp1252(s);
        EXPECT_EQ(upper(b), b) << s;
        EXPECT_EQ(lower(b), b) << s;
    }
    // Consistency over all bytes: a letter's lower case goes back to it.
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        if (upper(c) != c) {
            EXPECT_EQ(lower(upper(c)), c) << i;
        }
        if (lower(c) != c) {
            EXPECT_EQ(upper(lower(c)), c) << i;
        }
    }
}

TEST(Padding, CutsOrFillsToTheWidth) {
    EXPECT_EQ(pad_right("ab", 5), "ab   ");
    EXPECT_EQ(pad_left("ab", 5), "   ab");
    EXPECT_EQ(pad_left("7", 3, '0'), "007");
    // When the blanks cannot be shared evenly the extra one goes to the right: three blanks become
    // one before and two after.
    EXPECT_EQ(pad_center("ab", 5), " ab  ");
    EXPECT_EQ(pad_right("abcdef", 3), "abc");
    // Text that is too long loses its right end even when padding goes on the left.
    EXPECT_EQ(pad_left("abcdef", 3), "abc");
    EXPECT_EQ(pad_center("abcdef", 3), "abc");
    EXPECT_EQ(pad_right("ab", 0), "");
    // A negative width acts like zero.
    EXPECT_EQ(pad_right("ab", -2), "");
}

TEST(Trimming, RemovesBlanksOnly) {
    EXPECT_EQ(trim("  a b  "), "a b");
    EXPECT_EQ(rtrim("  a b  "), "  a b");
    EXPECT_EQ(ltrim("  a b  "), "a b  ");
    EXPECT_EQ(trim("   "), "");
    // Tabs are not blanks here; trim_any is the one that takes a set of characters to remove.
    EXPECT_EQ(trim("\ta\t"), "\ta\t");
    EXPECT_EQ(trim_any("\t a\r\n", " \t\r\n"), "a");
}

TEST(Equality, PrefixTestStopsAtTheEndOfTheRightHandText) {
    struct Case {
        const char* left;
        const char* right;
        bool prefix, exact, padded;
    };
    // The comparison table of the dialect (blank written as ' ').
    const Case cases[] = {
        {"abc", "abc", true, true, true},  {"ab", "abc", false, false, false},
        {"abc", "ab", true, false, false}, {"abc", "ab ", false, false, false},
        {"ab", "ab ", false, false, true}, {"ab ", "ab", true, false, true},
        {"", "ab", false, false, false},   {"ab", "", true, false, false},
        {"", "", true, true, true},        {"", "  ", false, false, true},
    };
    for (const auto& c : cases) {
        // The prefix test asks whether the left text begins with the right one, so swapping the
        // sides changes the answer: "abc" against "ab" holds, "ab" against "abc" does not, and an
        // empty right side matches whatever is on the left.
        EXPECT_EQ(prefix_equal(c.left, c.right), c.prefix) << c.left << "|" << c.right;
        EXPECT_EQ(exact_equal(c.left, c.right), c.exact) << c.left << "|" << c.right;
        // The shorter text counts as filled with blanks, so "ab" equals "ab " and an empty text
        // equals two blanks.
        EXPECT_EQ(padded_equal(c.left, c.right), c.padded) << c.left << "|" << c.right;
    }
    EXPECT_TRUE(iequal(zorp::cp1252("Ñandú"), zorp::cp1252("ÑANDÚ")));
    EXPECT_FALSE(iequal("abc", "abd"));
    EXPECT_TRUE(starts_with_ci("FTDMA005000X.XML", "ftdma"));
    EXPECT_TRUE(ends_with_ci("a.Xml", ".XML"));
    // The ending is longer than the text, which must give false without looking before the start.
    EXPECT_FALSE(ends_with_ci("ml", ".XML"));
}

TEST(Numbers, RightAlignedInTheWidth) {
    EXPECT_EQ(right_aligned(42), "        42");
    EXPECT_EQ(right_aligned(0), "         0");
    EXPECT_EQ(right_aligned(-1705), "     -1705");
    EXPECT_EQ(right_aligned(1234567890), "1234567890");
    // Eleven digits do not fit the default width of ten, so the field is filled with stars instead
    // of showing a cut, misleading number.
    EXPECT_EQ(right_aligned(12345678901LL), "**********");
    EXPECT_EQ(right_aligned(100, 3), "100");
    EXPECT_EQ(right_aligned("ab", 4), "  ab");
    EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
    // Replacement runs from the left without overlap: the first two letters become "b" and the
    // last "a" has no partner.
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
}

}  // namespace
}  // namespace zorp::text
