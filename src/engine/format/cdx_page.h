// One 512-byte page of a compound index, decoded: a B+tree node of a tag (or of the tag
// directory). Leaves store their keys compressed (leading bytes shared with the previous key,
// trailing pad bytes left out, bit-packed record numbers); interior pages store full keys with
// big-endian record number and child offset, each entry the greatest (key, record) of its child.
// decode_page validates everything it reads, so a damaged page is an error, never garbage.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::format::cdx {

inline constexpr std::uint32_t kPageSize = 512;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;
inline constexpr int kLeafSpace = 488;      // bytes for entries and keys in a leaf
inline constexpr int kInteriorSpace = 500;  // bytes for entries in an interior page
inline constexpr std::uint16_t kAttrRoot = 1;
inline constexpr std::uint16_t kAttrLeaf = 2;

struct Node {
    std::uint32_t offset = 0;
    bool root = false;
    bool leaf = true;
    std::uint32_t left = kNoPage;
    std::uint32_t right = kNoPage;
    int key_length = 0;
    char pad = ' ';                       // the tag's pad byte (trailing compression)
    std::string keys;                     // count() keys of key_length bytes, in order
    std::vector<std::uint32_t> recnos;    // per entry
    std::vector<std::uint32_t> children;  // interior pages only, per entry
    bool dirty = false;
    // A leaf's compressed size (stored key bytes and greatest record number) as last computed,
    // valid while `packed_count` equals count(): insert() keeps it up to date, so the fit test
    // after each insertion does not walk the whole page. Other changes forget it.
    mutable int packed_count = -1;
    mutable int packed_stored = 0;
    mutable std::uint32_t packed_max = 0;
    mutable char packed_pad = ' ';

    int count() const { return static_cast<int>(recnos.size()); }
    std::string_view key(int i) const {
        return {keys.data() + static_cast<std::size_t>(i) * key_length,
                static_cast<std::size_t>(key_length)};
    }
    void insert(int at, std::string_view key, std::uint32_t recno, std::uint32_t child = 0);
    void erase(int at);
    void set(int at, std::string_view key, std::uint32_t recno);
    // Moves entries [from, count) to the end of `to`.
    void move_tail(int from, Node& to);
};

// memcmp's sign for short keys without a library call: eight bytes at a time, compared as
// big-endian words (searches make a dozen comparisons per page).
inline int compare_bytes(const char* a, const char* b, std::size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b)
            return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    return 0;
}

// Compare (key, recno) pairs: bytes, then record number. Keys of one tag have one length.
inline int compare_entry(std::string_view a, std::uint32_t ra, std::string_view b,
                         std::uint32_t rb) {
    if (int c = compare_bytes(a.data(), b.data(), std::min(a.size(), b.size())); c != 0) return c;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// Leaf compression: the trailing pad bytes of a key, and the leading bytes it shares with the
// previous key of its page. The shared part never reaches into either key's trailing pads
// (the original writer compares only the bytes each key stores).
int trailing_pads(std::string_view key, char pad);
int shared_prefix(std::string_view previous, int previous_trail, std::string_view key, int trail);

// Interior capacity in entries for a key length.
inline int interior_capacity(int key_length) {
    return kInteriorSpace / (key_length + 8);
}
// A leaf range's compressed size in parts: stored key bytes and greatest record number.
struct LeafPack {
    int stored = 0;
    std::uint32_t max_recno = 0;
};
// Bytes a leaf's entries [first, last) take when compressed (entries plus stored key bytes);
// `pack`, when given, receives the parts.
int leaf_bytes(const Node& node, char pad, int first, int last, LeafPack* pack = nullptr);
// Takes `pack`, measured over exactly `node`'s entries as they now are, as its compressed size
// (what leaf_fits would otherwise walk the page again to learn).
void remember_pack(const Node& node, char pad, const LeafPack& pack);
bool leaf_fits(const Node& node, char pad);
bool node_fits(const Node& node, char pad);

// Decodes the page image `page` (512 bytes) at `offset`. Returns "" on success, else what is
// wrong with it (the caller names the file and tag).
std::string decode_page(const char* page, std::uint32_t offset, int key_length, char pad,
                        Node& out);
// Encodes `node` into 512 bytes. Leaves use the record-number width the largest record number
// needs and duplicate/trailing counts as wide as the key length needs.
void encode_page(const Node& node, char pad, char* page);

}  // namespace zorp::engine::format::cdx
