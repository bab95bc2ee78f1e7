/*
 * Converts text between UTF-8 and single-byte code pages, and changes letter case within a page,
 * through one table per page. The first use of a page builds its table: the code point of each
 * byte comes from the engine's own rules or from iconv, the reverse map is derived from that, and
 * the case pairs come last. Later calls look bytes and code points up in the same table, and ASCII
 * text often needs no table. A finished table does not change and is shared by the threads; only
 * finding or building one takes a lock.
 */
#include "platform/code_page.h"

#include "platform/text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zorp::text {
namespace {

// Marks a byte with no character in the page. Such bytes are kept out of from_unicode, so U+FFFD
// never converts back to one of them.
constexpr char32_t kUnassigned = 0xFFFD;

// to_unicode, upper and lower are indexed by the byte as unsigned; upper and lower hold bytes of
// the same page.
struct Page {
    std::array<char32_t, 256> to_unicode{};
    std::unordered_map<char32_t, unsigned char> from_unicode;
    std::array<char, 256> upper{}, lower{};
    bool ascii_compatible = false;  // bytes below 0x80 are the ASCII letters they look like
};

// The code point of every byte, asking iconv one byte at a time.
bool fill_from_iconv(int cp, Page& p) {
    const std::string name = "CP" + std::to_string(cp);
    iconv_t cd = ::iconv_open("UTF-32LE", name.c_str());
    // iconv_open returns (iconv_t)-1 for a page it does not know; the caller then drops the
    // half-made table.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(out);
        std::size_t in_left = 1, out_left = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = ::iconv(cd, &inp, &in_left, &outp, &out_left);
        // A byte gets an entry only if it gives exactly one code point, 4 of the 8 bytes of out.
        // An error, no output or a second code point leaves it unassigned.
        if (r == static_cast<std::size_t>(-1) || out_left != 4) {
            p.to_unicode[b] = kUnassigned;
            continue;
        }
        // Put together from the low byte up, as UTF-32LE orders them, whatever the machine's own
        // byte order.
        p.to_unicode[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    ::iconv_close(cd);
    return true;
}

// Case pairs from the Unicode rules of the C library, kept when both letters are in the page.
void fill_cases(Page& p) {
    // Opened once and passed explicitly, so the program's current locale plays no part. If it
    // cannot be opened, each byte is its own upper and lower case.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    for (int b = 0; b < 256; ++b) {
        p.upper[b] = p.lower[b] = static_cast<char>(b);
        const char32_t u = p.to_unicode[b];
        if (u == kUnassigned || !unicode) continue;
        // Falls back to the byte itself when the page lacks the other case: ÿ is 0x98 in cp437,
        // which has no Ÿ, so its upper case stays 0x98.
        auto byte_of = [&](wint_t w) {
            auto it = p.from_unicode.find(static_cast<char32_t>(w));
            return it == p.from_unicode.end() ? static_cast<char>(b)
                                              : static_cast<char>(it->second);
        };
        p.upper[b] = byte_of(::towupper_l(static_cast<wint_t>(u), unicode));
        p.lower[b] = byte_of(::towlower_l(static_cast<wint_t>(u), unicode));
    }
}

std::unique_ptr<Page> build(int cp) {
    auto p = std::make_unique<Page>();
    if (cp == kEngineCodePage) {
        for (int b = 0; b < 256; ++b) p->to_unicode[b] = code_point(static_cast<unsigned char>(b));
    } else if (!fill_from_iconv(cp, *p)) {
        return nullptr;
    }
    // Counts down so that the lowest byte is written last and wins when two bytes share a code
    // point.
    for (int b = 255; b >= 0; --b)
        if (p->to_unicode[b] != kUnassigned)
            p->from_unicode[p->to_unicode[b]] = static_cast<unsigned char>(b);
    p->ascii_compatible = true;
    for (int b = 0; b < 0x80; ++b)
        if (p->to_unicode[b] != static_cast<char32_t>(b)) p->ascii_compatible = false;
    if (cp == kEngineCodePage) {
        for (int b = 0; b < 256; ++b) {
            p->upper[b] = upper(static_cast<char>(b));
            p->lower[b] = lower(static_cast<char>(b));
        }
    } else {
        // Needs from_unicode filled, since it looks up there the byte of each letter's other case.
        fill_cases(*p);
    }
    return p;
}

// The table of a page; null when iconv does not know it. Built once, never freed.
const Page* page(int cp) {
    // Each thread remembers its last page, so repeated calls for it take no lock. The starting
    // pair, 0 and null, is already the right answer for page 0.
    thread_local int last_cp = 0;
    thread_local const Page* last_page = nullptr;
    if (cp == last_cp) return last_page;
    static std::mutex m;
    static std::map<int, std::unique_ptr<Page>> pages;
    std::lock_guard<std::mutex> lock(m);
    auto it = pages.find(cp);
    // A null is stored as well, so iconv is asked only once about an unknown page. Building under
    // the lock keeps two threads from making the same table.
    if (it == pages.end()) it = pages.emplace(cp, cp > 0 && cp < 65536 ? build(cp) : nullptr).first;
    last_cp = cp;
    last_page = it->second.get();
    return last_page;
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Leading bits go in the first byte, then six bits per byte: é, U+00E9, gives 0xC0 | 3 = C3 and
// 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

bool code_page_known(int cp) {
    return page(cp) != nullptr;
}

std::string code_page_label(int cp) {
    return "cp" + std::to_string(cp);
}

std::string utf8_of(std::string_view bytes, int cp) {
    // p stays null for the engine's page, for ASCII text and for an unknown page; all three go
    // through utf8().
    const Page* p = cp == kEngineCodePage || ascii(bytes) ? nullptr : page(cp);
    if (!p) return utf8(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (unsigned char c : bytes) append_utf8(out, p->to_unicode[c]);
    return out;
}

bool from_utf8(std::string_view utf8_text, int cp, std::string& out) {
    const Page* p = page(cp);
    if (!p) return false;
    out.clear();
    out.reserve(utf8_text.size());
    for (std::size_t i = 0; i < utf8_text.size();) {
        if (p->ascii_compatible && static_cast<unsigned char>(utf8_text[i]) < 0x80) {
            // A run of ASCII is itself in the page: copied whole, no lookup per letter.
            std::size_t end = i + 1;
            while (end < utf8_text.size() && static_cast<unsigned char>(utf8_text[end]) < 0x80)
                ++end;
            out.append(utf8_text.data() + i, end - i);
            i = end;
            continue;
        }
        // decode_utf8 moves i past the character it read, which is what carries the loop forward
        // here.
        const char32_t u = decode_utf8(utf8_text, i);
        auto it = p->from_unicode.find(u);
        if (u == kMalformedUtf8 || it == p->from_unicode.end()) return false;
        out += static_cast<char>(it->second);
    }
    return true;
}

bool recode(std::string_view bytes, int from, int to, std::string& out) {
    if (from == to || ascii(bytes)) {
        out.assign(bytes.data(), bytes.size());
        return true;
    }
    const Page* a = page(from);
    const Page* b = page(to);
    if (!a || !b) return false;
    // Built aside, so a failure leaves out as it was, and bytes may even be a view of out.
    std::string result;
    result.reserve(bytes.size());
    for (unsigned char c : bytes) {
        auto it = b->from_unicode.find(a->to_unicode[c]);
        if (a->to_unicode[c] == kUnassigned || it == b->from_unicode.end()) return false;
        result += static_cast<char>(it->second);
    }
    out = std::move(result);
    return true;
}

int code_page_holding(std::string_view utf8_text) {
    static constexpr int kPages[] = {1252, 1250, 1251, 1253, 1254, 1257, 1255,
                                     1256, 1258, 437,  850,  852,  866};
    // ASCII text, the empty text included, is answered without trying a conversion.
    if (ascii(utf8_text) && code_page_known(kPages[0])) return kPages[0];
    std::string scratch;
    for (int cp : kPages)
        if (from_utf8(utf8_text, cp, scratch)) return cp;
    return 0;
}

char upper_in(char c, int cp) {
    if (cp == kEngineCodePage) return upper(c);
    const Page* p = page(cp);
    // An unknown page falls back to the engine's case rules, as utf8_of does for its characters.
    return p ? p->upper[static_cast<unsigned char>(c)] : upper(c);
}

char lower_in(char c, int cp) {
    if (cp == kEngineCodePage) return lower(c);
    const Page* p = page(cp);
    return p ? p->lower[static_cast<unsigned char>(c)] : lower(c);
}

}  // namespace zorp::text

namespace zorp::text {

std::string upper_in(std::string_view s, int cp) {
    if (cp == kEngineCodePage) return upper(s);
    std::string out(s);
    // Goes byte by byte, so the length never changes; page() answers from the thread's remembered
    // page after the first letter.
    for (char& c : out) c = upper_in(c, cp);
    return out;
}

std::string lower_in(std::string_view s, int cp) {
    if (cp == kEngineCodePage) return lower(s);
    std::string out(s);
    for (char& c : out) c = lower_in(c, cp);
    return out;
}

}  // namespace zorp::text
