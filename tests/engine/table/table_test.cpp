#include "engine/format/bytes.h"
#include "engine/format/dbf.h"
#include "platform/error.h"
#include "table_fixture.h"

using namespace tabletest;

namespace {

// The same table operations over disk files and over memory (cursors).
class TableOnEitherStorage : public ::testing::TestWithParam<bool> {
  protected:
    Table make(const std::vector<FieldSpec>& fields) {
        if (GetParam()) return Table::create_cursor("c_test", fields);
        dir_ = fresh_dir("either");
        return Table::create((dir_ / "test.dbf").string(), fields);
    }
    fs::path dir_;
};

}  // namespace

TEST_P(TableOnEitherStorage, AppendReadChangeDeleteRecall) {
    Table t = make(every_type());
    fill(t, 40);
    EXPECT_EQ(t.record_count(), 40u);
    for (int i = 0; i < 40; ++i) expect_row(t, static_cast<std::uint32_t>(i + 1), i);

    t.set(3, 1, Value::character("changed"));
    EXPECT_EQ(t.get(3, 1).text().substr(0, 7), "changed");
    t.set(4, 1, Value::character("no longer null"));
    EXPECT_FALSE(t.get(4, 1).is_null());
    t.set(3, 2, Value::null(Type::Numeric));
    EXPECT_TRUE(t.get(3, 2).is_null());

    t.set_deleted(5, true);
    EXPECT_TRUE(t.is_deleted(5));
    t.set_deleted(5, false);
    EXPECT_FALSE(t.is_deleted(5));

    EXPECT_EQ(t.append_blank(), 41u);
    EXPECT_TRUE(t.get(41, 0).text() == "      ");
    EXPECT_FALSE(t.get(41, 1).is_null()) << "a blank row's nullable fields are not null";
    EXPECT_THROW(t.get(42, 0), zorp::Error);
    EXPECT_THROW(t.get(0, 0), zorp::Error);
    EXPECT_THROW(t.field("nosuch"), zorp::Error);
    EXPECT_EQ(t.field("AMOUNT"), 2);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableOnEitherStorage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST(Table, DiskFilesHoldWhatWasWritten) {
    fs::path dir = fresh_dir("reopen");
    {
        Table t = Table::create((dir / "Data.DBF").string(), every_type(), {64, "../db/zorp.dbc"});
        fill(t, 25);
        t.close();
    }
    EXPECT_TRUE(fs::exists(dir / "Data.FPT")) << "the memo file follows the table's letter case";
    Table t = Table::open((dir / "DATA").string());  // found without case, extension added
    EXPECT_EQ(t.record_count(), 25u);
    EXPECT_EQ(t.header().backlink, "../db/zorp.dbc");
    for (int i = 0; i < 25; ++i) expect_row(t, static_cast<std::uint32_t>(i + 1), i);
    const std::string bytes = slurp(dir / "Data.DBF");
    const auto& h = t.header();
    EXPECT_EQ(bytes.size(), h.header_length + 25u * h.record_length + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x30);
    EXPECT_EQ(bytes[28] & 0x02, 0x02) << "memo flag set";
    EXPECT_EQ(bytes[29], 0x03) << "code page mark";
}

TEST(Table, MemoRewritesReuseTheirBlocksAndBuffersKeepOldValues) {
    Table t = Table::create_cursor("memos", {{"m", 'M'}});
    std::string image = t.blank_record();
    t.put(image.data(), 0, Value::memo(std::string(100, 'a')));
    t.append_record(image.data());
    const auto& f = t.fields()[0];
    auto block_of = [&](std::uint32_t r) {
        std::string img = t.read_record(r);
        return zorp::engine::format::get_le32(img.data() + f.offset);
    };
    const std::uint32_t first = block_of(1);
    t.set(1, 0, Value::memo("short"));
    EXPECT_EQ(block_of(1), first);
    t.set(1, 0, Value::memo(std::string(300, 'b')));
    EXPECT_NE(block_of(1), first);
    // put() on a copy never touches the blocks the stored record uses.
    const std::uint32_t stored = block_of(1);
    std::string copy = t.read_record(1);
    t.put(copy.data(), 0, Value::memo("x"));
    EXPECT_EQ(t.get(1, 0).text(), std::string(300, 'b'));
    EXPECT_NE(zorp::engine::format::get_le32(copy.data() + f.offset), stored);
    t.set(1, 0, Value::memo(""));
    EXPECT_EQ(block_of(1), 0u) << "an empty memo has no block";
}

TEST(Table, AutoincrementAdvancesAndPersists) {
    fs::path dir = fresh_dir("autoinc");
    FieldSpec id{"id", 'I', 0, 0, false, false, true, 11078, 2};
    {
        Table t = Table::create((dir / "orders.dbf").string(), {id, {"c", 'C', 3}});
        EXPECT_EQ(t.header().version, 0x31);
        t.append_blank();
        t.append_blank();
        EXPECT_EQ(t.get(1, 0).as_integer(), 11078);
        EXPECT_EQ(t.get(2, 0).as_integer(), 11080);
    }
    Table t = Table::open((dir / "orders.dbf").string());
    EXPECT_EQ(t.fields()[0].autoinc_next, 11082);
    t.append_blank();
    EXPECT_EQ(t.get(3, 0).as_integer(), 11082);
}

TEST(Table, ReadOnlyTablesRefuseWrites) {
    fs::path dir = fresh_dir("readonly");
    Table::create((dir / "t.dbf").string(), {{"c", 'C', 3}}).append_blank();
    Table t = Table::open((dir / "t.dbf").string(), {zorp::engine::io::OpenMode::ReadOnly});
    EXPECT_EQ(t.record_count(), 1u);
    try {
        t.append_blank();
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kAccessDenied);
        EXPECT_NE(e.message().find("t.dbf"), std::string::npos);
    }
    EXPECT_THROW(t.set(1, 0, Value::character("x")), zorp::Error);
}

// Damaged files are refused (or reported) naming the file, and never written to.
TEST(Table, CorruptFilesAreNamedAndLeftUntouched) {
    fs::path dir = fresh_dir("corrupt");
    {
        Table t = Table::create((dir / "t.dbf").string(), {{"c", 'C', 10}, {"m", 'M'}});
        for (int i = 0; i < 3; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), 1, Value::memo(std::string(200, 'x')));
            t.append_record(image.data());
        }
    }
    // A truncated DBF: the count says 3, the file holds fewer.
    const std::string dbf = slurp(dir / "t.dbf");
    fs::resize_file(dir / "t.dbf", dbf.size() - 30);
    const std::string truncated = slurp(dir / "t.dbf");
    try {
        Table::open((dir / "t.dbf").string());
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kTableCorrupt);
        EXPECT_NE(e.message().find("t.dbf"), std::string::npos);
        EXPECT_NE(e.message().find("beyond the end"), std::string::npos);
    }
    EXPECT_EQ(slurp(dir / "t.dbf"), truncated);

    // A truncated memo file: the table opens, check() names the record, reading throws.
    { std::ofstream(dir / "t.dbf", std::ios::binary) << dbf; }
    const std::string fpt = slurp(dir / "t.fpt");
    fs::resize_file(dir / "t.fpt", fpt.size() - 500);
    Table t = Table::open((dir / "t.dbf").string());
    auto problems = t.check();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("t.fpt"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("record 2"), std::string::npos) << problems[0];
    EXPECT_THROW(t.get(3, 1), zorp::Error);
    EXPECT_EQ(t.get(1, 1).text(), std::string(200, 'x'));
    t.close();
    EXPECT_EQ(slurp(dir / "t.fpt").size(), fpt.size() - 500);
}

TEST(Table, MissingMemoFileIsAnError) {
    fs::path dir = fresh_dir("nomemo");
    Table::create((dir / "t.dbf").string(), {{"m", 'M'}}).close();
    fs::remove(dir / "t.fpt");
    try {
        Table::open((dir / "t.dbf").string());
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_NE(e.message().find("t.fpt"), std::string::npos) << e.message();
    }
}

// Without an index layer registered, a table that has a CDX must not be written.
TEST(Table, AnIndexNobodyMaintainsKeepsTheTableReadOnly) {
    struct NoOpener {
        table::IndexOpener saved = table::index_opener();
        NoOpener() { table::register_index_opener(nullptr); }
        ~NoOpener() { table::register_index_opener(saved); }
    } without_index_layer;
    fs::path dir = fresh_dir("cdx");
    Table::create((dir / "t.dbf").string(), {{"c", 'C', 3}}).close();
    std::ofstream(dir / "T.CDX") << "x";
    EXPECT_THROW(Table::open((dir / "t.dbf").string()), zorp::Error);
    Table t = Table::open((dir / "t.dbf").string(), {zorp::engine::io::OpenMode::ReadOnly});
    EXPECT_EQ(t.record_count(), 0u);
}
