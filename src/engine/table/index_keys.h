// Tag keys from table records: a tag's key and FOR expressions compiled against the table's
// fields, evaluated over record images. The key's kind and length come from the compiled
// expression (a nullable field anywhere in it makes the key nullable, one marker byte longer).
#pragma once

#include "engine/expr/expr.h"
#include "engine/format/cdx_key.h"
#include "engine/format/dbf.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorp::engine::table {

class Table;

// Binds names to the fields of a table header; remembers whether a nullable field was used.
class KeyFieldResolver final : public expr::Resolver {
  public:
    explicit KeyFieldResolver(const format::DbfHeader& header) : header_(&header) {}
    std::optional<expr::Binding> resolve(std::string_view alias, std::string_view name) override;
    bool used_nullable() const { return used_nullable_; }
    const std::vector<int>& used_fields() const { return used_fields_; }

  private:
    int shortened_field(std::string_view name) const;

    const format::DbfHeader* header_;
    bool used_nullable_ = false;
    std::vector<int> used_fields_;
};

// A record image as an expression row (handles are field numbers).
class KeyRecordRow final : public expr::Row {
  public:
    KeyRecordRow(Table& table, const char* image, std::uint32_t recno)
        : table_(&table), image_(image), recno_(recno) {}
    const char* record() const override { return image_; }
    void fetch(int handle, Value& out) const override;
    std::int64_t recno() const override { return recno_; }
    bool deleted() const override { return image_[0] == '*'; }

  private:
    Table* table_;
    const char* image_;
    std::uint32_t recno_;
};

// The compiled expressions of one tag.
class TagKeys {
  public:
    // Compiles `key` (and `for_clause` when not empty) against the table's fields. Throws
    // zorp::Error from the compiler; `tag` names the tag in messages.
    TagKeys(const Table& table, const std::string& tag, const std::string& key,
            const std::string& for_clause);
    // The key's layout as a new tag would store it (candidates keep no null marker).
    format::cdx::KeyFormat format(bool candidate) const;
    // Whether the record belongs in the tag (FOR clause), and its key bytes (`fmt` as the tag
    // stores it: its length and nullability decide padding and the marker).
    bool included(const expr::Row& row) const;
    void key(const expr::Row& row, const format::cdx::KeyFormat& fmt, std::string& out) const;
    // Whether two images of a record agree in every byte the expressions read (the deletion
    // mark, the fields they name, the null flags): their key and inclusion are then the same.
    // Memo text is not in the image, so a key over a memo field never counts as unchanged.
    bool same_inputs(const format::DbfHeader& header, const char* a, const char* b) const;
    // `v` as a key value of this tag: a text in the code page of the key's bytes (a letter
    // that page lacks is zorp::Error naming the tag).
    Value in_key_code_page(const Value& v) const;
    int code_page() const { return key_.code_page(); }

  private:
    std::string tag_;
    bool nullable_ = false;    // set while key_ compiles: declared first
    std::vector<int> fields_;  // every field the expressions name, set while they compile
    bool reads_memo_ = false;
    expr::Expression key_;
    std::optional<expr::Expression> for_;
    expr::BasicContext context_;
    mutable std::string text_;
    mutable Value value_;
};

}  // namespace zorp::engine::table
