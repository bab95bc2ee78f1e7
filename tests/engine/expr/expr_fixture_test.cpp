// Key expressions of real compound indexes: each tag's key expression, compiled over its table's
// fields, must give the key length the file stores (plus the null marker of a nullable tag), and
// its FOR clause must be logical. Every record then evaluates to a key of exactly that length,
// the same whether the evaluator reads the record or the format layer decodes the fields.
#include "engine/expr/expr.h"
#include "engine/format/cdx_file.h"
#include "engine/format/dbf.h"
#include "engine/format/record.h"
#include "engine/io/file.h"
#include "engine/table/record_row.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorp::engine::expr {
namespace {

namespace fs = std::filesystem;
using format::DbfHeader;

// The fields of a DBF as names for expressions, and one record image as the row.
class DbfRows final : public Resolver, public Row {
  public:
    explicit DbfRows(const DbfHeader& h) : h_(h) {}
    // These tables belong to a container, which keeps their long field names; the table
    // itself stores the first ten characters, which is what this resolver matches.
    std::optional<Binding> resolve(std::string_view, std::string_view name) override {
        const int i = h_.field_index(name.substr(0, 10));
        if (i < 0) return std::nullopt;
        const format::Field& f = h_.fields[static_cast<size_t>(i)];
        Binding b;
        b.handle = i;
        b.type = zorp::engine::table::value_type_of(f.type);
        b.width = f.width;
        b.decimals = f.decimals;
        if (f.type == 'C' && raw) {
            b.record_offset = static_cast<int>(f.offset);
            if (f.nullable()) {  // its bit in _NullFlags, lowest bit first
                b.null_offset = static_cast<int>(h_.null_flags->offset) + f.null_bit / 8;
                b.null_mask = static_cast<std::uint8_t>(1u << (f.null_bit % 8));
            }
        }
        return b;
    }
    const char* record() const override { return image_; }
    void fetch(int handle, Value& out) const override {
        out = format::decode(h_, h_.fields[static_cast<size_t>(handle)], image_);
    }
    bool deleted() const override { return format::is_deleted(image_); }
    const char* image_ = nullptr;
    bool raw = true;  // bind character fields to the record (else every field is decoded)

  private:
    const DbfHeader& h_;
};

TEST(FixtureKeys, KeyLengthsMatchTheStoredTags) {
    const fs::path dir = fs::path(ZORP_FIXTURES_DIR) / "northwind-vfp";
    if (!fs::exists(dir)) GTEST_SKIP() << "no fixtures at " << dir;
    const std::pair<const char*, const char*> files[] = {
        {"orders.dbf", "orders.cdx"},       {"employees.dbf", "employees.cdx"},
        {"products.dbf", "products.cdx"},   {"region.dbf", "region.cdx"},
        {"northwind.dbc", "northwind.dcx"},
    };
    int tags = 0, nullable_text_keys = 0;
    for (const auto& [dbf_name, cdx_name] : files) {
        auto dbf = io::open_disk_file((dir / dbf_name).string(), io::OpenMode::ReadOnly);
        auto cdx_file = io::open_disk_file((dir / cdx_name).string(), io::OpenMode::ReadOnly);
        const DbfHeader header = format::read_header(*dbf);
        format::cdx::CdxFile cdx(*cdx_file);
        DbfRows rows(header);
        std::string image(header.record_length, ' ');
        BasicContext ctx;
        for (format::cdx::Tag* tag : cdx.tags()) {
            SCOPED_TRACE(std::string(cdx_name) + " " + tag->name() + ": " + tag->key_expression());
            ++tags;
            const Expression key = Expression::compile(tag->key_expression(), rows);
            if (tag->nullable() && key.type() == Type::Character) ++nullable_text_keys;
            rows.raw = false;
            const Expression decoded = Expression::compile(tag->key_expression(), rows);
            rows.raw = true;
            EXPECT_EQ(key.key_length() + (tag->nullable() ? 1 : 0), tag->key_format().length);
            std::optional<Expression> filter;
            if (!tag->for_expression().empty()) {
                filter.emplace(Expression::compile(tag->for_expression(), rows));
                EXPECT_EQ(filter->type(), Type::Logical);
            }
            std::string out;
            for (std::uint32_t r = 1; r <= header.record_count; ++r) {
                ASSERT_EQ(dbf->read_at(header.record_offset(r), image.data(), image.size()),
                          image.size());
                rows.image_ = image.data();
                if (filter) filter->evaluate_logical(rows, ctx);
                if (key.type() != Type::Character) {
                    key.evaluate(rows, ctx);
                    continue;
                }
                // The record path (null bits read by the evaluator) and the format layer's
                // decoding agree on every key.
                const bool present = key.evaluate_text(out, rows, ctx);
                std::string via_decode;
                EXPECT_EQ(decoded.evaluate_text(via_decode, rows, ctx), present) << "record " << r;
                EXPECT_EQ(out, via_decode) << "record " << r;
                if (present) {
                    EXPECT_EQ(out.size(), static_cast<size_t>(key.width())) << "record " << r;
                }
            }
        }
    }
    EXPECT_GE(tags, 10);
    EXPECT_GT(nullable_text_keys, 0);  // e.g. orders.customerid, read by its null bit
}

}  // namespace
}  // namespace zorp::engine::expr
