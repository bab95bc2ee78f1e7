/*
 * Converts values to index key bytes and back, so that unsigned byte comparison orders keys as the
 * values are ordered. encode_key makes the stored key and search_key the probe; after check_kind
 * both rely on encode_value, which picks a put function by kind, except that search_key copies
 * text itself. decode_key takes off the null marker and reverses the transform with the matching
 * get function. No state is kept between calls.
 */
#include "engine/format/cdx_key.h"

#include "platform/error.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zorp::engine::format::cdx {

KeyKind key_kind(Type t) {
    switch (t) {
        case Type::Character:
            return KeyKind::Character;
        case Type::Numeric:
        case Type::Float:
        case Type::Double:
            return KeyKind::Number;
        case Type::Integer:
            return KeyKind::Integer;
        case Type::Currency:
            return KeyKind::Currency;
        case Type::Date:
            return KeyKind::Date;
        case Type::DateTime:
            return KeyKind::DateTime;
        case Type::Logical:
            return KeyKind::Logical;
        case Type::Memo:
        case Type::Null:
            break;
    }
    throw Error(err::kInvalidKeyLength, "a memo or .NULL. expression cannot be an index key");
}

// The default covers Number, Date and DateTime, each stored as a binary64, and Currency, a 64-bit
// integer.
int key_width(KeyKind kind, int character_width) {
    switch (kind) {
        case KeyKind::Character:
            return character_width;
        case KeyKind::Integer:
            return 4;
        case KeyKind::Logical:
            return 1;
        default:
            return 8;
    }
}

namespace {

// Fills from the last byte back, so the most significant byte lands in out[0], where a byte
// comparison looks first, whatever the host's byte order.
void put_be64(std::uint64_t v, char* out) {
    for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
}
std::uint64_t get_be64(const char* in) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
    return v;
}

}  // namespace

void put_number(double v, char* out) {
    if (v == 0) v = 0;  // -0.0 sorts with 0.0
    auto bits = std::bit_cast<std::uint64_t>(v);
    bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    put_be64(bits, out);
}

// A set top bit marks a value that was not negative, so the test is the reverse of the one in
// put_number.
double get_number(const char* in) {
    std::uint64_t bits = get_be64(in);
    bits = (bits >> 63) ? bits & ~(std::uint64_t{1} << 63) : ~bits;
    return std::bit_cast<double>(bits);
}

// Flipping the sign bit turns signed order into unsigned order: -1 becomes 7FFFFFFF, 0 becomes
// 80000000 and 1 becomes 80000001.
void put_integer(std::int32_t v, char* out) {
    auto u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    for (int i = 3; i >= 0; --i, u >>= 8) out[i] = static_cast<char>(u & 0xFF);
}

std::int32_t get_integer(const char* in) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u = (u << 8) | static_cast<unsigned char>(in[i]);
    return static_cast<std::int32_t>(u ^ 0x80000000u);
}

// `units` are ten-thousandths, the scale encode_value applies: 1.5 is 15000 units and is stored as
// 8000000000003A98.
void put_currency(std::int64_t units, char* out) {
    put_be64(static_cast<std::uint64_t>(units) ^ (std::uint64_t{1} << 63), out);
}

std::int64_t get_currency(const char* in) {
    return static_cast<std::int64_t>(get_be64(in) ^ (std::uint64_t{1} << 63));
}

void put_date(Date d, char* out) {
    put_number(static_cast<double>(d.jdn), out);
}

void put_datetime(DateTime t, char* out) {
    // An empty date-time is keyed as the number 0, below every date-time with a positive day
    // value.
    if (t.empty()) return put_number(0, out);
    // Whole seconds (half up), then days as the product with the reciprocal of 86400: the
    // stored keys are this exact binary64.
    std::int64_t seconds = (t.ms + 500) / 1000;
    // The jdn is widened first because days times 86400 overflows 32 bits for present-day dates.
    // Dividing by 86400 instead could round the last bit differently, and keys that differ in one
    // bit no longer compare equal.
    double v = static_cast<double>(std::int64_t{t.jdn} * 86400 + seconds) * (1.0 / 86400.0);
    put_number(v, out);
}

namespace {

// Expects a non-null value that has passed check_kind. Only Character uses `width`; the other
// kinds write their fixed size, so `out` must have room for it.
void encode_value(const Value& v, const KeyFormat& f, char* out, int width) {
    switch (f.kind) {
        case KeyKind::Character: {
            const std::string& s = v.text();
            // Text longer than the key is cut, so values that agree in their first `width` bytes
            // get the same key.
            auto n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(width));
            std::memcpy(out, s.data(), n);
            std::memset(out + n, ' ', static_cast<std::size_t>(width) - n);
            return;
        }
        case KeyKind::Number:
            return put_number(v.as_number(), out);
        case KeyKind::Integer:
            return put_integer(v.type() == Type::Integer
                                   ? v.as_integer()
                                   : static_cast<std::int32_t>(std::llround(v.as_number())),
                               out);
        // Other numeric types are scaled and rounded to the nearest unit: 1.23456 gives 12345.6
        // and is stored as 12346.
        case KeyKind::Currency:
            return put_currency(v.type() == Type::Currency ? v.currency_units()
                                                           : std::llround(v.as_number() * 10000.0),
                                out);
        // A date-time loses its time of day here, so all moments of one day share a key.
        case KeyKind::Date:
            return put_date(v.type() == Type::DateTime ? Date{v.as_datetime().jdn} : v.as_date(),
                            out);
        case KeyKind::DateTime:
            return put_datetime(
                v.type() == Type::Date ? DateTime{v.as_date().jdn, 0} : v.as_datetime(), out);
        case KeyKind::Logical:
            *out = v.as_logical() ? 'T' : 'F';
            return;
    }
}

// The number kinds share one test and the date kinds another because encode_value converts within
// each group; text and logicals have no conversion.
bool fits_kind(const Value& v, KeyKind k) {
    switch (k) {
        case KeyKind::Character:
            return v.is_text();
        case KeyKind::Number:
        case KeyKind::Integer:
        case KeyKind::Currency:
            return v.is_number();
        case KeyKind::Date:
        case KeyKind::DateTime:
            return v.type() == Type::Date || v.type() == Type::DateTime;
        case KeyKind::Logical:
            return v.type() == Type::Logical;
    }
    return false;
}

void check_kind(const Value& v, KeyKind k) {
    if (!v.is_null() && !fits_kind(v, k))
        throw Error(err::kDataTypeMismatch,
                    "key value " + debug_text(v) + " does not match the index key type");
}

}  // namespace

void encode_key(const Value& v, const KeyFormat& f, std::string& out) {
    out.assign(static_cast<std::size_t>(f.length), f.pad());
    if (v.is_null()) {
        // The fill above used the pad byte, a blank for text, so it is overwritten with zeros to
        // sort below the 0x80 marker.
        if (f.nullable) std::memset(out.data(), 0, out.size());
        return;
    }
    check_kind(v, f.kind);
    char* p = out.data();
    if (f.nullable) *p++ = static_cast<char>(0x80);
    encode_value(v, f, p, f.value_length());
}

std::string search_key(const Value& v, const KeyFormat& f) {
    if (v.is_null()) return std::string(static_cast<std::size_t>(f.length), '\0');
    check_kind(v, f.kind);
    std::string out;
    if (f.nullable) out.push_back(static_cast<char>(0x80));
    if (f.kind == KeyKind::Character) {
        // With a nullable format of length 11, "AB" gives the three bytes 80 41 42, which match
        // the start of any key holding "AB...".
        out.append(v.text(), 0, std::min<std::size_t>(v.text().size(), f.value_length()));
        return out;
    }
    std::size_t at = out.size();
    out.resize(static_cast<std::size_t>(f.length));
    encode_value(v, f, out.data() + at, f.value_length());
    return out;
}

Value decode_key(std::string_view key, const KeyFormat& f) {
    // Indexed by the KeyKind value, so the order must follow the enum's. Number comes back as
    // Numeric, whichever numeric type was encoded.
    static constexpr Type kTypes[] = {Type::Character, Type::Numeric, Type::Integer,
                                      Type::Currency,  Type::Date,    Type::DateTime,
                                      Type::Logical};
    Type type = kTypes[static_cast<int>(f.kind)];
    if (f.nullable) {
        if (key.empty() || static_cast<unsigned char>(key[0]) != 0x80) return Value::null(type);
        key.remove_prefix(1);
    }
    // The fixed-size kinds read 4 or 8 bytes from here, so the caller must pass a key of the
    // format's full length.
    const char* p = key.data();
    switch (f.kind) {
        case KeyKind::Character:
            return Value::character(std::string(key));
        case KeyKind::Number:
            return Value::numeric(get_number(p));
        case KeyKind::Integer:
            return Value::integer(get_integer(p));
        case KeyKind::Currency:
            return Value::currency_units(get_currency(p));
        case KeyKind::Date:
            return Value::date(Date{static_cast<std::int32_t>(get_number(p))});
        case KeyKind::DateTime: {
            double days = get_number(p);
            auto jdn = static_cast<std::int32_t>(std::floor(days));
            // Rounding to whole seconds removes the error of the binary fraction: a fraction of
            // 0.25 gives 21600 seconds, or 21600000 ms.
            auto ms = static_cast<std::int32_t>(std::llround((days - jdn) * 86400.0) * 1000);
            return Value::datetime(DateTime{jdn, ms});
        }
        case KeyKind::Logical:
            return Value::logical(!key.empty() && key[0] == 'T');
    }
    return Value();
}

}  // namespace zorp::engine::format::cdx
