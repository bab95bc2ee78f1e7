/*
 * Translates between 512-byte page images and Node, edits a Node's entries in memory and works out
 * how much room a leaf needs once compressed. decode_page expands the keys to full width, the Node
 * methods change the parallel arrays, and encode_page compresses them again. leaf_bytes and
 * encode_page share widths_for, trailing_pads and shared_prefix, so the measured size is the
 * written size. A caller has to see that node_fits holds before encoding, as encode_page does not
 * test it.
 */
#include "engine/format/cdx_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/format/cdx_bytes.h"

namespace zorp::engine::format::cdx {

using namespace bytes;

namespace {

// Bits needed to hold `v`: 10 needs 4, 255 needs 8 and 256 needs 9.
int bit_length(std::uint32_t v) {
    return v == 0 ? 0 : 32 - std::countl_zero(v);
}

// Layout of a packed leaf entry: the record number in the low bits, then the shared-prefix count,
// then the trailing-pad count.
struct LeafWidths {
    int dup_bits, trail_bits, rec_bits, entry_bytes;
};

// The entry is rounded up to whole bytes and the spare bits go to the record number. For key
// length 10 and greatest record 1000 the counts take 4 bits each and the record 10; 18 bits make 3
// bytes, which leaves rec_bits at 16.
LeafWidths widths_for(int key_length, std::uint32_t max_recno) {
    LeafWidths w;
    w.dup_bits = w.trail_bits = bit_length(static_cast<std::uint32_t>(key_length));
    w.entry_bytes = (2 * w.dup_bits + bit_length(max_recno) + 7) / 8;
    if (w.entry_bytes < 1) w.entry_bytes = 1;
    w.rec_bits = 8 * w.entry_bytes - 2 * w.dup_bits;
    return w;
}

}  // namespace

// A key made only of pad bytes gives its whole length and so stores nothing.
int trailing_pads(std::string_view k, char pad) {
    int n = static_cast<int>(k.size());
    int t = 0;
    while (t < n && k[static_cast<std::size_t>(n - 1 - t)] == pad) ++t;
    return t;
}

// Both keys must have the same length. For "AB  " followed by "AB C" the limit is 4 - 2 = 2, so 2
// bytes count as shared although 3 are equal. The limit also keeps the shared and trailing counts
// from adding up to more than the key.
int shared_prefix(std::string_view previous, int previous_trail, std::string_view key, int trail) {
    const auto limit = static_cast<std::size_t>(
        std::max(0, static_cast<int>(key.size()) - std::max(trail, previous_trail)));
    std::size_t i = 0;
    while (i < limit && previous[i] == key[i]) ++i;
    return static_cast<int>(i);
}

namespace {

// Key bytes entry `key` stores in a leaf after `previous` (null for the page's first entry).
int stored_after(const std::string_view* previous, std::string_view key, char pad) {
    // Has to count as leaf_bytes does, or the size insert() keeps up to date would drift from the
    // real one.
    const int trail = trailing_pads(key, pad);
    const int dup =
        previous ? shared_prefix(*previous, trailing_pads(*previous, pad), key, trail) : 0;
    return static_cast<int>(key.size()) - dup - trail;
}

}  // namespace

void Node::insert(int at, std::string_view key, std::uint32_t recno, std::uint32_t child) {
    // The sizes are taken before the arrays change, because `before` and `after` are views into
    // `keys`, which the insertion below may reallocate.
    if (leaf && packed_count == count()) {
        // Only the new entry and the one it now precedes change what they store.
        const char p = packed_pad;
        std::string_view before, after;
        if (at > 0) before = this->key(at - 1);
        const std::string_view* prev = at > 0 ? &before : nullptr;
        int delta = stored_after(prev, key, p);
        if (at < count()) {
            after = this->key(at);
            // The follower is measured against its new predecessor and its old one. Putting "ABC"
            // between "AAA" and "ABD" adds 2 bytes for the new key, while "ABD" shrinks from 2
            // stored bytes to 1, so delta is 1.
            delta += stored_after(&key, after, p) - stored_after(prev, after, p);
        }
        packed_stored += delta;
        packed_max = std::max(packed_max, recno);
        ++packed_count;
    } else {
        packed_count = -1;
    }
    keys.insert(static_cast<std::size_t>(at) * key_length, key.data(), key.size());
    recnos.insert(recnos.begin() + at, recno);
    if (!leaf) children.insert(children.begin() + at, child);
    dirty = true;
}

// The remembered size is dropped because the next key now shares its prefix with another key and
// the greatest record number may be gone.
void Node::erase(int at) {
    packed_count = -1;
    keys.erase(static_cast<std::size_t>(at) * key_length, static_cast<std::size_t>(key_length));
    recnos.erase(recnos.begin() + at);
    if (!leaf) children.erase(children.begin() + at);
    dirty = true;
}

// `key` must be key_length bytes long, or every later key would shift. An interior entry keeps its
// child.
void Node::set(int at, std::string_view key, std::uint32_t recno) {
    packed_count = -1;
    keys.replace(static_cast<std::size_t>(at) * key_length, key.size(), key);
    recnos[static_cast<std::size_t>(at)] = recno;
    dirty = true;
}

// Appends without comparing, so the moved entries must sort after those in `to`. The sibling links
// of both pages are left for the caller to mend.
void Node::move_tail(int from, Node& to) {
    packed_count = to.packed_count = -1;
    to.keys.append(keys, static_cast<std::size_t>(from) * key_length, std::string::npos);
    to.recnos.insert(to.recnos.end(), recnos.begin() + from, recnos.end());
    keys.resize(static_cast<std::size_t>(from) * key_length);
    recnos.resize(static_cast<std::size_t>(from));
    if (!leaf) {
        to.children.insert(to.children.end(), children.begin() + from, children.end());
        children.resize(static_cast<std::size_t>(from));
    }
    dirty = to.dirty = true;
}

// The first entry of the range counts as the first of a page, with no shared prefix, so the result
// is right for a half that is about to be split off. The greatest record number sets the width for
// all entries, so a single large one can widen each of them.
int leaf_bytes(const Node& node, char pad, int first, int last, LeafPack* pack) {
    if (pack) *pack = LeafPack{};
    if (last <= first) return 0;
    std::uint32_t max_recno = 0;
    int stored = 0;
    int prev_trail = 0;
    for (int i = first; i < last; ++i) {
        max_recno = std::max(max_recno, node.recnos[static_cast<std::size_t>(i)]);
        std::string_view k = node.key(i);
        int trail = trailing_pads(k, pad);
        int dup = i == first ? 0 : shared_prefix(node.key(i - 1), prev_trail, k, trail);
        stored += node.key_length - dup - trail;
        prev_trail = trail;
    }
    if (pack) *pack = LeafPack{stored, max_recno};
    // Only a measurement of the whole node may be remembered; a part's size would be taken for the
    // node's.
    if (first == 0 && last == node.count()) remember_pack(node, pad, LeafPack{stored, max_recno});
    return stored + (last - first) * widths_for(node.key_length, max_recno).entry_bytes;
}

// Works on a const Node because the packed fields are mutable: they record a measurement and leave
// the entries alone.
void remember_pack(const Node& node, char pad, const LeafPack& pack) {
    node.packed_count = node.count();
    node.packed_stored = pack.stored;
    node.packed_max = pack.max_recno;
    node.packed_pad = pad;
}

bool leaf_fits(const Node& node, char pad) {
    // The pad byte is compared too, since the stored size depends on it. When either test fails,
    // leaf_bytes measures the page and remembers the result for the next call.
    if (node.packed_count == node.count() && node.packed_pad == pad)
        return node.packed_stored +
                   node.count() * widths_for(node.key_length, node.packed_max).entry_bytes <=
               kLeafSpace;
    return leaf_bytes(node, pad, 0, node.count()) <= kLeafSpace;
}

bool node_fits(const Node& node, char pad) {
    return node.leaf ? leaf_fits(node, pad) : node.count() <= interior_capacity(node.key_length);
}

// On an error `out` may be partly filled and must not be used.
std::string decode_page(const char* page, std::uint32_t offset, int key_length, char pad,
                        Node& out) {
    out = Node{};
    out.offset = offset;
    out.key_length = key_length;
    std::uint16_t attr = le16(page);
    out.root = (attr & kAttrRoot) != 0;
    out.leaf = (attr & kAttrLeaf) != 0;
    int count = le16(page + 2);
    out.left = le32(page + 4);
    out.right = le32(page + 8);
    auto n = static_cast<std::size_t>(count);
    if (!out.leaf) {
        // The count comes from the page and can be as high as 65535, so it is checked before it
        // sizes or reads anything. A key length of 10 allows 500 / 18 = 27 entries.
        if (count > interior_capacity(key_length))
            return "interior page holds " + std::to_string(count) + " entries, more than fit";
        out.keys.resize(n * key_length);
        out.recnos.resize(n);
        out.children.resize(n);
        const char* p = page + 12;
        for (std::size_t i = 0; i < n; ++i, p += key_length + 8) {
            std::memcpy(out.keys.data() + i * key_length, p, static_cast<std::size_t>(key_length));
            out.recnos[i] = be32(p + key_length);
            out.children[i] = be32(p + key_length + 4);
        }
        return "";
    }
    // Masks and widths are taken from the page instead of widths_for, so a page packed with other
    // widths can be read as well.
    std::uint32_t rec_mask = le32(page + 14);
    unsigned dup_mask = static_cast<unsigned char>(page[18]);
    unsigned trail_mask = static_cast<unsigned char>(page[19]);
    int rec_bits = static_cast<unsigned char>(page[20]);
    int dup_bits = static_cast<unsigned char>(page[21]);
    int entry_bytes = static_cast<unsigned char>(page[23]);
    // An entry is gathered into a 64-bit word, hence at most 8 bytes, and a record number into 32
    // bits.
    if (entry_bytes < 1 || entry_bytes > 8 || rec_bits > 32 ||
        rec_bits + dup_bits + static_cast<unsigned char>(page[22]) > 8 * entry_bytes)
        return "leaf page has inconsistent entry widths";
    if (24 + count * entry_bytes > static_cast<int>(kPageSize))
        return "leaf page holds " + std::to_string(count) + " entries, more than fit";
    out.keys.resize(n * key_length);
    out.recnos.resize(n);
    // Entries grow up from byte 24 while key bytes grow down from the end of the page, the first
    // key lying last; the two areas must not meet.
    int key_end = static_cast<int>(kPageSize);
    const int entries_end = 24 + count * entry_bytes;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t v = 0;
        const char* e = page + 24 + i * entry_bytes;
        for (int b = entry_bytes - 1; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(e[b]);
        auto recno = static_cast<std::uint32_t>(v & rec_mask);
        int dup = static_cast<int>((v >> rec_bits) & dup_mask);
        int trail = static_cast<int>((v >> (rec_bits + dup_bits)) & trail_mask);
        // The first key has no predecessor; a nonzero count would make the copy below read from
        // before the start of the buffer.
        if (i == 0 && dup != 0) dup = 0;
        int stored = key_length - dup - trail;
        if (stored < 0) return "leaf entry " + std::to_string(i + 1) + " has bad key counts";
        key_end -= stored;
        if (key_end < entries_end) return "leaf keys overlap the entries";
        char* k = out.keys.data() + i * key_length;
        // The previous key is already expanded to full width, so its leading bytes can be copied
        // even if it shared them itself.
        if (dup) std::memcpy(k, k - key_length, static_cast<std::size_t>(dup));
        std::memcpy(k + dup, page + key_end, static_cast<std::size_t>(stored));
        std::memset(k + dup + stored, pad, static_cast<std::size_t>(trail));
        out.recnos[i] = recno;
    }
    return "";
}

// The node must already fit, since the key bytes are laid down from the page end without regard to
// where the entries stop.
void encode_page(const Node& node, char pad, char* page) {
    std::memset(page, 0, kPageSize);
    put_le16(page, (node.root ? kAttrRoot : 0) | (node.leaf ? kAttrLeaf : 0));
    put_le16(page + 2, static_cast<std::uint32_t>(node.count()));
    put_le32(page + 4, node.left);
    put_le32(page + 8, node.right);
    const int kl = node.key_length;
    if (!node.leaf) {
        char* p = page + 12;
        for (int i = 0; i < node.count(); ++i, p += kl + 8) {
            std::memcpy(p, node.key(i).data(), static_cast<std::size_t>(kl));
            put_be32(p + kl, node.recnos[static_cast<std::size_t>(i)]);
            put_be32(p + kl + 4, node.children[static_cast<std::size_t>(i)]);
        }
        return;
    }
    std::uint32_t max_recno = 0;
    for (auto r : node.recnos) max_recno = std::max(max_recno, r);
    LeafWidths w = widths_for(kl, max_recno);
    int key_end = static_cast<int>(kPageSize);
    char* e = page + 24;
    int prev_trail = 0;
    for (int i = 0; i < node.count(); ++i, e += w.entry_bytes) {
        std::string_view k = node.key(i);
        int trail = trailing_pads(k, pad);
        int dup = i == 0 ? 0 : shared_prefix(node.key(i - 1), prev_trail, k, trail);
        prev_trail = trail;
        int stored = kl - dup - trail;
        key_end -= stored;
        std::memcpy(page + key_end, k.data() + dup, static_cast<std::size_t>(stored));
        // With rec_bits 16 and dup_bits 4, record 5 with 3 shared and 2 trailing bytes packs to
        // 0x230005, written low byte first as 05 00 23.
        std::uint64_t v = node.recnos[static_cast<std::size_t>(i)] |
                          static_cast<std::uint64_t>(dup) << w.rec_bits |
                          static_cast<std::uint64_t>(trail) << (w.rec_bits + w.dup_bits);
        for (int b = 0; b < w.entry_bytes; ++b, v >>= 8) e[b] = static_cast<char>(v & 0xFF);
    }
    int used =
        (key_end >= 0 ? static_cast<int>(kPageSize) - key_end : 0) + node.count() * w.entry_bytes;
    put_le16(page + 12, static_cast<std::uint32_t>(kLeafSpace - used));
    // Shifting a 32-bit one by 32 places is undefined, so the full mask is written out.
    put_le32(page + 14, w.rec_bits >= 32 ? 0xFFFFFFFFu : (1u << w.rec_bits) - 1);
    page[18] = static_cast<char>((1u << w.dup_bits) - 1);
    page[19] = static_cast<char>((1u << w.trail_bits) - 1);
    page[20] = static_cast<char>(w.rec_bits);
    page[21] = static_cast<char>(w.dup_bits);
    page[22] = static_cast<char>(w.trail_bits);
    page[23] = static_cast<char>(w.entry_bytes);
}

}  // namespace zorp::engine::format::cdx
