/*
 * Turns the packed property bytes of a container object into a list of id and raw value pairs, and
 * back. Decoding splits the bytes into records without interpreting the values. The typed getters
 * and setters read or build those raw bytes on demand, and encoding writes the records out in list
 * order. Record headers are little-endian, while integer values are big-endian. The caller picks
 * the getter that suits an id, as none of them consults the kind table.
 */
#include "engine/dbc/property.h"

#include "platform/error.h"

#include <algorithm>
#include <string>

namespace zorp::engine::dbc {

namespace {

// The caller must have checked that four bytes are there. Each byte goes through unsigned char
// because a signed char of 0x80 or more would sign-extend and spoil the higher bytes.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Several ids share each result, and an id not listed gives Unknown rather than an error.
PropertyKind property_kind(int id) {
    switch (id) {
        case 1:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 18:
        case 19:
        case 20:
        case 29:
        case 32:
        case 35:
        case 42:
        case 43:
        case 50:
        case 51:
        case 54:
        case 55:
        case 56:
        case 66:
        case 72:
        case 74:
        case 77:
        case 79:
        case 87:
            return PropertyKind::String;
        case 17:
        case 36:
        case 38:
        case 40:
        case 44:
        case 45:
        case 64:
        case 65:
        case 69:
        case 80:
        case 81:
        case 82:
        case 83:
        case 86:
        case 88:
        case 89:
            return PropertyKind::Bool;
        case 2:
        case 41:
        case 46:
        case 48:
        case 68:
        case 73:
            return PropertyKind::Byte;
        case 24:
        case 28:
        case 37:
        case 39:
        case 47:
        case 67:
        case 70:
        case 71:
        case 75:
        case 78:
            return PropertyKind::Int;
        default:
            return PropertyKind::Unknown;
    }
}

// Empty input gives an empty list; a damaged record throws, so no partial list is returned.
PropertyList PropertyList::decode(std::string_view bytes, std::string_view owner) {
    PropertyList list;
    std::size_t at = 0;
    // Captures the offset by reference, so the error reports the start of the record that failed.
    auto damaged = [&](const char* what) {
        return Error(
            err::kTableCorrupt,
            "damaged property list of container object " + std::string(owner) + ": " + what,
            "at byte " + std::to_string(at));
    };
    while (at < bytes.size()) {
        // Seven bytes are the smallest record: four of length, two of id length and one of id.
        if (bytes.size() - at < 7) throw damaged("record header cut short");
        std::uint32_t total = le32(bytes, at);
        unsigned id_len = static_cast<unsigned char>(bytes[at + 4]) |
                          static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 5])) << 8;
        if (id_len != 1 && id_len != 2) throw damaged("id field length is neither 1 nor 2");
        // The length counts its own header, so a smaller one would make the value size below wrap
        // around. This check also covers the second id byte read below.
        if (total < 6 + id_len || total > bytes.size() - at)
            throw damaged("record length out of range");
        Property p;
        p.wide_id = id_len == 2;
        p.id = static_cast<unsigned char>(bytes[at + 6]);
        if (p.wide_id) p.id |= static_cast<int>(static_cast<unsigned char>(bytes[at + 7])) << 8;
        std::size_t value_at = at + 6 + id_len;
        p.raw.assign(bytes.substr(value_at, at + total - value_at));
        list.items_.push_back(std::move(p));
        at += total;
    }
    return list;
}

// An id read as two bytes is written as two even when it would fit in one, so an unchanged list
// encodes to the bytes it was decoded from. Id 2 with the single value byte 5 becomes 08 00 00 00
// 01 00 02 05.
std::string PropertyList::encode() const {
    std::string out;
    for (const Property& p : items_) {
        int id_len = p.wide_id || p.id > 0xFF ? 2 : 1;
        put_le(out, static_cast<std::uint32_t>(6 + id_len + p.raw.size()), 4);
        put_le(out, static_cast<std::uint32_t>(id_len), 2);
        put_le(out, static_cast<std::uint32_t>(p.id), id_len);
        out += p.raw;
    }
    return out;
}

// Gives the first match when an id occurs twice. The pointer is into the list, so adding or
// removing properties can invalidate it.
const Property* PropertyList::find(int id) const {
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const Property& p) { return p.id == id; });
    return it == items_.end() ? nullptr : &*it;
}

std::optional<std::string> PropertyList::string(int id) const {
    const Property* p = find(id);
    if (!p) return std::nullopt;
    std::string_view v = p->raw;
    // The value ends at its NUL; a value written without one is taken whole.
    std::size_t nul = v.find('\0');
    if (nul != std::string_view::npos) v = v.substr(0, nul);
    return std::string(v);
}

// A value shorter than four bytes counts as absent, and bytes after the fourth are ignored.
std::optional<std::int32_t> PropertyList::integer(int id) const {
    const Property* p = find(id);
    if (!p || p->raw.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(p->raw[i]);
    return static_cast<std::int32_t>(v);
}

std::optional<int> PropertyList::byte(int id) const {
    const Property* p = find(id);
    if (!p || p->raw.empty()) return std::nullopt;
    return static_cast<unsigned char>(p->raw[0]);
}

// Replaces the first match in place, the one the getters see, keeping its position and id width; a
// new id goes at the end.
void PropertyList::set_raw(int id, std::string raw) {
    for (Property& p : items_) {
        if (p.id == id) {
            p.raw = std::move(raw);
            return;
        }
    }
    items_.push_back(Property{id, std::move(raw), id > 0xFF});
}

// The NUL is part of the stored value and counts in the record length.
void PropertyList::set_string(int id, std::string_view value) {
    std::string raw(value);
    raw.push_back('\0');
    set_raw(id, std::move(raw));
}

// Highest byte first, as the integer getter expects: 258 is stored as 00 00 01 02.
void PropertyList::set_integer(int id, std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    std::string raw;
    for (int shift = 24; shift >= 0; shift -= 8)
        raw.push_back(static_cast<char>((u >> shift) & 0xFF));
    set_raw(id, std::move(raw));
}

// Only the low eight bits are kept, so 300 reads back as 44.
void PropertyList::set_byte(int id, int value) {
    set_raw(id, std::string(1, static_cast<char>(value & 0xFF)));
}

// Removes every record with the id, duplicates included, so an earlier duplicate cannot resurface.
void PropertyList::remove(int id) {
    std::erase_if(items_, [&](const Property& p) { return p.id == id; });
}

}  // namespace zorp::engine::dbc
