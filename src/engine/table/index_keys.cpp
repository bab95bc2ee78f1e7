/*
 * Turns a record image into the key bytes of a tag. TagKeys compiles the key and FOR expressions
 * through KeyFieldResolver, which binds names to field numbers and notes which fields, and whether
 * nullable ones, were used. To evaluate, the caller wraps an image in a KeyRecordRow, asks
 * included() first, and then lets key() write the bytes in the layout the tag stores.
 * same_inputs() uses the noted fields to tell when an update cannot have changed either result.
 */
#include "engine/table/index_keys.h"

#include "engine/format/record.h"
#include "engine/table/record_row.h"
#include "engine/table/table.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace zorp::engine::table {

std::optional<expr::Binding> KeyFieldResolver::resolve(std::string_view, std::string_view name) {
    // Exact names: a member's long names (tags keep keys as typed) or the DBF's names.
    int i = header_->field_index(name);
    if (i < 0) i = shortened_field(name);
    if (i < 0) return std::nullopt;
    const format::Field& f = header_->fields[static_cast<std::size_t>(i)];
    expr::Binding b;
    b.handle = i;
    b.type = value_type_of(f.type);
    b.width = f.width;
    b.decimals = f.decimals;
    b.code_page = format::text_code_page(*header_, f);
    if (f.type == 'C' && !f.nullable()) b.record_offset = static_cast<int>(f.offset);
    if (f.nullable()) used_nullable_ = true;
    used_fields_.push_back(i);
    return b;
}

int KeyFieldResolver::shortened_field(std::string_view name) const {
    // A member's table read without its container (a copy, a tool) still has tags keyed by
    // long names. The field stored under the name's first 10 characters is that name's only
    // when no other field can carry it under the platform's counter rule; otherwise the tag
    // stays unusable rather than keyed by the wrong field.
    if (name.size() <= 10) return -1;
    // One long name in the header means the long names were read, so the exact lookup in resolve()
    // has already given the final answer.
    for (const format::Field& f : header_->fields)
        if (!f.long_name.empty()) return -1;
    int found = -1;
    for (std::size_t i = 0; i < header_->fields.size(); ++i) {
        if (!format::could_be_dbf_name(name, header_->fields[i].name)) continue;
        if (found >= 0) return -1;
        found = static_cast<int>(i);
    }
    return found;
}

void KeyRecordRow::fetch(int handle, Value& out) const {
    const format::Field& f = table_->fields()[static_cast<std::size_t>(handle)];
    if (f.type == 'C' && !format::is_null(table_->header(), f, image_)) {
        out.assign_text(format::raw(f, image_));
        return;
    }
    // Memo text is stored outside the record image, so only the table can decode it; other values
    // come from the image alone.
    out =
        f.is_memo() ? table_->decode(image_, handle) : format::decode(table_->header(), f, image_);
}

TagKeys::TagKeys(const Table& table, const std::string& tag, const std::string& key,
                 const std::string& for_clause)
    : tag_(tag), key_([&] {
          // The lambda runs while key_ is being initialised. nullable_ and fields_ must stay
          // declared before key_, or their own initialisers would run afterwards and wipe what is
          // stored here.
          KeyFieldResolver names(table.header());
          auto e = expr::Expression::compile(key, names);
          nullable_ = names.used_nullable();
          fields_ = names.used_fields();
          return e;
      }()) {
    if (key_.type() == Type::Memo || key_.type() == Type::Null)
        throw Error(err::kInvalidKeyLength,
                    "tag " + tag + ": key expression " + key + " gives no indexable value");
    if (!for_clause.empty()) {
        // A resolver of its own keeps a nullable field named only in the FOR clause from adding a
        // marker byte to the key.
        KeyFieldResolver names(table.header());
        for_.emplace(expr::Expression::compile(for_clause, names));
        fields_.insert(fields_.end(), names.used_fields().begin(), names.used_fields().end());
        if (for_->type() != Type::Logical)
            throw Error(err::kDataTypeMismatch,
                        "tag " + tag + ": FOR expression " + for_clause + " is not logical");
    }
    // Fields 2, 0 from the key and 2 from the FOR clause become 0, 2, so same_inputs() compares
    // each field once.
    std::sort(fields_.begin(), fields_.end());
    fields_.erase(std::unique(fields_.begin(), fields_.end()), fields_.end());
    for (int f : fields_)
        if (table.fields()[static_cast<std::size_t>(f)].is_memo()) reads_memo_ = true;
}

bool TagKeys::same_inputs(const format::DbfHeader& header, const char* a, const char* b) const {
    if (reads_memo_ || a[0] != b[0]) return false;
    for (int i : fields_) {
        const format::Field& f = header.fields[static_cast<std::size_t>(i)];
        if (std::memcmp(a + f.offset, b + f.offset, static_cast<std::size_t>(f.width)) != 0)
            return false;
    }
    // The flag bytes are compared whole, so a changed null flag of a field outside the expressions
    // also gives false. That costs the caller a recomputed key but cannot hide a change.
    if (const auto& nf = header.null_flags)
        return std::memcmp(a + nf->offset, b + nf->offset, static_cast<std::size_t>(nf->width)) ==
               0;
    return true;
}

format::cdx::KeyFormat TagKeys::format(bool candidate) const {
    format::cdx::KeyFormat f;
    f.kind = format::cdx::key_kind(key_.type());
    f.nullable = nullable_ && !candidate;
    f.length = key_.key_length() + (f.nullable ? 1 : 0);
    return f;
}

bool TagKeys::included(const expr::Row& row) const {
    return !for_ || for_->evaluate_logical(row, context_);
}

// text_ and value_ are scratch buffers written by this const method, so one TagKeys must not
// evaluate in two threads at once.
void TagKeys::key(const expr::Row& row, const format::cdx::KeyFormat& fmt, std::string& out) const {
    if (fmt.kind == format::cdx::KeyKind::Character && key_.type() != Type::Memo) {
        bool present = key_.evaluate_text(text_, row, context_);
        const auto width = static_cast<std::size_t>(fmt.value_length());
        out.resize(static_cast<std::size_t>(fmt.length));
        // For a 5-byte nullable character key, null is six zero bytes and AB is 0x80, A, B and
        // three blanks, so nulls come first in byte order.
        if (!present && fmt.nullable) {
            std::memset(out.data(), 0, out.size());
            return;
        }
        char* p = out.data();
        if (fmt.nullable) *p++ = static_cast<char>(0x80);
        std::size_t n = std::min(width, text_.size());
        std::memcpy(p, text_.data(), n);
        std::memset(p + n, ' ', width - n);
        return;
    }
    key_.evaluate(value_, row, context_);
    format::cdx::encode_key(value_, fmt, out);
}

Value TagKeys::in_key_code_page(const Value& v) const {
    if (!v.is_text() || v.is_null() || v.code_page() == key_.code_page()) return v;
    std::string bytes;
    if (!text::recode(v.text(), v.code_page(), key_.code_page(), bytes))
        throw Error(err::kDataTypeMismatch,
                    "tag " + tag_ + ": '" + text::cp1252(text::utf8_of(v.text(), v.code_page())) +
                        "' has letters that " + text::code_page_label(key_.code_page()) +
                        ", the code page of its keys, lacks");
    Value out = v;
    out.text() = std::move(bytes);
    return out.in_code_page(key_.code_page());
}

}  // namespace zorp::engine::table
