// Order: a table walked in the order of one of its tags — the tag's own direction (a
// descending tag from its end, so equal keys come in descending record order) — and searched
// by key. SEEK semantics: seek() finds the first entry in this order whose key begins with
// the search key (a shorter character key matches by prefix) or, with `exact`, whose key
// equals it blank-padded; when nothing matches, the order stands on the entry that would come
// next (valid() false when there is none), as SET NEAR needs.
//
// An Order survives changes to the tag (it finds its entry again) and a rebuild of the index
// (it then has no position until the next first/last/seek). It must not outlive the table's
// index (closing the table, deleting every tag).
#pragma once

#include "engine/format/cdx_tag.h"
#include "engine/value/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorp::engine::table {

class Table;
class StructuralIndex;
class TagKeys;

class Order {
  public:
    // Throws zorp::Error naming the tag: 1683 when the table has no such tag, 1915 or 114 when
    // the tag cannot be used.
    Order(Table& table, const std::string& tag);

    const std::string& tag_name() const { return name_; }
    bool descending() const;
    const format::cdx::KeyFormat& key_format();

    bool first();
    bool last();
    bool next();
    bool prev();
    bool seek(const Value& value, bool exact = false);
    // The same with key bytes as the tag stores them (a nullable tag's marker included).
    bool seek_key(std::string_view key, bool exact = false);
    // The search key for a value (for callers that seek the same value repeatedly).
    std::string search_key(const Value& value, bool exact = false);

    bool valid() const { return cursor_ && cursor_->valid(); }
    std::uint32_t recno() const { return cursor_->recno(); }
    std::string_view key() const { return cursor_->key(); }

  private:
    format::cdx::Cursor& cursor();

    StructuralIndex* index_;
    std::string name_;
    std::uint64_t generation_ = 0;
    format::cdx::Tag* tag_ = nullptr;
    const TagKeys* keys_ = nullptr;  // the tag's key expression, for its code page
    format::cdx::KeyFormat format_;
    std::optional<format::cdx::Cursor> cursor_;
    std::string key_buffer_;
};

}  // namespace zorp::engine::table
