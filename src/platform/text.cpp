// Windows-1252 <-> UTF-8, case, padding, trimming and comparisons (see text.h).
#include "platform/text.h"

#include <array>
#include <cstdio>

namespace zorp::text {
namespace {

// Code points of the bytes 0x80-0x9F; the five unassigned bytes map to their C1 code points.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Appends the shortest UTF-8 form of the code point, six bits per continuation byte. For example
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr char32_t kInvalid = kMalformedUtf8;

// Decodes one UTF-8 sequence at s[i]; sets `len` to the bytes consumed (the maximal subpart
// when malformed) and returns kInvalid for a malformed sequence.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    int need;
    // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte, and
    // the loop widens them again after it.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; they fall
    // through to kInvalid with one byte consumed.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
        // 0x9F would encode a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F
        // would pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return kInvalid;
    }
    for (int k = 0; k < need; ++k) {
        if (i + len >= s.size()) return kInvalid;
        const auto b = static_cast<unsigned char>(s[i + len]);
        // The offending byte is not counted in `len`, so the caller's next decode starts on it. E2
        // 82 41 gives one kInvalid with a length of 2, then the letter A.
        if (b < lo || b > hi) return kInvalid;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return cp;
}

}  // namespace

char32_t decode_utf8(std::string_view s, std::size_t& i) {
    std::size_t len;
    const char32_t cp = decode(s, i, len);
    // `len` is at least 1 even for malformed input, so a loop over the text always advances. The
    // caller must keep i below s.size(), since decode reads s[i] unchecked.
    i += len;
    return cp;
}

char32_t code_point(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
    return byte;
}

int byte_of(char32_t cp) {
    // Code points 0x80-0x9F are not returned directly, because most of those bytes stand for other
    // characters. They go through the table: U+0081 is found at index 1 and gives 0x81, while
    // U+0080 is absent and gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    return -1;
}

std::string utf8(std::string_view bytes) {
    std::string out;
    // The extra quarter is only a guess at the growth from non-ASCII bytes, which take two or
    // three bytes each; the string still grows when it falls short.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            put_utf8(out, code_point(b));
    }
    return out;
}

std::string cp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        const char32_t cp = decode(s, i, len);
        const int b = cp == kInvalid ? -1 : byte_of(cp);
        // One '?' stands for the whole decoded sequence, so an unmapped four-byte character
        // shrinks to a single byte.
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
        i += len;
    }
    return out;
}

bool representable_in_cp1252(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        const char32_t cp = decode(s, i, len);
        if (cp == kInvalid || byte_of(cp) < 0) return false;
        i += len;
    }
    return true;
}

char upper(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
    // 0xF7 is the division sign; subtracting 32 would turn it into 0xD7, the multiplication sign.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 32);
    switch (b) {
        case 0x9A:
            return static_cast<char>(0x8A);
        case 0x9C:
            return static_cast<char>(0x8C);
        case 0x9E:
            return static_cast<char>(0x8E);
        // 0xFF lies outside the range above because its capital is at 0x9F; subtracting 32 would
        // give 0xDF, the sharp s.
        case 0xFF:
            return static_cast<char>(0x9F);
        default:
            return c;
    }
}

char lower(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
    // The mirror of the range in upper(): 0xD7 is a sign, not a letter, and 0xDF has no
    // counterpart here, so both stay as they are.
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 32);
    switch (b) {
        case 0x8A:
            return static_cast<char>(0x9A);
        case 0x8C:
            return static_cast<char>(0x9C);
        case 0x8E:
            return static_cast<char>(0x9E);
        case 0x9F:
            return static_cast<char>(0xFF);
        default:
            return c;
    }
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string pad_right(std::string_view s, int width, char fill) {
    if (width <= 0) return {};
    const auto w = static_cast<std::size_t>(width);
    if (s.size() >= w) return std::string(s.substr(0, w));
    std::string out(s);
    out.append(w - s.size(), fill);
    return out;
}

std::string pad_left(std::string_view s, int width, char fill) {
    if (width <= 0) return {};
    const auto w = static_cast<std::size_t>(width);
    // Too long a text loses its end here too, although the padding goes on the left;
    // right_aligned() is the one that keeps the end.
    if (s.size() >= w) return std::string(s.substr(0, w));
    std::string out(w - s.size(), fill);
    out.append(s);
    return out;
}

std::string pad_center(std::string_view s, int width, char fill) {
    if (width <= 0) return {};
    const auto w = static_cast<std::size_t>(width);
    if (s.size() >= w) return std::string(s.substr(0, w));
    // Halving rounds down, so an odd byte goes to the right: "abc" in width 8 needs 5 blanks, 2
    // before and 3 after.
    const std::size_t total = w - s.size(), left = total / 2;
    std::string out(left, fill);
    out.append(s);
    out.append(total - left, fill);
    return out;
}

// The result is a view into `s`, as in the other trim functions, so it must not outlive the text
// it was taken from.
std::string_view trim_any(std::string_view s, std::string_view set) {
    const auto b = s.find_first_not_of(set);
    // A text made up entirely of bytes from `set` gives an empty view; without this exit, substr
    // would throw on npos.
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

std::string_view trim(std::string_view s) {
    return trim_any(s, " ");
}

std::string_view rtrim(std::string_view s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

std::string_view ltrim(std::string_view s) {
    const auto b = s.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

bool prefix_equal(std::string_view left, std::string_view right) {
    // The size test comes first because compare() would otherwise see a shortened left text.
    return left.size() >= right.size() && left.compare(0, right.size(), right) == 0;
}

bool exact_equal(std::string_view left, std::string_view right) {
    return left == right;
}

bool padded_equal(std::string_view left, std::string_view right) {
    // Dropping trailing blanks from both sides has the same effect as padding the shorter one,
    // without building a copy. "ab" equals "ab  ", but " ab" does not equal "ab".
    return rtrim(left) == rtrim(right);
}

bool iequal(std::string_view a, std::string_view b) {
    // Case mapping works byte by byte and keeps widths, so texts of different lengths cannot be
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string right_aligned(std::int64_t n, int width) {
    const std::string digits = std::to_string(n);
    if (width <= 0) return {};
    // The minus sign counts as a character: -1234 in width 4 gives "****" rather than a cut number
    // that could be misread.
    if (digits.size() > static_cast<std::size_t>(width))
        return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

std::string right_aligned(std::string_view s, int width) {
    if (width <= 0) return {};
    const auto w = static_cast<std::size_t>(width);
    // Keeps the tail: "abcdef" in width 4 gives "cdef".
    if (s.size() >= w) return std::string(s.substr(s.size() - w));
    return std::string(w - s.size(), ' ') + std::string(s);
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would be found at every position without moving `pos`, and the loop would
    // not end.
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // The search resumes after the match in the source text, so inserted text is not scanned
        // again: replacing "a" with "aa" in "aba" gives "aabaa".
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    // The size test must precede the comparison, since substr would shorten its result silently.
    return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    // This size test also keeps the subtraction from wrapping below zero.
    return s.size() >= suffix.size() && iequal(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace zorp::text
