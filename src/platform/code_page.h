// Single-byte code pages other than the engine's own (docs/architecture.md, Text). A code page
// is named by its Windows number: 437, 850, 852, 866, 1250 to 1258; 1252 is the engine's, whose
// rules (text.h) it keeps exactly. The tables behind each page are built once, through the C
// library's iconv, the first time the page is used; afterwards every conversion is a lookup.
#pragma once

#include <string>
#include <string_view>

namespace zorp::text {

inline constexpr int kEngineCodePage = 1252;

// Whether text in code page `cp` can be converted here (a page iconv does not know cannot).
bool code_page_known(int cp);
// "cp1250", the name messages use.
std::string code_page_label(int cp);

// Bytes in code page `cp` as UTF-8. A byte the page leaves unassigned shows as U+FFFD (in
// cp1252 it keeps the engine's rule). An unknown page is taken as cp1252.
std::string utf8_of(std::string_view bytes, int cp);
// UTF-8 text in code page `cp`: false when a character has no byte there, or the text is not
// UTF-8 (`out` is then unspecified).
bool from_utf8(std::string_view utf8_text, int cp, std::string& out);
// Bytes of code page `from` in code page `to`: false when a character has no byte in `to`.
// The same page, or a text of ASCII bytes only, is copied as it is.
bool recode(std::string_view bytes, int from, int to, std::string& out);
// The first of the code pages this program knows that holds every character of `utf8_text`
// (cp1252 first), or 0 when none does.
int code_page_holding(std::string_view utf8_text);

// Upper and lower case of one byte in code page `cp` (a letter whose other case the page
// lacks stays as it is). For cp1252 these are text::upper and text::lower.
char upper_in(char c, int cp);
char lower_in(char c, int cp);
std::string upper_in(std::string_view s, int cp);
std::string lower_in(std::string_view s, int cp);

}  // namespace zorp::text
