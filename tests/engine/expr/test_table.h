// A small in-memory table for expression tests: fields at offsets in a record buffer (C fields
// on the raw path), values of the other types kept beside it, and a null-flags byte at the end
// of the record with one bit per nullable field.
#pragma once

#include "engine/expr/expr.h"
#include "engine/value/convert.h"
#include "platform/text.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zorp::engine::expr::testing {

struct TestField {
    std::string name;
    Type type;
    int width, decimals;
    bool nullable = false;
};

class TestTable final : public Resolver, public Row {
  public:
    explicit TestTable(std::vector<TestField> fields, std::string alias = "t")
        : fields_(std::move(fields)), alias_(std::move(alias)) {
        int offset = 1;  // byte 0 is the deletion mark
        int bit = 0;
        for (auto& f : fields_) {
            offsets_.push_back(offset);
            offset += f.width;
            null_bits_.push_back(f.nullable ? bit++ : -1);
        }
        null_offset_ = offset;
        record_.assign(static_cast<size_t>(offset), ' ');
        record_.push_back('\0');
        values_.resize(fields_.size());
    }

    // Raw record access on or off (off: every field goes through fetch), and whether nullable
    // character fields are bound to the raw path with their null bit (at compile time).
    bool raw = true;
    bool raw_nulls = true;
    std::int64_t recno_ = 1;

    std::optional<Binding> resolve(std::string_view alias, std::string_view name) override {
        if (!alias.empty() && !text::iequal(alias, alias_)) return std::nullopt;
        for (size_t i = 0; i < fields_.size(); ++i) {
            const TestField& f = fields_[i];
            if (!text::iequal(name, f.name)) continue;
            Binding b;
            b.handle = static_cast<int>(i);
            b.type = f.type;
            b.width = f.width;
            b.decimals = f.decimals;
            if (f.type == Type::Character && (!f.nullable || raw_nulls)) {
                b.record_offset = offsets_[i];
                if (f.nullable) {
                    b.null_offset = null_offset_;
                    b.null_mask = static_cast<std::uint8_t>(1u << null_bits_[i]);
                }
            }
            return b;
        }
        return std::nullopt;
    }
    const char* record() const override { return raw ? record_.data() : nullptr; }
    void fetch(int handle, Value& out) const override {
        ++fetches;
        const size_t i = static_cast<size_t>(handle);
        const TestField& f = fields_[i];
        if (is_null(i)) {
            out = Value::null(f.type);
        } else if (f.type == Type::Character) {
            out.assign_text(std::string_view(record_).substr(static_cast<size_t>(offsets_[i]),
                                                             static_cast<size_t>(f.width)));
        } else {
            out = values_[i];
        }
    }
    std::int64_t recno() const override { return recno_; }
    bool deleted() const override { return record_[0] == '*'; }

    // Setters: a text is blank-padded to the field width.
    void set(std::string_view name, std::string_view text) {
        const size_t i = index(name);
        std::string padded(text.substr(0, static_cast<size_t>(fields_[i].width)));
        padded.resize(static_cast<size_t>(fields_[i].width), ' ');
        record_.replace(static_cast<size_t>(offsets_[i]), padded.size(), padded);
        mark_null(i, false);
    }
    void set(std::string_view name, Value v) {
        const size_t i = index(name);
        values_[i] = std::move(v);
        values_[i].with_width(fields_[i].width, fields_[i].decimals);
        mark_null(i, false);
    }
    // Only nullable fields can be null (their bit in the null-flags byte).
    void set_null(std::string_view name) { mark_null(index(name), true); }
    void set_deleted(bool d) { record_[0] = d ? '*' : ' '; }

    mutable int fetches = 0;

  private:
    bool is_null(size_t i) const {
        return null_bits_[i] >= 0 &&
               (record_[static_cast<size_t>(null_offset_)] >> null_bits_[i] & 1);
    }
    void mark_null(size_t i, bool null) {
        if (null_bits_[i] < 0) {
            if (null) throw std::logic_error("field " + fields_[i].name + " is not nullable");
            return;
        }
        char& flags = record_[static_cast<size_t>(null_offset_)];
        const char bit = static_cast<char>(1 << null_bits_[i]);
        flags = static_cast<char>(null ? flags | bit : flags & ~bit);
    }
    size_t index(std::string_view name) const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (text::iequal(fields_[i].name, name)) return i;
        throw std::logic_error("no field " + std::string(name));
    }
    std::vector<TestField> fields_;
    std::string alias_;
    std::vector<int> offsets_;
    std::string record_;
    std::vector<Value> values_;
    std::vector<int> null_bits_;
    int null_offset_ = 0;
};

}  // namespace zorp::engine::expr::testing
