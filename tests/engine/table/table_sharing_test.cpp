#include "engine/format/dbf.h"
#include "platform/error.h"
#include "table_fixture.h"

using namespace tabletest;
using zorp::engine::io::OpenMode;

// Two handles on one shared table behave as two processes do: appends under the header lock
// become visible to the other after refresh(); record and table locks conflict.
TEST(TableSharing, AppendsUnderTheHeaderLockAreSeenAfterRefresh) {
    fs::path dir = fresh_dir("shared");
    {
        Table t = Table::create((dir / "t.dbf").string(),
                                {{"id", 'I', 0, 0, false, false, true, 1, 1}, {"m", 'M'}});
        t.append_blank();
    }
    Table a = Table::open((dir / "t.dbf").string(), {OpenMode::ReadWrite, true});
    Table b = Table::open((dir / "t.dbf").string(), {OpenMode::ReadWrite, true});
    for (int round = 0; round < 3; ++round) {
        for (Table* t : {&a, &b}) {
            ASSERT_TRUE(t->try_lock_header());
            Table* other = t == &a ? &b : &a;
            EXPECT_FALSE(other->try_lock_header());
            // No refresh(): a shared append re-reads the count itself.
            std::string image = t->blank_record();
            t->put(image.data(), 1, Value::memo("row by " + std::string(t == &a ? "a" : "b")));
            t->append_record(image.data());
            t->unlock_header();
        }
    }
    a.refresh();
    b.refresh();
    ASSERT_EQ(a.record_count(), 7u);
    ASSERT_EQ(b.record_count(), 7u);
    for (std::uint32_t r = 1; r <= 7; ++r) {
        EXPECT_EQ(a.get(r, 0).as_integer(), static_cast<int>(r)) << "autoincrement shared";
        if (r > 1) {
            EXPECT_EQ(b.get(r, 1).text(), std::string("row by ") + (r % 2 == 0 ? "a" : "b"));
        }
    }
    // A change by one handle is read by the other (no stale read-ahead in shared mode).
    EXPECT_EQ(b.get(3, 0).as_integer(), 3);
    a.set(3, 0, Value::integer(99));
    a.set(3, 1, Value::memo("changed"));
    EXPECT_EQ(b.get(3, 0).as_integer(), 99);
    EXPECT_EQ(b.get(3, 1).text(), "changed");
}

TEST(TableSharing, RecordAndTableLocksConflict) {
    fs::path dir = fresh_dir("locks");
    Table::create((dir / "t.dbf").string(), {{"c", 'C', 4}}).append_blank();
    Table a = Table::open((dir / "t.dbf").string(), {OpenMode::ReadWrite, true});
    Table b = Table::open((dir / "t.dbf").string(), {OpenMode::ReadWrite, true});
    EXPECT_TRUE(a.try_lock_record(1));
    EXPECT_FALSE(b.try_lock_record(1));
    EXPECT_TRUE(b.try_lock_record(2));
    EXPECT_FALSE(b.try_lock_table()) << "the table lock covers record 1";
    a.unlock_record(1);
    b.unlock_record(2);
    EXPECT_TRUE(b.try_lock_table());
    EXPECT_FALSE(a.try_lock_header());
    EXPECT_FALSE(a.try_lock_record(1000));
    b.unlock_table();
    EXPECT_TRUE(a.try_lock_header());
}

// An exclusive table gathers appends and still reads them back at once.
TEST(TableSharing, GatheredAppendsAreReadableBeforeTheyAreWritten) {
    fs::path dir = fresh_dir("gather");
    Table t = Table::create((dir / "t.dbf").string(), {{"n", 'N', 8, 0}});
    for (int i = 1; i <= 5000; ++i) {
        std::string image = t.blank_record();
        t.put(image.data(), 0, Value::numeric(i));
        t.append_record(image.data());
        if (i % 997 == 0) {
            EXPECT_DOUBLE_EQ(t.get(static_cast<std::uint32_t>(i), 0).as_number(), i);
        }
    }
    t.set(4999, 0, Value::numeric(-1));
    t.flush();
    Table other = Table::open((dir / "t.dbf").string(), {OpenMode::ReadOnly});
    EXPECT_EQ(other.record_count(), 5000u);
    EXPECT_DOUBLE_EQ(other.get(4999, 0).as_number(), -1);
    EXPECT_DOUBLE_EQ(other.get(5000, 0).as_number(), 5000);
}

// A run of rows read at once holds each row as a read of it alone would, stops at the last
// stored row (and at the byte budget, never below one row), and reads another handle's
// change made since the previous run.
TEST(TableSharing, ARunOfRowsReadsWhatSingleReadsRead) {
    fs::path dir = fresh_dir("runs");
    {
        Table t = Table::create((dir / "t.dbf").string(), every_type());
        fill(t, 30);
    }
    Table a = Table::open((dir / "t.dbf").string(), {OpenMode::ReadWrite, true});
    Table b = Table::open((dir / "t.dbf").string(), {OpenMode::ReadWrite, true});
    const std::size_t len = a.record_length();
    std::string run;
    struct Case {
        std::uint32_t first;
        std::size_t budget;
        std::uint32_t rows;
    } cases[] = {{1, 64 * 1024, 30}, {25, 64 * 1024, 6}, {3, 4 * len + 1, 4}, {7, 1, 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(a.read_run(c.first, c.budget, run), c.rows) << c.first;
        ASSERT_EQ(run.size(), c.rows * len);
        for (std::uint32_t i = 0; i < c.rows; ++i)
            EXPECT_EQ(run.substr(i * len, len), a.read_record(c.first + i)) << c.first + i;
    }
    b.set(2, 1, Value::character("changed"));
    ASSERT_EQ(a.read_run(1, 64 * 1024, run), 30u);
    EXPECT_EQ(run.substr(len, len), b.read_record(2));
    EXPECT_THROW(a.read_run(31, 64 * 1024, run), zorp::Error);
}
