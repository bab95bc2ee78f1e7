/*
 * Keeps a tag's entries in a B+tree of pages that CdxFile loads, allocates and frees, and moves
 * cursors over it. A change runs descend to record the path from root to leaf, edits the leaf,
 * then climbs the path with split_up or merge_up, so that parent entries keep naming their child's
 * greatest key. changed() then raises version_, which tells cursors and the search hint that their
 * positions may be stale. A cursor keeps its own copy of key and record number and searches for
 * them again when the version has moved.
 */
#include "engine/format/cdx_tag.h"

#include "engine/format/cdx_bytes.h"
#include "engine/format/cdx_file.h"
#include "platform/error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorp::engine::format::cdx {

using namespace bytes;

namespace {

constexpr int kMaxDepth = 32;  // deeper than any real tree: a cycle

// A binary search's probes depend on each other; asking for the whole key area first lets
// its cache misses overlap instead of following one another.
void prefetch_keys(const Node& node) {
    const char* p = node.keys.data();
    // Steps by 64 bytes, the usual cache line size. A prefetch is only a hint and cannot change
    // the result of the search.
    for (std::size_t at = 0; at < node.keys.size(); at += 64) __builtin_prefetch(p + at);
}

// First entry of `node` not less than (key, recno); count() when none.
int lower_bound(const Node& node, std::string_view key, std::uint32_t recno) {
    prefetch_keys(node);
    // Entries before `lo` are known to be less than the target and those from `hi` on are not; the
    // search ends when the two meet.
    int lo = 0, hi = node.count();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (compare_entry(node.key(mid), node.recnos[static_cast<std::size_t>(mid)], key, recno) <
            0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// First entry whose first prefix.size() bytes are >= prefix (or > prefix when `upper`).
int prefix_bound(const Node& node, std::string_view prefix, bool upper) {
    // An empty prefix matches every key, so its bounds are the two ends of the page; Cursor::first
    // depends on this.
    if (prefix.empty()) return upper ? node.count() : 0;
    prefetch_keys(node);
    int lo = 0, hi = node.count();
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        // Reads prefix.size() bytes of each key, so the prefix must not be longer than the tag's
        // keys; the seek methods cut it first. Among AA, AB, AB, AC the prefix AB gives 1, or 3
        // when `upper`.
        int c = compare_bytes(node.key(mid).data(), prefix.data(), prefix.size());
        if (c < 0 || (upper && c == 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

// `h` must hold 1024 bytes: 512 of fields, then 512 of expression text. The key kind is not read
// here; set_key_kind supplies it.
void Tag::parse_header(const char* h) {
    root_ = le32(h);
    key_.length = static_cast<int>(le16(h + 12));
    options_ = static_cast<std::uint8_t>(h[14]);
    key_.nullable = (options_ & kOptNullable) != 0;
    std::string coll(h + 494, 8);
    coll.erase(std::find(coll.begin(), coll.end(), '\0'), coll.end());
    while (!coll.empty() && coll.back() == ' ') coll.pop_back();
    collation_ = coll;
    descending_ = le16(h + 502) != 0;
    auto pool_text = [&](std::uint32_t pos, std::uint32_t len) {
        // Positions and lengths come from the file and are clipped to the text area: position 500
        // with length 20 reads only 12 bytes. The text then ends at its first zero byte.
        if (pos >= 512 || len == 0) return std::string();
        len = std::min<std::uint32_t>(len, 512 - pos);
        std::string s(h + 512 + pos, len);
        s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
        return s;
    };
    for_expression_ = pool_text(le16(h + 504), le16(h + 506));
    key_expression_ = pool_text(le16(h + 508), le16(h + 510));
}

// Writes the layout parse_header reads. Both expressions with their terminating zeros must fit the
// 512-byte text area.
std::string Tag::encode_header() const {
    std::string h(1024, '\0');
    char* p = h.data();
    put_le32(p, root_);
    // Only the directory's header carries the file-wide free list head and counter; in other tags
    // these bytes stay zero.
    if (this == file_->directory_.get()) put_le32(p + 4, file_->free_head_);
    if (this == file_->directory_.get()) put_be32(p + 8, file_->counter_);
    put_le16(p + 12, static_cast<std::uint32_t>(key_.length));
    p[14] = static_cast<char>(options_);
    p[15] = 1;
    std::memcpy(p + 494, collation_.data(), std::min<std::size_t>(collation_.size(), 8));
    put_le16(p + 502, descending_ ? 1 : 0);
    // The extra byte counts the terminating zero, which the zero-filled buffer already holds. A
    // key expression "NAME" has length 5, so the FOR text starts at position 5.
    auto key_len = static_cast<std::uint32_t>(key_expression_.size() + 1);
    auto for_len = static_cast<std::uint32_t>(for_expression_.size() + 1);
    put_le16(p + 504, key_len);
    put_le16(p + 506, for_len);
    put_le16(p + 508, 0);
    put_le16(p + 510, key_len);
    std::memcpy(p + 512, key_expression_.data(), key_expression_.size());
    std::memcpy(p + 512 + key_len, for_expression_.data(), for_expression_.size());
    return h;
}

// The kind decides the pad byte with which trimmed keys are refilled, so cached pages are dropped
// when it changes. Doing that with unsaved changes in the file would lose them, hence the refusal.
// The new version makes open cursors search again.
void Tag::set_key_kind(KeyKind kind) {
    if (kind == key_.kind) return;
    if (file_->dirty())
        throw Error(err::kGeneric,
                    file_->name() + ": tag " + name_ + ": key type set after changes were made");
    key_.kind = kind;
    file_->drop_cache();
    ++version_;
}

// insert, erase and the cursor searches go through this before they touch a page. Damage is tested
// first, so it is what gets reported when the collation is unsupported too.
void Tag::require_usable() const {
    if (!damage_.empty())
        throw Error(err::kIndexCorrupt, damage_, "the index must be rebuilt (reindex)");
    if (!machine_collation())
        throw Error(err::kCollationNotFound,
                    "tag " + name_ + " of " + file_->name() + " uses collation " + collation_ +
                        ", which this engine does not support; it cannot be searched or updated",
                    "rebuild the tag with machine collation");
}

// Called after the tree has been edited. Raising version_ makes cursors resync and turns off the
// hint that locate keeps.
void Tag::changed() {
    ++version_;
    header_dirty_ = true;
    file_->changed_ = true;
}

std::shared_ptr<Node> Tag::load(std::uint32_t offset) {
    return file_->load(offset, *this);
}

// Each step holds a page and an index: the child followed in an interior page, and in a leaf the
// first entry not less than the target, which may be count(). split_up and merge_up use the
// indexes to find each page's entry in its parent.
std::vector<Tag::Step> Tag::descend(std::string_view key, std::uint32_t recno, bool insert) {
    std::vector<Step> path;
    path.reserve(8);
    std::uint32_t at = root_;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) file_->corrupt(this, "the tree has a cycle or is too deep");
        auto node = load(at);
        if (depth == 0 && !node->root) file_->corrupt(this, "the root page is not marked root");
        int i = lower_bound(*node, key, recno);
        if (node->leaf) {
            path.push_back({node, i});
            return path;
        }
        if (node->count() == 0) file_->corrupt(this, "an interior page is empty");
        // The target is greater than everything in the tree. An insertion goes on into the last
        // child; otherwise the path ends at this interior page, which erase recognises by its
        // `leaf` flag.
        if (i == node->count()) {
            if (!insert) {
                path.push_back({node, i});
                return path;
            }
            i = node->count() - 1;
        }
        path.push_back({node, i});
        at = node->children[static_cast<std::size_t>(i)];
    }
}

std::optional<std::uint32_t> Tag::find(std::string_view key) {
    Cursor c(*this);
    // seek matches by prefix, so a shorter `key` could stop at a longer one; the comparison
    // demands the whole key. Among equal keys the lowest record number is returned.
    if (c.seek(key) && c.key() == key) return c.recno();
    return std::nullopt;
}

bool Tag::insert(std::string_view key, std::uint32_t recno) {
    require_usable();
    if (static_cast<int>(key.size()) != key_.length)
        throw Error(err::kInvalidKeyLength, "tag " + name_ + ": key of wrong length");
    file_->trim();
    // A unique tag descends to the key's first entry, so one descent both finds an entry with
    // the key and, when there is none, the place of (key, recno). Interior keys are their
    // child's greatest, so the leaf reached holds an entry not below the key unless the key is
    // past the end; a file whose interior keys only bound their children is searched again.
    auto path = descend(key, unique() ? 0 : recno, true);
    Node& leaf = *path.back().node;
    int pos = path.back().index;
    if (unique() && pos == leaf.count() && leaf.right != kNoPage && find(key)) return false;
    if (pos < leaf.count() &&
        (unique() ? leaf.key(pos) == key
                  : compare_entry(leaf.key(pos), leaf.recnos[static_cast<std::size_t>(pos)], key,
                                  recno) == 0))
        return false;
    // Worked out before the insertion, while `pos` can still be compared with the old count.
    bool at_end = pos == leaf.count() && leaf.right == kNoPage;
    leaf.insert(pos, key, recno);
    split_up(path, at_end);
    changed();
    return true;
}

// Climbs from the leaf to the root. Each level is split if it no longer fits, then its entry in
// the parent is corrected and one for the new right page added. That may overfill the parent,
// which the next turn handles. The climb goes on without a split too, because the greatest key may
// have changed.
void Tag::split_up(std::vector<Step>& path, bool at_end) {
    for (int level = static_cast<int>(path.size()) - 1; level >= 0; --level) {
        auto node = path[static_cast<std::size_t>(level)].node;
        std::shared_ptr<Node> right;
        if (!node_fits(*node, key_.pad())) {
            int n = node->count();
            // When keys arrive in ascending order all but the newest entry stay, so pages are left
            // nearly full instead of half empty: of 40 entries 39 remain, not 20.
            int m = at_end ? n - 1 : n / 2;
            // Both halves' sizes, measured once each for the final split point, become the
            // halves' remembered sizes: the next insertion into either need not walk it.
            LeafPack low, high;
            if (node->leaf) {
                const char pad = key_.pad();
                int low_bytes = leaf_bytes(*node, pad, 0, m, &low);
                // Halves equal in count can differ in bytes, so the split point moves left until
                // the low half fits, keeping at least one entry there.
                while (m > 1 && low_bytes > kLeafSpace)
                    low_bytes = leaf_bytes(*node, pad, 0, --m, &low);
                const int low_end = m;
                int high_bytes = leaf_bytes(*node, pad, m, n, &high);
                // The first key of the high half loses its shared prefix and is stored from its
                // first byte, which can make this half too large; the split point then moves
                // right.
                while (m < n - 1 && high_bytes > kLeafSpace)
                    high_bytes = leaf_bytes(*node, pad, ++m, n, &high);
                // The second loop may have moved entries into the low half, so its size is taken
                // again before both are checked.
                if (m != low_end) low_bytes = leaf_bytes(*node, pad, 0, m, &low);
                // Tested before a new page is taken or any entry moved.
                if (low_bytes > kLeafSpace || high_bytes > kLeafSpace)
                    file_->corrupt(this, "a leaf page cannot be split");
            }
            right = file_->new_node(*this, node->leaf);
            node->move_tail(m, *right);
            if (node->leaf) {
                // move_tail forgets the sizes of both pages, so they can only be set after it.
                remember_pack(*node, key_.pad(), low);
                remember_pack(*right, key_.pad(), high);
            }
            // The new page goes between `node` and its old right neighbour. node->right is still
            // needed to find that neighbour and is overwritten last.
            right->left = node->offset;
            right->right = node->right;
            if (node->right != kNoPage) {
                auto after = load(node->right);
                after->left = right->offset;
                after->dirty = true;
            }
            node->right = right->offset;
        }
        if (level == 0) {
            // The root itself was split: a new root with one entry for each half goes on top, and
            // the header has to record its offset.
            if (right) {
                auto top = file_->new_node(*this, false);
                top->root = true;
                node->root = false;
                top->insert(0, node->key(node->count() - 1), node->recnos.back(), node->offset);
                top->insert(1, right->key(right->count() - 1), right->recnos.back(), right->offset);
                root_ = top->offset;
                header_dirty_ = true;
            }
            return;
        }
        Node& parent = *path[static_cast<std::size_t>(level - 1)].node;
        int i = path[static_cast<std::size_t>(level - 1)].index;
        // Parent entries are rewritten only when the greatest entry really changed, which saves
        // marking the parent dirty on most insertions in the middle of a page.
        if (parent.key(i) != node->key(node->count() - 1) ||
            parent.recnos[static_cast<std::size_t>(i)] != node->recnos.back())
            parent.set(i, node->key(node->count() - 1), node->recnos.back());
        if (right)
            parent.insert(i + 1, right->key(right->count() - 1), right->recnos.back(),
                          right->offset);
    }
}

// An entry that is not there gives false, and so does a key of the wrong length, where insert
// throws.
bool Tag::erase(std::string_view key, std::uint32_t recno) {
    require_usable();
    if (static_cast<int>(key.size()) != key_.length) return false;
    file_->trim();
    auto path = descend(key, recno, false);
    Node& leaf = *path.back().node;
    int pos = path.back().index;
    if (!leaf.leaf || pos >= leaf.count() ||
        compare_entry(leaf.key(pos), leaf.recnos[static_cast<std::size_t>(pos)], key, recno) != 0)
        return false;
    leaf.erase(pos);
    merge_up(path);
    changed();
    return true;
}

// Joins the two neighbours to each other and leaves the node's own links as they were, so callers
// can still read them. Freeing the page is a separate step.
void Tag::unlink(Node& node) {
    if (node.left != kNoPage) {
        auto l = load(node.left);
        l->right = node.right;
        l->dirty = true;
    }
    if (node.right != kNoPage) {
        auto r = load(node.right);
        r->left = node.left;
        r->dirty = true;
    }
}

// Climbs from the leaf after a removal. An empty page is freed and its parent entry removed; an
// underfull one is joined with its right or else its left neighbour if the result fits one page,
// and otherwise stays as it is. Only pages under the same parent are joined, so just one parent
// needs correcting.
void Tag::merge_up(std::vector<Step>& path) {
    const char pad = key_.pad();
    auto underfull = [&](const Node& n) {
        // Underfull means less than a third of the space: 162 bytes is (486 < 488), 163 is not
        // (489). With key length 10 an interior page holds 27 entries and is underfull at 9.
        return n.leaf ? leaf_bytes(n, pad, 0, n.count()) * 3 < kLeafSpace
                      : n.count() * 3 <= interior_capacity(key_.length);
    };
    auto can_merge = [&](const Node& a, const Node& b) {
        if (!a.leaf) return a.count() + b.count() <= interior_capacity(key_.length);
        // The sizes of two leaves cannot simply be added: the join can bring a new shared prefix
        // and a wider record number. A joined copy is measured instead; its count no longer
        // matches the copied packed_count, so leaf_fits walks it afresh.
        Node both = a;
        both.keys += b.keys;
        both.recnos.insert(both.recnos.end(), b.recnos.begin(), b.recnos.end());
        return leaf_fits(both, pad);
    };
    for (int level = static_cast<int>(path.size()) - 1; level >= 0; --level) {
        auto node = path[static_cast<std::size_t>(level)].node;
        if (level == 0) {
            if (!node->leaf && node->count() == 1) {  // the tree loses a level
                auto child = load(node->children[0]);
                // The child must carry the root mark, because descend rejects a root page without
                // it.
                child->root = true;
                child->dirty = true;
                root_ = child->offset;
                file_->free_page(node->offset);
            } else if (!node->leaf && node->count() == 0) {
                // The last child is gone. The root turns into an empty leaf at the same offset,
                // since an interior page without entries counts as corrupt.
                node->leaf = true;
                node->children.clear();
                node->dirty = true;
            }
            header_dirty_ = true;
            return;
        }
        Node& parent = *path[static_cast<std::size_t>(level - 1)].node;
        int i = path[static_cast<std::size_t>(level - 1)].index;
        if (node->count() == 0) {
            // Comes before the page is freed, as it needs the page's links to reach the
            // neighbours.
            unlink(*node);
            file_->free_page(node->offset);
            parent.erase(i);
            continue;
        }
        // The removed entry may have been the page's greatest, so the parent's copy is renewed
        // before any merge is considered.
        parent.set(i, node->key(node->count() - 1), node->recnos.back());
        if (!underfull(*node)) continue;
        if (i + 1 < parent.count()) {
            auto right = load(parent.children[static_cast<std::size_t>(i + 1)]);
            if (can_merge(*node, *right)) {
                // The right page's entries go after the node's own, which keeps the order. The
                // node then ends with the greatest of both, so its parent entry takes that key and
                // the right page's entry is removed.
                right->move_tail(0, *node);
                unlink(*right);
                node->right = right->right;
                file_->free_page(right->offset);
                parent.set(i, node->key(node->count() - 1), node->recnos.back());
                parent.erase(i + 1);
                continue;
            }
        }
        if (i > 0) {
            auto left = load(parent.children[static_cast<std::size_t>(i - 1)]);
            if (can_merge(*left, *node)) {
                // Here the left page survives: it takes the node's entries, and the parent entry
                // before this one gets the new greatest key.
                node->move_tail(0, *left);
                unlink(*node);
                left->right = node->right;
                file_->free_page(node->offset);
                parent.set(i - 1, left->key(left->count() - 1), left->recnos.back());
                parent.erase(i);
            }
        }
    }
}

void Tag::collect_pages(std::vector<std::uint32_t>& out) {
    if (!damage_.empty()) return;
    // Level by level from the root, following each level's first page's siblings would miss
    // nothing in a sound tree; a damaged one is walked by children with a guard against cycles.
    std::vector<std::uint32_t> level{root_};
    std::vector<std::uint32_t> seen;
    for (int depth = 0; !level.empty() && depth <= kMaxDepth; ++depth) {
        std::vector<std::uint32_t> next;
        for (auto at : level) {
            // Each offset is listed once even if two parents name it, so clear() does not free a
            // page twice.
            if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
            seen.push_back(at);
            out.push_back(at);
            std::shared_ptr<Node> node;
            try {
                node = load(at);
            } catch (const Error&) {
                continue;  // unreadable: freed without following it
            }
            if (!node->leaf) next.insert(next.end(), node->children.begin(), node->children.end());
        }
        level = std::move(next);
    }
}

// All pages are collected before the first is freed, because the walk has to read them. The tag
// then starts again with one empty leaf as its root.
void Tag::clear() {
    std::vector<std::uint32_t> pages;
    collect_pages(pages);
    for (auto p : pages) file_->free_page(p);
    auto root = file_->new_node(*this, true);
    root->root = true;
    root_ = root->offset;
    changed();
}

// Following the first child is enough, since splits and merges keep all leaves of a B+tree at one
// depth. A tree that is a single leaf has 1 level.
int Tag::levels() {
    int n = 1;
    for (auto node = load(root_); !node->leaf && node->count() > 0; ++n) {
        if (n > kMaxDepth) file_->corrupt(this, "the tree has a cycle or is too deep");
        node = load(node->children[0]);
    }
    return n;
}

// --- Cursor ---

void Cursor::take() {
    // The key is copied so that the cursor can find its place again after the leaf has been
    // changed or split.
    key_.assign(leaf_->key(index_));
    recno_ = leaf_->recnos[static_cast<std::size_t>(index_)];
    valid_ = true;
}

// Called before leaf_ is replaced, as it reads the current leaf's links. A run in one direction
// that takes more steps than end_ has pages must be going round in a circle; turning back starts
// the count anew.
void Cursor::hop(int direction) {
    if (direction != direction_) hops_ = 0;
    direction_ = direction;
    const std::uint32_t to = direction > 0 ? leaf_->right : leaf_->left;
    if (to == leaf_->offset || ++hops_ > tag_->file_->end_ / kPageSize)
        tag_->file_->corrupt(
            tag_, "the leaf chain has a cycle (page " + hex(leaf_->offset) + " links back)");
}

// Moves forward over empty leaves or past the end of a leaf; false at the end of the tag.
bool Cursor::settle() {
    while (index_ >= leaf_->count()) {
        if (leaf_->right == kNoPage) {
            valid_ = false;
            return false;
        }
        hop(+1);
        leaf_ = tag_->load(leaf_->right);
        index_ = 0;
    }
    take();
    return true;
}

// Places the cursor on the first entry at or after the target and returns whether there is one,
// not whether it matches. The leaf of the last search is tried first, then the tree is descended
// from the root.
bool Cursor::locate(std::string_view key, std::uint32_t recno, bool upper, bool by_prefix) {
    tag_->require_usable();
    version_ = tag_->version_;
    hops_ = 0;
    CdxFile& file = *tag_->file_;
    auto bound = [&](const Node& node) {
        return by_prefix ? prefix_bound(node, key, upper) : lower_bound(node, key, recno);
    };
    const Tag::Hint& hint = tag_->hint_;
    // The hint counts only while neither the tag's version nor the file's cache epoch has moved
    // since it was stored.
    if (hint.leaf != kNoPage && hint.version == tag_->version_ && hint.epoch == file.cache_epoch_) {
        // Entries on both sides of the place within the leaf: no other leaf can hold it.
        if (CdxFile::Cached* c = file.slot(hint.leaf); c && c->node->leaf) {
            const int i = bound(*c->node);
            // At index 0 the first entry wanted may lie in a leaf further left, and at count() in
            // one further right, so both go through the full descent.
            if (i > 0 && i < c->node->count()) {
                file.touch(*c);
                leaf_ = c->node;
                index_ = i;
                take();
                return true;
            }
        }
    }
    std::uint32_t at = tag_->root_;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) file.corrupt(tag_, "the tree has a cycle or is too deep");
        // An interior page is needed only for this one bound, so a plain pointer will do; the leaf
        // is held by a shared pointer because the cursor goes on using it.
        const Node* node = file.peek(at, *tag_);
        int i = bound(*node);
        if (node->leaf) {
            leaf_ = file.slot(at)->node;  // peek() just cached it
            index_ = i;
            tag_->hint_ = {at, tag_->version_, file.cache_epoch_};
            return settle();
        }
        if (i == node->count()) {  // beyond the last key: the end of the tag
            valid_ = false;
            leaf_.reset();
            return false;
        }
        at = node->children[static_cast<std::size_t>(i)];
    }
}

// True when the cursor still stands on its entry. If the entry was removed, the cursor moves to
// the one that followed it, or becomes invalid when there is none, and the result is false.
bool Cursor::resync() {
    if (version_ == tag_->version_ || !valid_) return valid_;
    // Copies are needed because locate overwrites key_ and recno_ with what it finds.
    std::string key = key_;
    std::uint32_t recno = recno_;
    locate(key, recno, false, false);
    return valid_ && key_ == key && recno_ == recno;
}

bool Cursor::first() {
    return locate({}, 0, false, true);
}

// Takes the last child at each level without comparing keys. If the last leaf is empty, the search
// goes on through the left links.
bool Cursor::last() {
    tag_->require_usable();
    version_ = tag_->version_;
    hops_ = 0;
    std::uint32_t at = tag_->root_;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) tag_->file_->corrupt(tag_, "the tree has a cycle or is too deep");
        auto node = tag_->load(at);
        if (node->leaf) {
            leaf_ = node;
            index_ = node->count() - 1;
            if (index_ < 0) return prev_leaf_last();
            take();
            return true;
        }
        if (node->count() == 0) tag_->file_->corrupt(tag_, "an interior page is empty");
        at = node->children.back();
    }
}

// An index of -1 means the step went before the leaf's first entry. An empty leaf gives -1 again
// and is passed over.
bool Cursor::prev_leaf_last() {
    while (index_ < 0) {
        if (leaf_->left == kNoPage) {
            valid_ = false;
            return false;
        }
        hop(-1);
        leaf_ = tag_->load(leaf_->left);
        index_ = leaf_->count() - 1;
    }
    take();
    return true;
}

bool Cursor::next() {
    if (!valid_) return false;
    if (!resync()) return valid_;  // the entry went away: now on the one after it
    ++index_;
    return settle();
}

// After a change, locate finds the old entry or the one that followed it, and stepping back from
// either gives the entry wanted. If nothing is left at or after the old place, that entry is the
// last one in the tag.
bool Cursor::prev() {
    if (!valid_) return false;
    if (version_ != tag_->version_) {
        std::string key = key_;
        std::uint32_t recno = recno_;
        if (!locate(key, recno, false, false)) return last();
    }
    --index_;
    return prev_leaf_last();
}

// False still leaves the cursor on the first greater entry, if there is one.
bool Cursor::seek(std::string_view prefix) {
    prefix = prefix.substr(0, static_cast<std::size_t>(tag_->key_.length));
    tag_->file_->trim();
    return locate(prefix, 0, false, true) && matches(prefix);
}

// Looks for the first entry beyond the prefix and steps back once; if none lies beyond, the last
// entry is the candidate. Among AA, AB, AB, AC the prefix AB finds AC and steps back to the second
// AB.
bool Cursor::seek_last(std::string_view prefix) {
    prefix = prefix.substr(0, static_cast<std::size_t>(tag_->key_.length));
    tag_->file_->trim();
    if (!locate(prefix, 0, true, true)) {
        if (!last()) return false;
    } else if (!prev()) {
        return false;
    }
    return matches(prefix);
}

// True means only that an entry at or after the pair exists; a caller that needs this exact entry
// has to compare key and record number.
bool Cursor::seek_entry(std::string_view key, std::uint32_t recno) {
    return locate(key, recno, false, false);
}

}  // namespace zorp::engine::format::cdx
