// Index key encodings: every value becomes bytes whose unsigned byte order is the value's order,
// so a tag compares keys with memcmp only (MACHINE collation). Character keys are the code-page
// bytes blank-padded to the key width; numbers, dates and date-times are an order-preserving
// transform of a binary64; integers and currency are big-endian with the sign bit flipped;
// logicals are 'T'/'F'. A nullable key carries one marker byte in front: 0x80 then the key, or
// all zero bytes for NULL (so NULL sorts first).
#pragma once

#include "engine/value/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorp::engine::format::cdx {

enum class KeyKind : std::uint8_t { Character, Number, Integer, Currency, Date, DateTime, Logical };

// The kind of key an expression of result type `t` gives (N, F, B: Number). Throws zorp::Error
// (err::kInvalidKeyLength) for Memo and Null, which cannot be indexed.
KeyKind key_kind(Type t);
// Bytes of a key of this kind without the null marker (Character: the expression's width).
int key_width(KeyKind kind, int character_width);
// The byte that pads keys and that trailing compression leaves out.
inline char pad_byte(KeyKind kind) {
    return kind == KeyKind::Character ? ' ' : '\0';
}

// Fixed-size encodings (out has room for 8, 4, 8 bytes).
void put_number(double v, char* out);
void put_integer(std::int32_t v, char* out);
void put_currency(std::int64_t units, char* out);
void put_date(Date d, char* out);
void put_datetime(DateTime t, char* out);
double get_number(const char* in);
std::int32_t get_integer(const char* in);
std::int64_t get_currency(const char* in);

// A key's layout in a tag: its kind, total length (marker included) and nullability.
struct KeyFormat {
    KeyKind kind = KeyKind::Character;
    int length = 0;  // bytes stored per key, the null marker included
    bool nullable = false;
    char pad() const { return pad_byte(kind); }
    int value_length() const { return nullable ? length - 1 : length; }
};

// The stored key of `v` (replaces `out`). A null value gives the NULL key in a nullable tag and
// the blank key otherwise. Character values are cut or padded to the width; numeric values of
// any numeric type are accepted for Number, Integer and Currency tags.
void encode_key(const Value& v, const KeyFormat& format, std::string& out);
// A key to search for. Character values keep their own length (after the marker) so that a
// shorter value finds the first key that begins with it; other kinds are full length.
std::string search_key(const Value& v, const KeyFormat& format);
// The value a stored key stands for (dumps and messages); NULL keys give a typed null.
Value decode_key(std::string_view key, const KeyFormat& format);

}  // namespace zorp::engine::format::cdx
