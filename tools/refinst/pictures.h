// Small valid pictures for the folders of an installation and a package: a one-colour BMP with
// a darker band, and a 16x16 icon with a border.
#pragma once

#include <cstdint>
#include <string>

namespace zorp::refinst {

// A valid 24-bit BMP of one colour with a darker band, so that picture controls show something.
inline std::string tiny_bmp(unsigned char r, unsigned char g, unsigned char b, int w = 96,
                            int h = 48) {
    const int row = (w * 3 + 3) / 4 * 4, size = 54 + row * h;
    std::string s(static_cast<std::size_t>(size), '\0');
    auto u32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    s[0] = 'B';
    s[1] = 'M';
    u32(2, static_cast<std::uint32_t>(size));
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<std::uint32_t>(w));
    u32(22, static_cast<std::uint32_t>(h));
    s[26] = 1;
    s[28] = 24;
    u32(34, static_cast<std::uint32_t>(row * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool band = y > h / 3 && y < 2 * h / 3;
            const int at = 54 + y * row + x * 3;
            s[at] = static_cast<char>(band ? b / 2 : b);
            s[at + 1] = static_cast<char>(band ? g / 2 : g);
            s[at + 2] = static_cast<char>(band ? r / 2 : r);
        }
    return s;
}

// A 16x16 icon (32-bit bitmap inside an icon directory) of one colour with a border.
inline std::string tiny_ico(unsigned char r, unsigned char g, unsigned char b) {
    const int n = 16, pixels = n * n * 4, mask = n * 4;
    std::string s;
    auto u16 = [&](std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    u16(0), u16(1), u16(1);                                    // icon directory, one image
    s += std::string("\x10\x10\x00\x00", 4), u16(1), u16(32);  // 16x16, 32 bits
    u32(40 + pixels + mask), u32(22);
    u32(40), u32(n), u32(2 * n), u16(1), u16(32), u32(0), u32(pixels + mask);
    u32(0), u32(0), u32(0), u32(0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool edge = x == 0 || y == 0 || x == n - 1 || y == n - 1;
            s.push_back(static_cast<char>(edge ? 0 : b));
            s.push_back(static_cast<char>(edge ? 0 : g));
            s.push_back(static_cast<char>(edge ? 0 : r));
            s.push_back(static_cast<char>(0xFF));
        }
    s += std::string(mask, '\0');
    return s;
}

}  // namespace zorp::refinst
