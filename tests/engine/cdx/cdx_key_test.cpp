// Key encodings: byte order must equal value order for every kind, and the documented
// byte images must come out exactly.
#include "engine/format/cdx_key.h"
#include "engine/value/convert.h"

#include "platform/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zorp::engine::format::cdx {
namespace {

// Two digits per byte, high half first, so 0xc1 gives "c1". The loop variable is unsigned char
// because bytes from 0x80 up would index the digit table negatively as signed char.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// length is the whole key, marker byte included: a nullable tag over five characters passes 6.
std::string key_of(const Value& v, KeyKind kind, int length, bool nullable = false) {
    std::string out;
    encode_key(v, KeyFormat{kind, length, nullable}, out);
    return out;
}

TEST(CdxKey, KnownImages) {
    struct Case {
        Value value;
        KeyKind kind;
        int length;
        bool nullable;
        const char* hex;
    };
    // The images show three rules. Integers are big-endian with the sign bit flipped: 10248 is
    // 0x2808 and gives 80002808. Doubles flip the sign bit when positive, so 1.0 goes from 3ff0...
    // to bff0..., and flip all bits when negative, so -1.0 goes from bff0... to 400fff.... A
    // nullable key starts with 80 for a value, while null is zero bytes throughout. Both zeros
    // must share one image, or equal values would get different keys.
    const Case cases[] = {
        {Value::integer(10248), KeyKind::Integer, 4, false, "80002808"},
        {Value::date(make_date(1996, 7, 4)), KeyKind::Date, 8, false, "c142b1ae80000000"},
        {Value::date(Date{}), KeyKind::Date, 8, false, "8000000000000000"},
        {Value::date(Date{}), KeyKind::Date, 9, true, "808000000000000000"},
        {Value::null(Type::Date), KeyKind::Date, 9, true, "000000000000000000"},
        {Value::character("ALFKI"), KeyKind::Character, 6, true, "80414c464b49"},
        {Value::character("AB"), KeyKind::Character, 4, false, "41422020"},
        {Value::numeric(0.0), KeyKind::Number, 8, false, "8000000000000000"},
        {Value::numeric(-0.0), KeyKind::Number, 8, false, "8000000000000000"},
        {Value::numeric(1.0), KeyKind::Number, 8, false, "bff0000000000000"},
        {Value::numeric(-1.0), KeyKind::Number, 8, false, "400fffffffffffff"},
        {Value::logical(true), KeyKind::Logical, 1, false, "54"},
        {Value::currency_units(0), KeyKind::Currency, 8, false, "8000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(key_of(c.value, c.kind, c.length, c.nullable)), c.hex) << debug_text(c.value);
}

TEST(CdxKey, ByteOrderIsValueOrder) {
    // Values must be listed in strictly ascending order, since each key is compared with its
    // neighbour by a strict less-than. std::string compares bytes as unsigned, so 0x80 sorts above
    // 0x7f.
    auto sorted_by_bytes = [](const std::vector<Value>& values, KeyKind kind, int length) {
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_LT(key_of(values[i - 1], kind, length), key_of(values[i], kind, length))
                << debug_text(values[i - 1]) << " < " << debug_text(values[i]);
    };
    sorted_by_bytes(
        {Value::numeric(-1e300), Value::numeric(-2.5), Value::numeric(-1e-300), Value::numeric(0),
         Value::numeric(1e-300), Value::numeric(3), Value::numeric(1e300)},
        KeyKind::Number, 8);
    // With the sign bit flipped, INT32_MIN becomes 00000000, -1 becomes 7fffffff and 0 becomes
    // 80000000.
    sorted_by_bytes({Value::integer(INT32_MIN), Value::integer(-1), Value::integer(0),
                     Value::integer(1), Value::integer(INT32_MAX)},
                    KeyKind::Integer, 4);
    sorted_by_bytes({Value::currency_units(-50000), Value::currency_units(-1),
                     Value::currency_units(0), Value::currency_units(140000)},
                    KeyKind::Currency, 8);
    // The empty date encodes as zero and so sorts before any real day.
    sorted_by_bytes({Value::date(Date{}), Value::date(make_date(1899, 12, 31)),
                     Value::date(make_date(2024, 2, 29)), Value::date(make_date(2024, 3, 1))},
                    KeyKind::Date, 8);
    // Neighbours one second apart, and the step over midnight, must still give distinct keys.
    sorted_by_bytes(
        {Value::datetime(DateTime{}), Value::datetime(make_datetime(2000, 1, 1, 0, 0, 0)),
         Value::datetime(make_datetime(2000, 1, 1, 0, 0, 1)),
         Value::datetime(make_datetime(2000, 1, 1, 23, 59, 59)),
         Value::datetime(make_datetime(2000, 1, 2))},
        KeyKind::DateTime, 8);
    sorted_by_bytes({Value::logical(false), Value::logical(true)}, KeyKind::Logical, 1);
    // Null first in a nullable tag.
    EXPECT_LT(key_of(Value::null(Type::Character), KeyKind::Character, 5, true),
              key_of(Value::character(""), KeyKind::Character, 5, true));
}

TEST(CdxKey, RoundTripAndSearchKeys) {
    KeyFormat num{KeyKind::Number, 8, false};
    std::string k;
    encode_key(Value::numeric(-12.75), num, k);
    EXPECT_EQ(decode_key(k, num).as_number(), -12.75);
    KeyFormat dt{KeyKind::DateTime, 9, true};
    DateTime t = make_datetime(2024, 2, 29, 13, 5, 7, 600);  // rounds to :08
    // k still holds the number's key here, so the round trip also needs encode_key to replace the
    // string's content instead of appending to it.
    encode_key(Value::datetime(t), dt, k);
    EXPECT_EQ(decode_key(k, dt).as_datetime(), make_datetime(2024, 2, 29, 13, 5, 8));
    KeyFormat chr{KeyKind::Character, 11, true};
    // A character search key keeps its typed length, three bytes and not eleven, which lets it
    // match as a prefix. The literal is split because \x80AB would be read as one hex escape.
    EXPECT_EQ(search_key(Value::character("AB"), chr), std::string("\x80"
                                                                   "AB"));
    EXPECT_EQ(search_key(Value::integer(5), KeyFormat{KeyKind::Integer, 4, false}).size(), 4u);
    // Memo has no key kind, and a character value cannot be encoded for a Number tag; both must
    // throw.
    EXPECT_THROW(key_kind(Type::Memo), Error);
    EXPECT_THROW(encode_key(Value::character("x"), num, k), Error);
}

}  // namespace
}  // namespace zorp::engine::format::cdx
