// Little- and big-endian integers inside byte buffers (the files are LE except the memo file).
#pragma once

#include <cstdint>
#include <cstring>

namespace zorp::engine::format {

// Moves integers and doubles between variables and raw buffers one byte at a time, so the pointer
// needs no alignment and the host's byte order has no effect on integers. The readers go through
// unsigned char because plain char may be signed, and a byte of 0x80 or more would then spread
// sign bits over its neighbours. Lengths are not checked: the caller must supply 2, 4 or 8
// accessible bytes.
inline std::uint16_t get_le16(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
inline std::uint32_t get_le32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    // Widened before the shift: as an int, a top byte of 0x80 or more would run into the sign bit.
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}
inline std::uint64_t get_le64(const char* p) {
    return std::uint64_t(get_le32(p)) | std::uint64_t(get_le32(p + 4)) << 32;
}
inline std::uint32_t get_be32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 |
           std::uint32_t(u[3]);
}
inline std::uint16_t get_be16(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}
inline void put_le16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
}
inline void put_le32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void put_le64(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void put_be32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * (3 - i)));
}
inline void put_be16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}
inline double get_double(const char* p) {
    std::uint64_t bits = get_le64(p);
    double d;
    // Copying the bits avoids the aliasing rules that a pointer cast would break.
    std::memcpy(&d, &bits, 8);
    return d;
}
inline void put_double(char* p, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put_le64(p, bits);
}

}  // namespace zorp::engine::format
