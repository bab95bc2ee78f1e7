// Little- and big-endian helpers for the index file's fields (internal to cdx_*.cpp).
#pragma once

#include <cstdint>

namespace zorp::engine::format::cdx::bytes {

// Converts index fields between raw bytes and unsigned 32-bit values, whatever the host's byte
// order. Even the 16-bit reader returns 32 bits, which lets le32 shift its upper half by 16
// without touching a sign bit.
inline std::uint32_t le16(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0]) |
                                      static_cast<unsigned char>(p[1]) << 8);
}
inline std::uint32_t le32(const char* p) {
    return le16(p) | le16(p + 2) << 16;
}
inline std::uint32_t be32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
inline void put_le16(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put_le32(char* p, std::uint32_t v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, v >> 16);
}
inline void put_be32(char* p, std::uint32_t v) {
    // Fills from the last byte backwards, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}

}  // namespace zorp::engine::format::cdx::bytes
