// Field values inside record images.
#include "engine/format/record.h"

#include "engine/format/bytes.h"
#include "engine/value/convert.h"
#include "platform/calendar.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zorp::engine::format {
namespace {

// Digits of an N field: sign, digits, point, digits, blanks around. Exact for up to 18
// significant digits (mantissa and power of ten are exact doubles, one rounding); anything
// else goes to strtod.
double parse_numeric(const char* p, int n) {
    // The blank-skipping, sign and digit steps share the cursor i, and the double is built only if
    // i reaches n. " -12.50" gives mantissa 1250 and decimals 2, so 1250 / 100 negated is -12.5.
    // An all-blank field leaves mantissa 0 and returns 0, so callers that must tell blank from
    // zero use blank().
    int i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    std::int64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; i < n; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros count toward the 18 as well. The break leaves i on the 19th digit, so
            // i < n holds below and the text goes to strtod instead of losing digits.
            if (++digits > 18) break;
            mantissa = mantissa * 10 + (c - '0');
            // The bool adds 1 for a digit after the point and 0 for one before it.
            decimals += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
    // For "1E3" the loop stops at the E, and strtod rereads the whole text from p to give 1000. A
    // field of asterisks has no number at its start, so strtod returns 0. The copy is needed
    // because field bytes carry no terminator.
    if (i < n) {  // exponent, overflow stars, too many digits: the general parser
        char buf[32];
        int len = std::min(n, 31);
        std::memcpy(buf, p, len);
        buf[len] = '\0';
        return std::strtod(buf, nullptr);
    }
    static constexpr double kPow10[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    double v = static_cast<double>(mantissa) / kPow10[decimals];
    return negative ? -v : v;
}

// Reads exactly eight bytes as YYYYMMDD, so p must have that many. "20240229" gives 2024, 2 and
// 29. Any byte that is not a digit, blanks included, yields the empty date, as does a day that
// valid_civil refuses, so a damaged date reads as empty and raises no error.
Date parse_date_field(const char* p) {
    int y = 0, m = 0, d = 0;
    for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') return Date{};
        int digit = p[i] - '0';
        if (i < 4)
            y = y * 10 + digit;
        else if (i < 6)
            m = m * 10 + digit;
        else
            d = d * 10 + digit;
    }
    if (!valid_civil(y, m, d)) return Date{};
    return Date{jdn_from_civil(y, m, d)};
}

// Being noreturn, it lets encode end a branch here without a break and without giving the date
// variable a value.
[[noreturn]] void mismatch(const Field& f, const std::string& table, const char* what) {
    throw Error(err::kDataTypeMismatch,
                "data type mismatch: field " + f.name + " of table " + table + " " + what);
}

}  // namespace

// The converted text goes to out, not to the record, so when a letter cannot be converted the
// throw happens before encode has copied any byte.
void recode_for(const DbfHeader& h, const Field& f, const Value& value, const std::string& table,
                std::string& out) {
    const int cp = text_code_page(h, f);
    if (!text::recode(value.text(), value.code_page(), cp, out))
        throw Error(err::kDataTypeMismatch,
                    "field " + f.name + " of table " + table + " keeps its text in " +
                        text::code_page_label(cp) + ", which lacks letters of '" +
                        text::cp1252(text::utf8_of(value.text(), value.code_page())) + "'",
                    "nothing was written");
}

// Starting from all blanks already gives the live mark and the empty form of the character,
// numeric, date and logical fields, so the switch handles only types whose empty form is something
// else.
std::string blank_record(const DbfHeader& h) {
    std::string rec(h.record_length, ' ');
    for (const Field& f : h.fields) {
        switch (f.type) {
            case 'T':
            case 'I':
            case 'B':
            case 'Y':
                std::memset(rec.data() + f.offset, 0, f.width);
                break;
            case 'M':
            case 'G':
            case 'W':
            case 'P':  // block 0: binary in this flavour, blanks in the ten-digit one
                if (f.width == 4) std::memset(rec.data() + f.offset, 0, f.width);
                break;
            case 'V':
            case 'Q':  // empty varchar: length 0 in the last byte, varlength bit set
                std::memset(rec.data() + f.offset, 0, f.width);
                break;
            default:
                break;
        }
    }
    // The flag bytes must be zeroed before the varlength bits go in, or the clearing would wipe
    // them. Bit 10 lands in byte 10 >> 3 = 1 under mask 1 << 2 = 4. Null bits stay 0, meaning not
    // null.
    if (h.null_flags) {
        std::memset(rec.data() + h.null_flags->offset, 0, h.null_flags->width);
        for (const Field& f : h.fields)
            if (f.varlen_bit >= 0)
                rec[h.null_flags->offset + (f.varlen_bit >> 3)] |= char(1 << (f.varlen_bit & 7));
    }
    return rec;
}

bool is_deleted(const char* record) {
    return record[0] == kDeletedMark;
}

// A field without a null bit, or a table without the flags field, can never be null. Bit 9 is bit
// 1 of the second flag byte. The final & 1 also drops the sign bits that shifting a negative char
// brings in.
bool is_null(const DbfHeader& h, const Field& f, const char* record) {
    if (f.null_bit < 0 || !h.null_flags) return false;
    return (record[h.null_flags->offset + (f.null_bit >> 3)] >> (f.null_bit & 7)) & 1;
}

// Does nothing for a field that has no null bit, which is why encode can call it after storing
// into any field. Only the one bit changes, as its neighbours in the byte belong to other fields.
void set_null(const DbfHeader& h, const Field& f, char* record, bool null) {
    if (f.null_bit < 0 || !h.null_flags) return;
    char& byte = record[h.null_flags->offset + (f.null_bit >> 3)];
    const char mask = static_cast<char>(1 << (f.null_bit & 7));
    byte = null ? static_cast<char>(byte | mask) : static_cast<char>(byte & ~mask);
}

// The view points into the record buffer and copies nothing, so it is valid only while that buffer
// lives and shows later changes to it. Padding and length bytes are included.
std::string_view raw(const Field& f, const char* record) {
    return std::string_view(record + f.offset, static_cast<std::size_t>(f.width));
}

// The null bit is not looked at: a null field gives whatever number its bytes hold, which is 0
// after encode has blanked them. Callers that need null apart from 0 ask is_null first.
double number(const Field& f, const char* record) {
    const char* p = record + f.offset;
    switch (f.type) {
        case 'N':
        case 'F':
            return parse_numeric(p, f.width);
        case 'I':
            return static_cast<std::int32_t>(get_le32(p));
        case 'Y':
            // Currency is stored as whole ten-thousandths, so 12345 becomes 1.2345. Amounts beyond
            // 2^53 units may be rounded in the double; decode keeps the integer.
            return static_cast<double>(static_cast<std::int64_t>(get_le64(p))) / 10000.0;
        case 'B':
            return get_double(p);
        default:
            return 0;
    }
}

// Null is tested inside each case rather than once at the top, so that a null value still carries
// the field's own type and, where it has them, its width and decimals.
Value decode(const DbfHeader& h, const Field& f, const char* record) {
    const char* p = record + f.offset;
    Value v;
    const bool null = is_null(h, f, record);
    switch (f.type) {
        case 'C':
        case 'V':
        case 'Q': {
            if (null) return Value::null(Type::Character).with_width(f.width, 0);
            std::size_t len = f.width;
            // With the varlength bit set, the last byte is a length and not text: width 10 with a
            // last byte of 3 gives 3 characters. With the bit clear the text fills the whole
            // width. The unsigned cast keeps lengths above 127 from turning negative, and the min
            // stops a damaged length from reading past the field.
            if (f.varlen_bit >= 0 && h.null_flags &&
                ((record[h.null_flags->offset + (f.varlen_bit >> 3)] >> (f.varlen_bit & 7)) & 1))
                len = std::min<std::size_t>(static_cast<unsigned char>(p[f.width - 1]), f.width);
            v = Value::character(std::string(p, len));
            return v.with_width(f.width, 0).in_code_page(text_code_page(h, f));
        }
        case 'N':
            if (null) return Value::null(Type::Numeric).with_width(f.width, f.decimals);
            return Value::numeric(parse_numeric(p, f.width), f.width, f.decimals);
        case 'F':
            if (null) return Value::null(Type::Float).with_width(f.width, f.decimals);
            return Value::floating(parse_numeric(p, f.width), f.width, f.decimals);
        case 'I':
            if (null) return Value::null(Type::Integer);
            return Value::integer(static_cast<std::int32_t>(get_le32(p)));
        case 'Y':
            if (null) return Value::null(Type::Currency);
            // The integer units are handed over undivided, so no amount loses precision here.
            return Value::currency_units(static_cast<std::int64_t>(get_le64(p)));
        case 'B':
            if (null) return Value::null(Type::Double).with_width(f.width, f.decimals);
            return Value::dbl(get_double(p)).with_width(f.width, f.decimals);
        case 'D':
            if (null) return Value::null(Type::Date);
            return Value::date(parse_date_field(p));
        case 'T': {
            if (null) return Value::null(Type::DateTime);
            // Two little-endian 32-bit integers: the Julian day number, then the milliseconds of
            // the day. A day of zero or less makes the whole value empty, dropping any time stored
            // beside it.
            DateTime t{static_cast<std::int32_t>(get_le32(p)),
                       static_cast<std::int32_t>(get_le32(p + 4))};
            if (t.jdn <= 0) t = DateTime{};
            return Value::datetime(t);
        }
        case 'L': {
            if (null) return Value::null(Type::Logical);
            char c = p[0];
            // Everything other than these four letters reads as false, including the blank of a
            // fresh record.
            return Value::logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
        }
        case 'M':
        case 'G':
        case 'W':
        case 'P':
            if (null) return Value::null(Type::Memo);
            return Value::memo(std::string()).in_code_page(text_code_page(h, f));
        default:
            return Value::null(Type::Null);
    }
}

// Separates a blank numeric field from a stored zero, which parse_numeric reports alike as 0. A
// width of 0 counts as blank.
bool blank(const char* p, int width) {
    return std::all_of(p, p + width, [](char c) { return c == ' '; });
}

bool format_numeric(double v, int width, int decimals, char* out) {
    // STR gives up decimals first and fills the width with asterisks when nothing fits.
    return put_str(out, v, width, decimals);
}

// Each branch checks the value's type before it touches the field, and branches that store a value
// meet at the set_null call at the end. A throw skips that call and leaves the null bit as it was.
void encode(const DbfHeader& h, const Field& f, char* record, const Value& value,
            const std::string& table) {
    char* p = record + f.offset;
    // Null is handled before the type switch, so a nullable memo field can be set to null here
    // even though memo values are refused below.
    if (value.is_null()) {
        if (!f.nullable())
            throw Error(err::kFieldNullNotAllowed,
                        "field " + f.name + " of table " + table + " does not accept null values");
        // Blank bytes under a null, as the runtime leaves them.
        std::string blank = blank_record(h);
        std::memcpy(p, blank.data() + f.offset, f.width);
        set_null(h, f, record, true);
        return;
    }
    switch (f.type) {
        case 'C':
        case 'V':
        case 'Q': {
            if (!value.is_text()) mismatch(f, table, "takes character values");
            // Text goes in the table's own code page.
            std::string recoded;
            const bool same_page = value.code_page() == text_code_page(h, f);
            if (!same_page) recode_for(h, f, value, table, recoded);
            const std::string& t = same_page ? value.text() : recoded;
            // Longer text is cut without an error: 12 bytes for a field of width 10 keep the first
            // 10.
            const std::size_t n = std::min<std::size_t>(t.size(), f.width);
            std::memcpy(p, t.data(), n);
            if (f.varlen_bit >= 0 && h.null_flags) {
                char& byte = record[h.null_flags->offset + (f.varlen_bit >> 3)];
                const char mask = static_cast<char>(1 << (f.varlen_bit & 7));
                // Short text leaves the last byte free for its length. For "abc" in width 10,
                // bytes 0 to 2 are text, 3 to 8 are zero and byte 9 is 3. The length byte lies
                // inside the zeroed range, so it has to be written after the memset.
                if (n < static_cast<std::size_t>(f.width)) {
                    std::memset(p + n, 0, f.width - n);
                    p[f.width - 1] = static_cast<char>(n);
                    byte = static_cast<char>(byte | mask);
                } else {
                    // Text that fills the field uses the last byte too, so the bit must be cleared
                    // or decode would take that character for a length.
                    byte = static_cast<char>(byte & ~mask);
                }
            } else {
                std::memset(p + n, ' ', f.width - n);
            }
            break;
        }
        case 'N':
        case 'F': {
            if (!value.is_number()) mismatch(f, table, "takes numbers");
            // A value equal to the one stored keeps its bytes: a wide field holds more digits
            // than a double, and writing the double back would change the last of them.
            if (!is_null(h, f, record) && !blank(p, f.width) &&
                parse_numeric(p, f.width) == value.as_number())
                break;
            if (!format_numeric(value.as_number(), f.width, f.decimals, p))
                throw Error(err::kGeneric, "numeric overflow: the value does not fit field " +
                                               f.name + " (" + std::to_string(f.width) + "," +
                                               std::to_string(f.decimals) + ") of table " + table);
            break;
        }
        case 'I': {
            if (!value.is_number()) mismatch(f, table, "takes numbers");
            // Fractions round to the nearest integer, halves away from zero: 2.5 becomes 3 and
            // -2.5 becomes -3.
            double d =
                value.type() == Type::Integer ? value.as_integer() : std::round(value.as_number());
            // Checked after rounding, so 2147483647.4 still fits. The test is written as a negated
            // range because NaN fails both comparisons and is thus refused; casting it to an
            // integer would be undefined.
            if (!(d >= -2147483648.0 && d <= 2147483647.0))
                throw Error(err::kGeneric,
                            "numeric overflow: the value does not fit integer field " + f.name +
                                " of table " + table);
            put_le32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(d)));
            break;
        }
        case 'Y': {
            if (!value.is_number()) mismatch(f, table, "takes numbers");
            std::int64_t units;
            if (value.type() == Type::Currency) {
                units = value.currency_units();
            } else {
                // Rounds to four decimals: 1.23456 scales to 12345.6 and is stored as 12346, that
                // is 1.2346. A currency value skips this and keeps its exact units.
                const double d = std::round(value.as_number() * 10000.0);
                // Every int64 of units fits: -2^63 <= d < 2^63.
                if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                    throw Error(err::kGeneric,
                                "numeric overflow: the value does not fit currency field " +
                                    f.name + " of table " + table);
                units = static_cast<std::int64_t>(d);
            }
            put_le64(p, static_cast<std::uint64_t>(units));
            break;
        }
        case 'B':
            if (!value.is_number()) mismatch(f, table, "takes numbers");
            put_double(p, value.as_number());
            break;
        case 'D': {
            Date d;
            if (value.type() == Type::Date)
                d = value.as_date();
            else if (value.type() == Type::DateTime)
                d = Date{value.as_datetime().jdn};
            else
                mismatch(f, table, "takes dates");
            if (d.empty()) {
                // Eight blanks are what parse_date_field reads back as the empty date.
                std::memset(p, ' ', 8);
            } else {
                CivilDate c = civil_from_jdn(d.jdn);
                // The layout has four year digits, so a year outside this range would put a wrong
                // character in the first position.
                if (c.year < 1 || c.year > 9999)
                    mismatch(f, table, "takes dates of years 1 to 9999");
                // 7 March 2024 becomes 2, 0, 2, 4, 0, 3, 0, 7.
                const int digits[] = {c.year / 1000, c.year / 100 % 10, c.year / 10 % 10,
                                      c.year % 10,   c.month / 10,      c.month % 10,
                                      c.day / 10,    c.day % 10};
                for (int k = 0; k < 8; ++k) p[k] = static_cast<char>('0' + digits[k]);
            }
            break;
        }
        case 'T': {
            DateTime t;
            if (value.type() == Type::DateTime)
                t = value.as_datetime();
            else if (value.type() == Type::Date)
                t = DateTime{value.as_date().jdn, 0};
            else
                mismatch(f, table, "takes date-times");
            // An empty value may still carry milliseconds; this replaces it with the default empty
            // one before the bytes are written.
            if (t.empty()) t = DateTime{};
            put_le32(p, static_cast<std::uint32_t>(t.jdn));
            put_le32(p + 4, static_cast<std::uint32_t>(t.ms));
            break;
        }
        case 'L':
            if (value.type() != Type::Logical) mismatch(f, table, "takes logical values");
            p[0] = value.as_logical() ? 'T' : 'F';
            break;
        case 'M':
        case 'G':
        case 'W':
        case 'P':
            mismatch(f, table, "is a memo: its bytes are stored through the memo file");
        default:
            mismatch(f, table, "has a type this engine cannot write");
    }
    // Reached only once a value is in place, or when an equal number was left as it stood.
    set_null(h, f, record, false);
}

std::uint32_t memo_block(const Field& f, const char* record, const std::string& table) {
    const char* p = record + f.offset;
    // Width alone tells the two pointer forms apart, here as in blank_record and set_memo_block.
    if (f.width == 4) return get_le32(p);
    // dBASE III / FoxPro 2: ten ASCII digits, blanks around. Anything else (a sign, a point,
    // an exponent, more than a block number can hold) is damage, not a number to round.
    int i = 0;
    while (i < f.width && (p[i] == ' ' || p[i] == '\0')) ++i;
    // The 64-bit total cannot overflow: the loop stops at the first value above 4294967295, one
    // digit past the limit at most.
    std::uint64_t block = 0;
    for (; i < f.width && p[i] >= '0' && p[i] <= '9'; ++i) {
        block = block * 10 + static_cast<unsigned>(p[i] - '0');
        if (block > 0xFFFFFFFFu) break;
    }
    while (i < f.width && (p[i] == ' ' || p[i] == '\0')) ++i;
    // Digits must form a single run: "    12 4  " stops at the 4 and is refused. An all-blank
    // pointer passes with block 0, meaning no memo.
    if (i < f.width || block > 0xFFFFFFFFu)
        throw Error(err::kTableCorrupt, "field " + f.name + (table.empty() ? "" : " of table ") +
                                            table + ": memo pointer '" +
                                            std::string(p, static_cast<std::size_t>(f.width)) +
                                            "' is not a block number");
    return static_cast<std::uint32_t>(block);
}

void set_memo_block(const Field& f, char* record, std::uint32_t block) {
    char* p = record + f.offset;
    if (f.width == 4) {
        put_le32(p, block);
    } else if (block == 0) {
        // Block 0 is written as blanks, the same empty pointer that blank_record leaves in this
        // form.
        std::memset(p, ' ', f.width);
    } else {
        std::string s = std::to_string(block);
        std::memset(p, ' ', f.width);
        // Right-aligned: block 123 in ten bytes is seven blanks and then the digits.
        std::memcpy(p + f.width - std::min<std::size_t>(s.size(), f.width), s.data(),
                    std::min<std::size_t>(s.size(), f.width));
    }
}

}  // namespace zorp::engine::format
