// Tag: one B+tree of a compound index file. Entries are (key, record number) pairs kept in
// ascending order of key bytes, then record number; a descending tag stores the same order and
// is walked from the end by the layer above. Interior entries hold the greatest pair of their
// child, so a search descends by comparing with them only. Leaves of one level are linked both
// ways. Keys are exactly key_format().length bytes.
//
// The key's kind (and so its pad byte) is not stored in the file: the table layer sets it from
// the compiled key expression with set_key_kind() before using the tag; until then character
// keys are assumed.
//
// A tag whose header names a collation other than machine order opens, but every search,
// walk or change throws err::kCollationNotFound naming the tag and its collation.
#pragma once

#include "engine/format/cdx_key.h"
#include "engine/format/cdx_page.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::format::cdx {

class CdxFile;

// Options byte of a tag header.
inline constexpr std::uint8_t kOptUnique = 0x01;
inline constexpr std::uint8_t kOptNullable = 0x02;
inline constexpr std::uint8_t kOptCandidate = 0x04;
inline constexpr std::uint8_t kOptFor = 0x08;
inline constexpr std::uint8_t kOptCompound = 0x60;
inline constexpr std::uint8_t kOptDirectory = 0x80;
inline constexpr int kMaxKeyLength = 240;

// What a new tag is made of.
struct TagDefinition {
    std::string name;            // 1-10 characters; stored upper case
    std::string key_expression;  // as typed; stored in the header's pool
    std::string for_expression;  // "" for none
    KeyFormat key;               // length includes the null marker when nullable
    bool unique = false;
    bool candidate = false;
    bool descending = false;
};

// A sorted batch of keys for building a tag in one pass.
class KeySet {
  public:
    explicit KeySet(int key_length) : key_length_(key_length) {}
    int key_length() const { return key_length_; }
    void reserve(std::size_t n);
    void add(std::string_view key, std::uint32_t recno);  // key padded/cut by the caller
    std::size_t size() const { return recnos_.size(); }
    // Sorts by key bytes, then record number.
    void sort();
    bool sorted() const { return sorted_; }
    // Entry i (in sorted order after sort()).
    std::string_view key(std::size_t i) const {
        return {keys_.data() + i * static_cast<std::size_t>(key_length_),
                static_cast<std::size_t>(key_length_)};
    }
    std::uint32_t recno(std::size_t i) const { return recnos_[i]; }

  private:
    int key_length_;
    std::string keys_;
    std::vector<std::uint32_t> recnos_;
    bool sorted_ = true;
};

class Tag {
  public:
    const std::string& name() const { return name_; }
    std::uint32_t header_offset() const { return header_offset_; }
    const KeyFormat& key_format() const { return key_; }
    void set_key_kind(KeyKind kind);
    std::uint8_t options() const { return options_; }
    bool unique() const { return options_ & kOptUnique; }
    bool candidate() const { return options_ & kOptCandidate; }
    bool nullable() const { return options_ & kOptNullable; }
    bool descending() const { return descending_; }
    const std::string& key_expression() const { return key_expression_; }
    const std::string& for_expression() const { return for_expression_; }
    const std::string& collation() const { return collation_; }  // "" = machine order
    bool machine_collation() const { return collation_.empty() || collation_ == "MACHINE"; }
    // Throws err::kCollationNotFound unless the collation is machine order, err::kIndexCorrupt
    // when the tag header itself is damaged.
    void require_usable() const;
    // What is wrong with the tag header ("" when it is sound).
    const std::string& damage() const { return damage_; }
    std::uint32_t root() const { return root_; }
    std::uint64_t version() const { return version_; }
    CdxFile& file() { return *file_; }

    // Adds the entry; returns false (and changes nothing) when it is already there, or when a
    // unique tag already has the key. Keys must be key_format().length bytes.
    bool insert(std::string_view key, std::uint32_t recno);
    // Removes the entry; false when it was not there.
    bool erase(std::string_view key, std::uint32_t recno);
    // The lowest record number with exactly this key.
    std::optional<std::uint32_t> find(std::string_view key);
    // Replaces the whole tree with `keys` (sorted). Unique tags keep the first record of each
    // key; candidate tags refuse duplicates (err::kUniqueViolation naming the tag, nothing
    // changed). FOR filtering is the caller's.
    void build(const KeySet& keys);
    void clear();
    // Levels of the tree (1: the root is a leaf).
    int levels();
    // Offsets of every page of the tree, root first, level by level.
    std::vector<std::uint32_t> pages() {
        std::vector<std::uint32_t> out;
        collect_pages(out);
        return out;
    }
    // Problems of the tree (pointers, cycles, order, links, interior keys), one line each,
    // naming the file and the tag; every entry is passed to `visit` in order when given.
    std::vector<std::string> check(void (*visit)(void*, std::string_view, std::uint32_t) = nullptr,
                                   void* context = nullptr);

  private:
    friend class CdxFile;
    friend class Cursor;
    struct Step {
        std::shared_ptr<Node> node;
        int index;
    };
    Tag(CdxFile& file, std::string name, std::uint32_t header_offset)
        : file_(&file), name_(std::move(name)), header_offset_(header_offset) {}
    void parse_header(const char* header);  // 1024 bytes
    std::string encode_header() const;
    std::vector<Step> descend(std::string_view key, std::uint32_t recno, bool insert);
    std::shared_ptr<Node> load(std::uint32_t offset);
    void split_up(std::vector<Step>& path, bool at_end);
    void merge_up(std::vector<Step>& path);
    void unlink(Node& node);
    void collect_pages(std::vector<std::uint32_t>& out);
    void changed();

    CdxFile* file_;
    std::string name_;
    std::uint32_t header_offset_;
    std::uint32_t root_ = 0;
    KeyFormat key_;
    std::uint8_t options_ = kOptCompound;
    bool descending_ = false;
    std::string collation_;
    std::string key_expression_, for_expression_;
    std::uint64_t version_ = 0;
    bool header_dirty_ = false;
    std::string damage_;
    // The leaf the last search ended in, while the tag and the page cache are unchanged: a
    // search that falls strictly inside it again (a key sought, then checked before it is
    // inserted) needs no descent.
    struct Hint {
        std::uint32_t leaf = kNoPage;
        std::uint64_t version = 0, epoch = 0;
    } hint_;
};

// A position in a tag's stored (ascending) order. It survives changes to the tag: after a
// change it finds its entry again (or, when the entry is gone, the place it would have had).
class Cursor {
  public:
    explicit Cursor(Tag& tag) : tag_(&tag) {}
    Tag& tag() { return *tag_; }

    bool valid() const { return valid_; }
    std::string_view key() const { return key_; }
    std::uint32_t recno() const { return recno_; }

    bool first();
    bool last();
    bool next();
    bool prev();
    // First entry whose key begins with `prefix` or is greater (prefix rule when `prefix` is
    // shorter than the key); returns whether it begins with `prefix`.
    bool seek(std::string_view prefix);
    // Last entry whose key begins with `prefix` or is smaller; returns whether it begins with it.
    bool seek_last(std::string_view prefix);
    // The entry (key, recno), or the first one after it.
    bool seek_entry(std::string_view key, std::uint32_t recno);
    bool matches(std::string_view prefix) const {
        return valid_ && key_.compare(0, prefix.size(), prefix) == 0;
    }

  private:
    bool locate(std::string_view key, std::uint32_t recno, bool upper_prefix, bool by_prefix);
    bool settle();
    bool prev_leaf_last();
    void take();
    bool resync();

    Tag* tag_;
    std::shared_ptr<Node> leaf_;
    int index_ = 0;
    bool valid_ = false;
    std::string key_;
    std::uint32_t recno_ = 0;
    std::uint64_t version_ = 0;
    // Leaves stepped through in one direction since the cursor was placed: a sound chain has
    // no more leaves than the file has pages, a longer walk goes round a cycle.
    std::uint32_t hops_ = 0;
    int direction_ = 0;
    void hop(int direction);
};

}  // namespace zorp::engine::format::cdx
