// Building a tag in one pass: keys sorted once, leaves filled left to right as full as the
// compression allows, then each interior level from the one below; every page of the new tree
// is written in one contiguous run before the tag header switches to it.
#include "engine/format/cdx_file.h"
#include "engine/format/cdx_tag.h"

#include "platform/error.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorp::engine::format::cdx {

// Collects fixed-width keys with their record numbers, sorts them and writes them out as the
// complete tree of one tag. A KeySet is filled through add and must then be sorted, since
// Tag::build refuses an unsorted one. The build picks the entries to keep, plans the leaf
// boundaries, derives the page count of each level from the one below, and encodes all pages into
// a memory image. Old pages are listed first but freed only once their replacement exists, except
// when no entries remain.
void KeySet::reserve(std::size_t n) {
    keys_.reserve(n * static_cast<std::size_t>(key_length_));
    recnos_.reserve(n);
}

// Each key takes exactly key_length_ bytes, cut or filled with spaces, so key i starts at i *
// key_length_: with length 5, "ab" is stored with three spaces after it.
void KeySet::add(std::string_view key, std::uint32_t recno) {
    sorted_ = false;
    keys_.append(key.data(), std::min<std::size_t>(key.size(), key_length_));
    if (key.size() < static_cast<std::size_t>(key_length_))
        keys_.append(static_cast<std::size_t>(key_length_) - key.size(), ' ');
    recnos_.push_back(recno);
}

void KeySet::sort() {
    // Items carry the first 16 key bytes as two big-endian words, so most comparisons touch
    // no key memory; the sorted keys are then laid out in order, so that building the tag
    // reads them sequentially.
    struct Item {
        std::uint64_t head, next;
        std::uint32_t recno;
        // Position before sorting, the only way back to the key bytes once the items have moved.
        std::uint32_t index;
    };
    const std::size_t n = recnos_.size(), kl = static_cast<std::size_t>(key_length_);
    std::vector<Item> items(n);
    // Big-endian packing makes integer order equal to byte order. Bytes past the key's end count
    // as zero: a 3-byte "abc" gives 0x6162630000000000 and then 0.
    auto word = [&](const unsigned char* k, std::size_t from) {
        std::uint64_t w = 0;
        for (std::size_t b = from; b < from + 8; ++b) w = (w << 8) | (b < kl ? k[b] : 0);
        return w;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const auto* k = reinterpret_cast<const unsigned char*>(keys_.data() + i * kl);
        items[i] = {word(k, 0), word(k, 8), recnos_[i], static_cast<std::uint32_t>(i)};
    }
    const char* base = keys_.data();
    const std::size_t rest = kl > 16 ? kl - 16 : 0;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        if (rest) {
            int c = std::memcmp(base + a.index * kl + 16, base + b.index * kl + 16, rest);
            if (c != 0) return c < 0;
        }
        // Equal keys go by record number, so a unique tag keeps the lowest one.
        return a.recno < b.recno;
    });
    // A second buffer is needed because copying in place would overwrite keys not yet moved.
    std::string sorted(keys_.size(), '\0');
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(sorted.data() + i * kl, base + items[i].index * kl, kl);
        recnos_[i] = items[i].recno;
    }
    keys_ = std::move(sorted);
    sorted_ = true;
}

namespace {

int bit_length(std::uint32_t v) {
    // For 10 (binary 1010) there are 28 leading zeros, which gives 4.
    return v == 0 ? 0 : 32 - std::countl_zero(v);
}

}  // namespace

void Tag::build(const KeySet& keys) {
    require_usable();
    if (!keys.sorted()) throw Error(err::kGeneric, "tag " + name_ + ": keys built unsorted");
    if (keys.key_length() != key_.length)
        throw Error(err::kInvalidKeyLength, "tag " + name_ + ": keys of the wrong length");
    // The entries to keep (unique: first of each key; candidate: no key twice).
    std::vector<std::uint32_t> keep;
    keep.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Sorting puts equal keys side by side, so looking at the predecessor finds them all. The
        // comparison is with the previous input key, not the last kept one, so a run of three
        // still leaves only its first.
        if (i > 0 && keys.key(i) == keys.key(i - 1)) {
            if (candidate())
                throw Error(err::kUniqueViolation,
                            "uniqueness of index " + name_ + " is violated (records " +
                                std::to_string(keys.recno(i - 1)) + " and " +
                                std::to_string(keys.recno(i)) + " have the same key)");
            if (unique()) continue;
        }
        keep.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t> old_pages;
    collect_pages(old_pages);
    if (keep.empty()) {
        for (auto p : old_pages) file_->free_page(p);
        auto root = file_->new_node(*this, true);
        root->root = true;
        root_ = root->offset;
        changed();
        return;
    }

    // Leaf boundaries: as many entries per page as fit compressed.
    const int kl = key_.length;
    const char pad = key_.pad();
    const int count_bits = bit_length(static_cast<std::uint32_t>(kl));
    std::vector<std::size_t> leaf_start;
    {
        int stored = 0, count = 0;
        std::uint32_t max_recno = 0;
        std::string_view prev;
        int prev_trail = 0;
        for (std::size_t j = 0; j < keep.size(); ++j) {
            std::string_view k = keys.key(keep[j]);
            std::uint32_t r = keys.recno(keep[j]);
            int trail = trailing_pads(k, pad);
            // The first entry of a page has no predecessor to share a prefix with. Later ones
            // store only the middle: with length 10, a shared prefix of 4 and 5 trailing pads, 1
            // byte is needed.
            int dup = count > 0 ? shared_prefix(prev, prev_trail, k, trail) : 0;
            int need = kl - dup - trail;
            std::uint32_t mr = std::max(max_recno, r);
            // Two counts and a record number, rounded up to whole bytes: key length 10 needs 4
            // bits per count and record 1000 needs 10, so 18 bits take 3 bytes.
            int entry = std::max(1, (2 * count_bits + bit_length(mr) + 7) / 8);
            // The largest record number sets the width of every entry on the page, so all are
            // charged again: when the 101st entry widens them from 3 to 4 bytes, they cost 404. A
            // page's first entry is accepted without this test.
            if (count == 0 || stored + need + (count + 1) * entry > kLeafSpace) {
                leaf_start.push_back(j);
                count = 0;
                stored = 0;
                max_recno = 0;
                // On a fresh page the key loses its prefix saving, and the width starts over from
                // its own record number.
                need = kl - trail;
                mr = r;
            }
            stored += need;
            max_recno = mr;
            ++count;
            prev = k;
            prev_trail = trail;
        }
    }
    const std::size_t leaves = leaf_start.size();
    const auto cap = static_cast<std::size_t>(interior_capacity(kl));
    // Rounded-up division until one page is left: 120 leaves with a capacity of 50 give 120, 3 and
    // 1, so 124 pages. This ends only if the capacity is at least 2.
    std::vector<std::size_t> level_pages{leaves};
    while (level_pages.back() > 1) level_pages.push_back((level_pages.back() + cap - 1) / cap);
    std::size_t total = 0;
    for (auto p : level_pages) total += p;

    // One contiguous run makes each page's offset known in advance, so siblings can be linked
    // before they are encoded.
    const std::uint32_t base = file_->allocate_run(static_cast<std::uint32_t>(total));
    std::string image(total * kPageSize, '\0');
    // Per page of the level being written: its greatest entry, for the level above.
    std::string last_keys;
    std::vector<std::uint32_t> last_recnos, offsets;
    Node node;
    node.key_length = kl;
    node.pad = pad;
    std::size_t page_index = 0;
    auto place = [&](std::size_t i, std::size_t n, std::size_t first_page) {
        std::uint32_t at = base + static_cast<std::uint32_t>((first_page + i) * kPageSize);
        node.offset = at;
        node.left = i == 0 ? kNoPage : at - kPageSize;
        node.right = i + 1 == n ? kNoPage : at + kPageSize;
        // Only the top level has a single page, as the level count stops there.
        node.root = n == 1;
        encode_page(node, pad, image.data() + (first_page + i) * kPageSize);
        return at;
    };
    for (std::size_t i = 0; i < leaves; ++i) {
        std::size_t from = leaf_start[i], to = i + 1 < leaves ? leaf_start[i + 1] : keep.size();
        node.leaf = true;
        node.keys.clear();
        node.recnos.clear();
        for (std::size_t j = from; j < to; ++j) {
            node.keys.append(keys.key(keep[j]));
            node.recnos.push_back(keys.recno(keep[j]));
        }
        offsets.push_back(place(i, leaves, page_index));
        // Entries ascend, so the last one is the page's greatest.
        last_keys.append(node.key(node.count() - 1));
        last_recnos.push_back(node.recnos.back());
    }
    page_index += leaves;
    for (std::size_t level = 1; level < level_pages.size(); ++level) {
        std::size_t n = level_pages[level];
        std::string up_keys;
        std::vector<std::uint32_t> up_recnos, up_offsets;
        for (std::size_t i = 0; i < n; ++i) {
            // Parent i takes the next cap children: 120 children with a capacity of 50 split into
            // 0-50, 50-100 and 100-120.
            std::size_t from = i * cap, to = std::min(offsets.size(), from + cap);
            node.leaf = false;
            node.keys.assign(last_keys, from * kl, (to - from) * kl);
            node.recnos.assign(last_recnos.begin() + static_cast<long>(from),
                               last_recnos.begin() + static_cast<long>(to));
            node.children.assign(offsets.begin() + static_cast<long>(from),
                                 offsets.begin() + static_cast<long>(to));
            up_offsets.push_back(place(i, n, page_index));
            up_keys.append(node.key(node.count() - 1));
            up_recnos.push_back(node.recnos.back());
        }
        page_index += n;
        last_keys = std::move(up_keys);
        last_recnos = std::move(up_recnos);
        offsets = std::move(up_offsets);
    }
    // If this write throws, no old page has been freed and root_ still points to the old tree.
    file_->write_raw(base, image.data(), image.size());
    for (auto p : old_pages) file_->free_page(p);
    // One offset remains here, the top page; with a single leaf the level loop never ran and that
    // leaf is the root.
    root_ = offsets.front();
    changed();
}

}  // namespace zorp::engine::format::cdx
