// Sessions over real tables in a temporary folder. Two Sessions in one process open their own
// descriptors, so their byte-range locks contend exactly as two processes' do: sharing,
// locks and visibility are tested here without child processes (those are in
// sharing_test.cpp).
#include "engine/session/session.h"
#include "engine/table/index_structural.h"
#include "platform/error.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::engine::session;

namespace {

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (dir_ / "items.dbf").string();
        auto t = table::Table::create(path_, {{"CODE", 'C', 6}, {"QTY", 'N', 8, 2}, {"NOTE", 'M'}});
        for (int i = 1; i <= 5; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::character("C" + std::to_string(i)));
            t.put(image.data(), 1, Value::numeric(i * 10, 8, 2));
            t.append_record(image.data());
        }
        t.close();
    }

    WorkArea& open(Session& s, OpenMode mode = OpenMode::Shared, const std::string& alias = "") {
        UseOptions o;
        o.mode = mode;
        o.alias = alias;
        return s.use(path_, o);
    }
    static std::string code(WorkArea& a) {
        std::string c = a.get("CODE").text();
        return c.substr(0, c.find_last_not_of(' ') + 1);
    }
    static double qty(WorkArea& a) { return a.get("QTY").as_number(); }

    zorp::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    std::string path_;
};

// Aliases match without case in the code page: accented letters fold with their capitals, and
// an accented letter never matches its plain one.
TEST_F(SessionTest, AliasesMatchAccentedCapitals) {
    Session s;
    WorkArea& a = open(s, OpenMode::Shared, zorp::cp1252("Año"));
    for (const char* asked : {"AÑO", "año", "Año"}) {
        EXPECT_EQ(s.find(zorp::cp1252(asked)), &a) << asked;
        EXPECT_EQ(&s.area(zorp::cp1252(asked)), &a) << asked;
    }
    EXPECT_EQ(s.find("ANO"), nullptr);
    s.select(zorp::cp1252("AÑO"));
    EXPECT_EQ(s.current(), &a);
}

TEST_F(SessionTest, WorkAreasAliasesAndNavigation) {
    Session s;
    WorkArea& a = open(s, OpenMode::Exclusive, "Items");
    EXPECT_EQ(&s.area("ITEMS"), &a);
    EXPECT_EQ(s.current(), &a);
    EXPECT_THROW(open(s, OpenMode::Exclusive, "other"), zorp::Error);  // open already
    UseOptions again;
    again.again = true;
    again.alias = "second";
    WorkArea& b = s.use(path_, again);
    EXPECT_EQ(s.current(), &b);
    s.select("items");
    EXPECT_EQ(s.current(), &a);
    try {
        s.area("nothere");
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kAliasNotFound);
    }

    // Each area has its own pointer over the one table.
    a.go(3);
    b.go_bottom();
    EXPECT_EQ(code(a), "C3");
    EXPECT_EQ(code(b), "C5");
    b.replace("QTY", Value::numeric(7, 8, 2));
    a.go(5);
    EXPECT_EQ(qty(a), 7);

    a.go(2);
    a.delete_record();
    a.go(4);
    a.delete_record();
    std::vector<std::string> seen;
    {
        SettingsRestorer restore(s.settings());
        s.settings().deleted = true;
        for (a.go_top(); !a.eof(); a.skip()) seen.push_back(code(a));
        a.skip(-1);
        EXPECT_EQ(code(a), "C5");
        a.go_top();
        a.skip(-1);
        EXPECT_TRUE(a.bof());
        EXPECT_EQ(code(a), "C1");
    }
    EXPECT_FALSE(s.settings().deleted);  // restored
    EXPECT_EQ(seen, (std::vector<std::string>{"C1", "C3", "C5"}));
    a.go_bottom();
    a.skip();
    EXPECT_TRUE(a.eof());
    EXPECT_EQ(a.recno(), 6u);
    EXPECT_THROW(a.go(9), zorp::Error);

    EXPECT_TRUE(a.locate([](WorkArea& w) { return w.get("QTY").as_number() > 25; }));
    EXPECT_EQ(a.recno(), 3u);
    EXPECT_TRUE(a.continue_locate());
    EXPECT_EQ(a.recno(), 4u);           // deleted rows are seen: DELETED is off again
    EXPECT_FALSE(a.continue_locate());  // row 5 now holds 7
    EXPECT_TRUE(a.eof());

    double sum = 0;
    a.go_top();
    a.scan([](WorkArea& w) { return !w.deleted(); }, {}, [&](WorkArea& w) { sum += qty(w); });
    EXPECT_EQ(sum, 10 + 30 + 7);
    s.close("second");
    EXPECT_EQ(s.find("second"), nullptr);

    WorkArea& c =
        s.use_cursor(table::Table::create_cursor("c_items", {{"CODE", 'C', 6}}), "c_Items");
    c.insert({{0, Value::character("X1")}});
    s.begin_transaction();
    c.insert({{0, Value::character("X2")}});
    s.rollback();  // cursors keep their rows
    EXPECT_EQ(s.area("C_ITEMS").record_count(), 2u);
}

TEST_F(SessionTest, ExclusiveAndSharedOpeningExcludeEachOther) {
    struct Case {
        OpenMode first, second;
        bool refused;
    } cases[] = {
        {OpenMode::Exclusive, OpenMode::Shared, true},
        {OpenMode::Exclusive, OpenMode::Exclusive, true},
        {OpenMode::Shared, OpenMode::Exclusive, true},
        {OpenMode::Shared, OpenMode::Shared, false},
    };
    for (const Case& c : cases) {
        Session one, two;
        two.settings().reprocess = zorp::engine::io::LockWait::extra_tries(0);
        open(one, c.first);
        if (c.refused) {
            try {
                open(two, c.second);
                ADD_FAILURE() << "second opening allowed";
            } catch (const zorp::Error& e) {
                EXPECT_EQ(e.number(), zorp::err::kFileInUse);
            }
        } else {
            EXPECT_NO_THROW(open(two, c.second));
        }
    }
    // Packing puts new files in place; the exclusive use stays with them.
    {
        Session one, two;
        two.settings().reprocess = zorp::engine::io::LockWait::extra_tries(0);
        WorkArea& a = open(one, OpenMode::Exclusive);
        a.go(1);
        a.delete_record();
        a.table().pack();
        EXPECT_EQ(a.table().record_count(), 4u);
        EXPECT_THROW(open(two, OpenMode::Shared), zorp::Error);
    }
    // Closing gives the table free again.
    Session one, two;
    open(one, OpenMode::Exclusive);
    one.close_all();
    EXPECT_NO_THROW(open(two, OpenMode::Exclusive));
}

TEST_F(SessionTest, RecordAndTableLocksRetryAndFailWith109) {
    Session one, two;
    WorkArea& a = open(one);
    WorkArea& b = open(two);
    two.settings().reprocess = zorp::engine::io::LockWait::extra_tries(2);
    a.go(2);
    ASSERT_TRUE(a.lock_record());
    b.go(2);
    EXPECT_FALSE(b.lock_record());
    try {
        b.replace("QTY", Value::numeric(1, 8, 2));
        FAIL() << "write to a locked row";
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kRecordInUse);
    }
    EXPECT_FALSE(b.lock_table());
    b.go(3);
    EXPECT_TRUE(b.lock_record());  // another row is free
    EXPECT_FALSE(a.lock_table());
    b.unlock();
    a.unlock();
    EXPECT_TRUE(b.lock_table());
    a.go(1);
    EXPECT_FALSE(a.lock_record());
    b.unlock();
    // MULTILOCKS off: locking a row releases the area's other row locks.
    a.go(1);
    ASSERT_TRUE(a.lock_record());
    a.go(4);
    ASSERT_TRUE(a.lock_record());
    b.go(1);
    EXPECT_TRUE(b.lock_record());
    one.settings().multilocks = true;
    a.go(5);
    ASSERT_TRUE(a.lock_records({4, 5}));
    EXPECT_TRUE(a.record_locked(4) && a.record_locked(5));
    // Closing the table releases its locks.
    one.close_all();
    b.go(5);
    EXPECT_TRUE(b.lock_record());
}

TEST_F(SessionTest, TransactionsNestRollBackAndStayPrivateUntilTheEnd) {
    Session one, other;
    WorkArea& a = open(one);
    WorkArea& seen = open(other);
    one.begin_transaction();
    a.go(1);
    a.replace("QTY", Value::numeric(111, 8, 2));
    a.replace("NOTE", Value::memo("first level"));
    one.begin_transaction();
    EXPECT_EQ(one.level(), 2);
    a.append_blank();
    a.replace("CODE", Value::character("NEW"));
    EXPECT_EQ(a.record_count(), 6u);
    one.rollback();  // the append goes, the first level's change stays
    EXPECT_EQ(one.level(), 1);
    EXPECT_EQ(a.record_count(), 5u);
    a.go(1);
    EXPECT_EQ(qty(a), 111);
    EXPECT_EQ(a.get("NOTE").text(), "first level");

    // Not visible to the other session until the outermost end.
    seen.go(1);
    EXPECT_EQ(qty(seen), 10);
    one.begin_transaction();
    a.append_blank();
    a.replace("CODE", Value::character("KEPT"));
    one.end_transaction();
    EXPECT_EQ(one.level(), 1);
    seen.go_top();
    EXPECT_EQ(seen.record_count(), 5u);
    one.end_transaction();
    EXPECT_EQ(one.level(), 0);
    seen.go(1);
    EXPECT_EQ(qty(seen), 111);
    EXPECT_EQ(seen.get("NOTE").text(), "first level");
    seen.go_bottom();
    EXPECT_EQ(seen.record_count(), 6u);
    EXPECT_EQ(code(seen), "KEPT");

    // Rolling back every level restores data and memos.
    one.begin_transaction();
    one.begin_transaction();
    a.go(1);
    a.replace("NOTE", Value::memo("changed, then rolled back"));
    a.delete_record();
    one.rollback_all();
    EXPECT_EQ(one.level(), 0);
    a.go(1);
    EXPECT_FALSE(a.deleted());
    EXPECT_EQ(a.get("NOTE").text(), "first level");
    EXPECT_THROW(one.end_transaction(), zorp::Error);
    EXPECT_THROW(one.rollback(), zorp::Error);
}

// The interchange runs' pattern: shared tables with table buffering, each table's changes
// committed (overriding others') inside one transaction per file, which then ends or rolls back.
TEST_F(SessionTest, BufferedCommitsInsideATransactionStandOrFallTogether) {
    Session run, other;
    UseOptions o;
    o.mode = OpenMode::Shared;
    o.buffering = Buffering::TableOptimistic;
    WorkArea& a = run.use(path_, o);
    WorkArea& seen = open(other);
    for (bool keep : {false, true}) {
        run.begin_transaction();
        a.go(1);
        a.replace("QTY", Value::numeric(keep ? 2 : 1, 8, 2));
        a.insert({{0, Value::character(keep ? "KEPT" : "GONE")}});
        ASSERT_TRUE(a.commit(true, true));
        EXPECT_TRUE(a.pending_rows().empty());
        seen.go(1);
        EXPECT_EQ(qty(seen), 10);  // committed to the table, not yet past the transaction
        if (keep)
            run.end_transaction();
        else
            run.rollback();
        seen.go_bottom();
        EXPECT_EQ(seen.record_count(), keep ? 6u : 5u);
        seen.go(1);
        EXPECT_EQ(qty(seen), keep ? 2 : 10);
    }
    seen.go_bottom();
    EXPECT_EQ(code(seen), "KEPT");
}

TEST_F(SessionTest, LocksTakenInATransactionLastUntilItEnds) {
    Session one, two;
    WorkArea& a = open(one);
    WorkArea& b = open(two);
    one.begin_transaction();
    a.go(3);
    a.replace("QTY", Value::numeric(5, 8, 2));  // automatic lock, kept
    ASSERT_TRUE(a.lock_record());
    a.unlock();  // deferred to the end
    b.go(3);
    EXPECT_FALSE(b.lock_record());
    a.append_blank();  // holds the header (append) lock
    EXPECT_FALSE(b.lock_table());
    one.end_transaction();
    EXPECT_TRUE(b.lock_record());
    b.unlock();
    EXPECT_TRUE(b.lock_table());
}

TEST_F(SessionTest, BufferedChangesCommitRevertAndDetectConflicts) {
    Session one, two;
    WorkArea& a = open(one);
    WorkArea& b = open(two);
    a.set_buffering(Buffering::TableOptimistic);
    a.go(2);
    a.replace("QTY", Value::numeric(222, 8, 2));
    EXPECT_EQ(a.field_state(1), 2);
    EXPECT_EQ(a.field_state(0), 1);
    a.go(4);
    a.delete_record();
    EXPECT_EQ(a.row_state(), 2);
    a.append_blank();
    a.replace("CODE", Value::character("NEWROW"));
    EXPECT_EQ(a.field_state(0), 4);
    EXPECT_EQ(a.recno(), 6u);
    EXPECT_EQ(a.pending_rows(), (std::vector<std::uint32_t>{2, 4, 6}));
    b.go(2);
    EXPECT_EQ(qty(b), 20);  // nothing written yet
    EXPECT_EQ(b.record_count(), 5u);

    // Another user changes row 4 meanwhile: without override the commit fails whole.
    b.go(4);
    b.replace("QTY", Value::numeric(44, 8, 2));
    EXPECT_FALSE(a.commit(true, false));
    EXPECT_EQ(a.pending_rows().size(), 3u);
    b.go(2);
    EXPECT_EQ(qty(b), 20);
    // With override the last writer wins.
    EXPECT_TRUE(a.commit(true, true));
    EXPECT_TRUE(a.pending_rows().empty());
    b.go_bottom();
    EXPECT_EQ(b.record_count(), 6u);
    EXPECT_EQ(code(b), "NEWROW");
    b.go(2);
    EXPECT_EQ(qty(b), 222);
    b.go(4);
    EXPECT_TRUE(b.deleted());

    // Revert drops pending changes, new rows included.
    a.go(1);
    a.replace("QTY", Value::numeric(1, 8, 2));
    a.append_blank();
    EXPECT_EQ(a.revert(true), 2);
    EXPECT_EQ(a.record_count(), 6u);
    a.go(1);
    EXPECT_EQ(qty(a), 10);

    // Pessimistic row buffering locks at the first change; moving to another row commits.
    a.set_buffering(Buffering::RowPessimistic);
    a.go(1);
    a.replace("QTY", Value::numeric(12, 8, 2));
    b.go(1);
    EXPECT_FALSE(b.lock_record());
    a.go(3);  // leaving the changed row commits it
    b.go(1);
    EXPECT_EQ(qty(b), 12);
    a.replace("QTY", Value::numeric(33, 8, 2));
    EXPECT_TRUE(b.lock_record());
    EXPECT_EQ(a.pending_rows(), (std::vector<std::uint32_t>{3}));
    EXPECT_THROW(one.close(a.alias()), zorp::Error);  // uncommitted changes
    EXPECT_TRUE(a.commit(false));
}

}  // namespace

namespace {

class OrderTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        auto t = table::Table::open(path_);
        table::TagSpec code;
        code.name = code.key = "CODE";
        table::create_tag(t, code);
        table::TagSpec qty;
        qty.name = "QTYD";
        qty.key = "QTY";
        qty.descending = true;
        table::create_tag(t, qty);
        t.close();
    }
};

TEST_F(OrderTest, NavigationAndSeekFollowTheTag) {
    Session s;
    UseOptions o;
    o.order = "code";
    WorkArea& a = s.use(path_, o);
    EXPECT_EQ(code(a), "C1");  // USE with an order starts at its top
    a.skip();
    EXPECT_EQ(code(a), "C2");
    a.go_bottom();
    EXPECT_EQ(code(a), "C5");
    a.skip();
    EXPECT_TRUE(a.eof());
    a.skip(-1);
    EXPECT_EQ(code(a), "C5");

    struct Case {
        const char* key;
        bool exact, near, found;
        const char* lands;  // "" = end of file
    } cases[] = {
        {"C3", false, false, true, "C3"},
        {"C", false, false, true, "C1"},    // a shorter key matches as a prefix
        {"C", true, false, false, ""},      // not with EXACT
        {"C35", false, false, false, ""},   // NEAR off: end of file
        {"C35", false, true, false, "C4"},  // NEAR on: the next key
        {"Z", false, true, false, ""},
    };
    for (const Case& c : cases) {
        s.settings().exact = c.exact;
        s.settings().near = c.near;
        EXPECT_EQ(a.seek(Value::character(c.key)), c.found) << c.key;
        EXPECT_EQ(a.found(), c.found);
        if (*c.lands == '\0')
            EXPECT_TRUE(a.eof()) << c.key;
        else
            EXPECT_EQ(code(a), c.lands) << c.key;
    }
    s.settings().exact = s.settings().near = false;

    a.set_order("QTYD");
    a.go_top();
    EXPECT_EQ(code(a), "C5");
    a.skip(2);
    EXPECT_EQ(code(a), "C3");
    EXPECT_TRUE(a.seek(Value::numeric(20, 8, 2)));
    EXPECT_EQ(code(a), "C2");

    a.set_order("CODE");
    a.go(2);
    a.delete_record();
    s.settings().deleted = true;
    a.go_top();
    a.skip();
    EXPECT_EQ(code(a), "C3");
    EXPECT_FALSE(a.seek(Value::character("C2")));  // hidden
    EXPECT_THROW(a.set_order("NOSUCH"), zorp::Error);
}

TEST_F(OrderTest, RollbackRestoresTagsAndOthersSeeOnlyCommittedKeys) {
    Session one, two;
    UseOptions o;
    o.mode = OpenMode::Shared;
    o.order = "CODE";
    WorkArea& a = one.use(path_, o);
    WorkArea& b = two.use(path_, o);
    one.begin_transaction();
    a.insert({{0, Value::character("C0")}, {1, Value::numeric(1, 8, 2)}});
    a.go(3);
    a.replace("CODE", Value::character("C9"));
    EXPECT_TRUE(a.seek(Value::character("C0")));
    EXPECT_TRUE(a.seek(Value::character("C9")));
    one.rollback();
    EXPECT_FALSE(a.seek(Value::character("C0")));
    EXPECT_TRUE(a.seek(Value::character("C3")));
    EXPECT_TRUE(a.table().check().empty());

    one.begin_transaction();
    a.insert({{0, Value::character("C7")}});
    one.end_transaction();
    EXPECT_TRUE(b.seek(Value::character("C7")));
    EXPECT_EQ(b.recno(), 6u);
    EXPECT_TRUE(b.table().check().empty());
}

// With buffering, SEEK sees the area's own pending rows: a new row is found by its key, a
// changed row by its new key and no longer by its old one; a keyed store that meets a key
// twice updates the row it added, and the commit leaves one row.
TEST_F(OrderTest, SeekFindsPendingRows) {
    Session s;
    WorkArea& a = s.use(path_);
    a.set_buffering(Buffering::TableOptimistic);
    a.set_order("CODE");
    a.insert({{0, Value::character("C9")}, {1, Value::numeric(1, 8, 2)}});
    a.go(3);
    a.replace("CODE", Value::character("C0"));
    struct Case {
        const char* key;
        bool found;
        std::uint32_t recno;
    } cases[] = {{"C9", true, 6}, {"C0", true, 3}, {"C3", false, 0}, {"C2", true, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(a.seek(Value::character(c.key)), c.found) << c.key;
        if (c.found) {
            EXPECT_EQ(a.recno(), c.recno) << c.key;
        }
    }
    // Two received rows of one key: the second finds the first and updates it.
    for (double qty : {5.0, 7.0}) {
        if (!a.seek(Value::character("C8"))) a.insert({{0, Value::character("C8")}});
        a.replace("QTY", Value::numeric(qty, 8, 2));
    }
    ASSERT_TRUE(a.commit());
    EXPECT_EQ(a.table().record_count(), 7u);
    ASSERT_TRUE(a.seek(Value::character("C8")));
    EXPECT_EQ(qty(a), 7);
    EXPECT_FALSE(a.seek(Value::character("C3")));
    EXPECT_TRUE(a.table().check().empty());
}

TEST_F(OrderTest, ACommitStoppedByAUniqueKeyKeepsOnlyTheUnwrittenRows) {
    {
        auto t = table::Table::open(path_);
        table::TagSpec pk;
        pk.name = "PK";
        pk.key = "CODE";
        pk.candidate = true;
        table::create_tag(t, pk);
        t.close();
    }
    Session s;
    WorkArea& a = s.use(path_);
    a.set_buffering(Buffering::TableOptimistic);
    a.insert({{0, Value::character("N1")}});
    a.insert({{0, Value::character("C2")}});  // the key of row 2
    try {
        a.commit();
        FAIL() << "duplicate key committed";
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kUniqueViolation);
    }
    EXPECT_EQ(a.table().record_count(), 6u);  // N1 is in
    EXPECT_EQ(a.pending_rows().size(), 1u);
    EXPECT_EQ(a.revert(), 1);
    EXPECT_TRUE(a.table().check().empty());
}

}  // namespace
