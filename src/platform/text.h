// Text helpers over Windows-1252 bytes, the code page of all data inside the engine and the
// libraries (docs/architecture.md). UTF-8 appears only at the edges (UI, console, logs, OS paths,
// command-line arguments); `cp1252()` and `utf8()` convert there.
//
// Conversion rules (both directions are total and never throw):
// - cp1252 -> UTF-8 maps all 256 bytes. The five bytes the code page leaves unassigned (0x81,
//   0x8D, 0x8F, 0x90, 0x9D) become the C1 control code points U+0081, U+008D, U+008F, U+0090,
//   U+009D, so that cp1252 -> UTF-8 -> cp1252 gives back every byte string unchanged.
// - UTF-8 -> cp1252 maps every code point the code page has (those five C1 code points back to
//   their bytes); a code point it lacks, and every byte of malformed UTF-8 (bad lead byte,
//   missing or stray continuation byte, overlong form, surrogate, beyond U+10FFFF), becomes '?'.
//   Each malformed sequence gives one '?' per maximal bad subpart, as the Unicode standard
//   recommends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorp::text {

// Windows-1252 bytes -> UTF-8.
std::string utf8(std::string_view cp1252_bytes);
// UTF-8 -> Windows-1252 bytes ('?' for what the code page lacks and for malformed input).
std::string cp1252(std::string_view utf8_text);
// Whether the UTF-8 text converts without any '?' substitution.
bool representable_in_cp1252(std::string_view utf8_text);
// The Unicode code point of one cp1252 byte, and the byte of a code point (-1 if none).
char32_t code_point(unsigned char byte);
int byte_of(char32_t code_point);
// Decodes the UTF-8 sequence at s[i] and advances i past it: the code point, or
// kMalformedUtf8 after skipping the maximal malformed subpart (at least one byte).
inline constexpr char32_t kMalformedUtf8 = 0xFFFFFFFF;
char32_t decode_utf8(std::string_view s, std::size_t& i);

// Upper and lower case in the code page: a-z, the accented letters 0xE0-0xFE (not 0xF7) <->
// 0xC0-0xDE (not 0xD7), and the pairs 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E, 0xFF/0x9F. Other bytes
// (0xDF, 0xB5, digits, punctuation) are unchanged. Widths never change.
char upper(char c);
char lower(char c);
std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Padding to exactly `width` bytes (width <= 0 gives ""), as the xBase PADR, PADL and PADC do:
// a shorter text is filled with `fill` on the right, on the left, or on both sides (the extra
// byte to the right); a longer text is cut to its first `width` bytes in all three.
std::string pad_right(std::string_view s, int width, char fill = ' ');
std::string pad_left(std::string_view s, int width, char fill = ' ');
std::string pad_center(std::string_view s, int width, char fill = ' ');

// Trimming of blanks (the space byte 0x20 only, as the xBase functions do).
std::string_view trim(std::string_view s);   // both ends (ALLTRIM)
std::string_view rtrim(std::string_view s);  // trailing (TRIM / RTRIM)
std::string_view ltrim(std::string_view s);  // leading (LTRIM)
// Trimming of any byte in `set`.
std::string_view trim_any(std::string_view s, std::string_view set);

// Text equality of the system's conventions: the comparison stops at the end of the
// right-hand text, so "abcd" equals "abc", "abc" equals "", but "ab" does not equal "abc" and
// "ab" does not equal "ab " (the left text is shorter). Not symmetric: mind the order.
bool prefix_equal(std::string_view left, std::string_view right);
// Exact equality, byte for byte (the `==` comparison of the xBase dialect).
bool exact_equal(std::string_view left, std::string_view right);
// Equality with the shorter text padded with blanks (the dialect's `=` under SET EXACT ON).
bool padded_equal(std::string_view left, std::string_view right);
// Case-insensitive exact equality in the code page.
bool iequal(std::string_view left, std::string_view right);

// Numbers right-aligned in `width` characters, as the reports and progress labels show them:
// right_aligned(42, 10) == "        42". A number wider than `width` gives `width` asterisks,
// as the dialect's STR does.
std::string right_aligned(std::int64_t n, int width = 10);
// Any text right-aligned in `width` (cut to its last `width` bytes when longer).
std::string right_aligned(std::string_view s, int width);

// Replaces every occurrence of `from` (non-empty) with `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool starts_with_ci(std::string_view s, std::string_view prefix);  // case-insensitive
bool ends_with_ci(std::string_view s, std::string_view suffix);    // case-insensitive

}  // namespace zorp::text

namespace zorp {
// Shorthands for the two conversions, as the code writes them: cp1252("Liquidación").
inline std::string cp1252(std::string_view utf8_text) {
    return text::cp1252(utf8_text);
}
inline std::string utf8(std::string_view cp1252_bytes) {
    return text::utf8(cp1252_bytes);
}
}  // namespace zorp
