/*
 * Walks and searches one tag of a table's structural index through a cursor over its tree. The
 * moves and searches go through cursor(), which compares generation numbers and looks the tag up
 * again when the index has been bound anew, because the old tag, keys and cursor may then be gone.
 * For a descending tag the directions are mirrored: next() steps back in the tree and seek_key()
 * looks for the last match. seek() turns a value into key bytes and hands them to seek_key().
 */
#include "engine/table/index_order.h"

#include "engine/table/index_keys.h"
#include "engine/table/index_structural.h"
#include "engine/table/table.h"
#include "platform/error.h"

#include <algorithm>

namespace zorp::engine::table {

Order::Order(Table& table, const std::string& tag) : index_(structural_index(table)), name_(tag) {
    if (!index_)
        throw Error(err::kTagNotFound,
                    "tag " + tag + " is not found: table " + table.name() + " has no index");
    cursor();
}

format::cdx::Cursor& Order::cursor() {
    if (!cursor_ || generation_ != index_->generation()) {
        const StructuralIndex::Bound& b = index_->bound(name_);
        tag_ = b.tag;
        keys_ = b.keys.get();
        format_ = b.format;
        name_ = tag_->name();
        generation_ = index_->generation();
        cursor_.emplace(*tag_);
    }
    return *cursor_;
}

bool Order::descending() const {
    return tag_->descending();
}

const format::cdx::KeyFormat& Order::key_format() {
    cursor();
    return format_;
}

bool Order::first() {
    return descending() ? cursor().last() : cursor().first();
}
bool Order::last() {
    return descending() ? cursor().first() : cursor().last();
}

bool Order::next() {
    // The generation is noted before cursor() can update it; otherwise a replaced cursor, which
    // has no position, would be stepped.
    std::uint64_t g = generation_;
    auto& c = cursor();
    if (g != generation_) return false;  // the index was rebuilt: no position any more
    return descending() ? c.prev() : c.next();
}

bool Order::prev() {
    std::uint64_t g = generation_;
    auto& c = cursor();
    if (g != generation_) return false;
    return descending() ? c.next() : c.prev();
}

std::string Order::search_key(const Value& value, bool exact) {
    cursor();
    std::string key =
        format::cdx::search_key(keys_ ? keys_->in_key_code_page(value) : value, format_);
    if (exact) key.resize(static_cast<std::size_t>(format_.length), format_.pad());
    return key;
}

bool Order::seek_key(std::string_view key, bool exact) {
    auto& c = cursor();
    std::string padded;
    if (exact && key.size() < static_cast<std::size_t>(format_.length)) {
        padded.assign(key);
        padded.resize(static_cast<std::size_t>(format_.length), format_.pad());
        key = padded;
    }
    return descending() ? c.seek_last(key) : c.seek(key);
}

bool Order::seek(const Value& value, bool exact) {
    cursor();
    if (keys_ && value.is_text() && !value.is_null() && value.code_page() != keys_->code_page())
        return seek(keys_->in_key_code_page(value), exact);
    // The search key is built in a buffer kept between seeks: no allocation per seek.
    if (value.is_text() && !value.is_null() && format_.kind == format::cdx::KeyKind::Character) {
        // For a nullable key with a 10-byte value, AB becomes 0x80, A, B and matches as a prefix;
        // with exact it is padded to 11 bytes. Text longer than the key's value length is cut to
        // it.
        key_buffer_.clear();
        if (format_.nullable) key_buffer_.push_back(static_cast<char>(0x80));
        key_buffer_.append(value.text(), 0,
                           std::min<std::size_t>(value.text().size(), format_.value_length()));
        if (exact) key_buffer_.resize(static_cast<std::size_t>(format_.length), format_.pad());
    } else {
        key_buffer_ = search_key(value, exact);
    }
    // exact is false here because the buffer has been padded already.
    return seek_key(key_buffer_, false);
}

}  // namespace zorp::engine::table
