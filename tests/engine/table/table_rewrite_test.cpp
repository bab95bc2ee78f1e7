/*
 * Exercises the operations that replace a table's contents as a whole: pack, zap and restructure,
 * and the recovery that opening a table performs when such a replacement was cut short. The tests
 * fill a table through the fixture, run the operation, then compare records, file bytes and the
 * files left in the folder. Recovery is driven by hand-written marker files beside the table. A
 * recording hook shows which index notifications the operations send, and in what order.
 */
#include "engine/format/dbf.h"
#include "engine/format/fpt.h"
#include "platform/error.h"
#include "table_fixture.h"

using namespace tabletest;

namespace {

// Records what the table tells its index.
struct RecordingHook : table::IndexHook {
    // Not owned. detach() writes to it as well, so the log must outlive the hook; the test
    // declares it before the table for that reason.
    std::vector<std::string>* log;
    explicit RecordingHook(std::vector<std::string>* l) : log(l) {}
    // A null old record stands for a row about to be appended and is logged with the suffix "new".
    void check_change(Table&, std::uint32_t r, const char* old_rec, const char*) override {
        log->push_back("check " + std::to_string(r) + (old_rec ? "" : " new"));
    }
    void on_append(Table&, std::uint32_t r, const char*) override {
        log->push_back("append " + std::to_string(r));
    }
    // The first byte of a record image is its deletion flag, a blank for a live row and '*' for a
    // deleted one, so the two characters logged show the flag before and after the change.
    void on_update(Table&, std::uint32_t r, const char* o, const char* n) override {
        log->push_back("update " + std::to_string(r) + " " + o[0] + n[0]);
    }
    void on_rebuild(Table& t) override {
        log->push_back("rebuild " + std::to_string(t.record_count()));
    }
    // A fixed answer, so that the test can see the hook's findings arrive in the result of
    // Table::check().
    std::vector<std::string> check(Table&) override { return {"tag problem"}; }
    void flush(Table&) override {}
    std::vector<table::TagInfo> tags(Table&) override { return {}; }
    std::vector<std::uint32_t> records_in_order(Table&, const std::string&) override { return {}; }
    void rebuild(Table&) override {}
    void detach() override { log->push_back("detach"); }
};

}  // namespace

TEST(TableRewrite, PackRemovesDeletedRowsAndCompactsMemos) {
    fs::path dir = fresh_dir("pack");
    Table t = Table::create((dir / "t.dbf").string(), every_type());
    fill(t, 10);
    // Records 2, 5 and 6 hold rows 1, 4 and 5, which leaves rows 0, 2, 3, 6, 7, 8 and 9 in that
    // order.
    for (std::uint32_t r : {2u, 5u, 6u}) t.set_deleted(r, true);
    t.set(1, 10, Value::memo(std::string(500, 'q')));  // leaves garbage blocks behind
    const auto before = fs::file_size(dir / "t.fpt");
    t.pack();
    ASSERT_EQ(t.record_count(), 7u);
    const int kept[] = {0, 2, 3, 6, 7, 8, 9};
    // Starts at 1 because record 1 no longer has the notes that fill_row() gave it; they are
    // checked separately below.
    for (int i = 1; i < 7; ++i) expect_row(t, static_cast<std::uint32_t>(i + 1), kept[i]);
    EXPECT_EQ(t.get(1, 10).text(), std::string(500, 'q'));
    EXPECT_LT(fs::file_size(dir / "t.fpt"), before);
    EXPECT_TRUE(t.check().empty());
    t.close();
    // Nothing left beside the table but its two files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    Table again = Table::open((dir / "t.dbf").string());
    EXPECT_EQ(again.record_count(), 7u);
    // Record 4 is the fourth survivor, row 6.
    expect_row(again, 4, 6);
}

TEST(TableRewrite, PackWithNothingToRemoveLeavesTheFilesAsTheyAre) {
    fs::path dir = fresh_dir("pack_nothing");
    {
        Table t = Table::create((dir / "t.dbf").string(), every_type());
        fill(t, 4);
        // Marking and recalling a row leaves no deleted record, so the pack has to go by the flags
        // as they stand, not by whether a row was ever marked.
        t.set_deleted(3, true);
        t.set_deleted(3, false);
        // Closing before the files are read makes sure that the bytes compared are the finished
        // ones.
        t.close();
    }
    const auto read = [&](const char* name) { return slurp(dir / name); };
    const std::string dbf = read("t.dbf"), fpt = read("t.fpt");
    Table t = Table::open((dir / "t.dbf").string());
    t.pack();
    t.close();
    EXPECT_EQ(read("t.dbf"), dbf);
    EXPECT_EQ(read("t.fpt"), fpt);
}

TEST(TableRewrite, ZapEmptiesRecordsAndMemos) {
    Table t = Table::create_cursor("z", every_type());
    fill(t, 5);
    t.zap();
    EXPECT_EQ(t.record_count(), 0u);
    // With the next free block back at the first data block, new memos start over at the beginning
    // instead of after the old values.
    EXPECT_EQ(t.memo()->next_free(), t.memo()->first_data_block());
    // Filling again shows that the emptied table is still usable; record 2 is row 1, which has the
    // nulls.
    fill(t, 2);
    expect_row(t, 2, 1);
}

// The map passed to restructure() has one entry per new column, holding the position of the old
// column it comes from, or -1 for none. With {3, 1, -1, 0} the new column 0 takes old column 3,
// and old column 2 appears nowhere, so it is dropped.
TEST(TableRewrite, RestructureMapsColumnsAndConvertsValues) {
    fs::path dir = fresh_dir("restructure");
    Table t = Table::create((dir / "t.dbf").string(),
                            {{"name", 'C', 10}, {"qty", 'N', 6, 1}, {"when", 'D'}, {"memo", 'M'}});
    const char* rows[][2] = {{"alpha", "12.5"}, {"beta", "-3.0"}};
    for (auto& row : rows) {
        std::string image = t.blank_record();
        t.put(image.data(), 0, Value::character(row[0]));
        t.put(image.data(), 1, Value::numeric(std::stod(row[1])));
        t.put(image.data(), 2, Value::date(make_date(2024, 2, 29)));
        t.put(image.data(), 3, Value::memo(std::string("memo of ") + row[0]));
        t.append_record(image.data());
    }
    t.set_deleted(2, true);
    // New structure: memo first, qty as text, a new nullable column, name widened; date dropped.
    t.restructure({{"memo", 'M'}, {"qty", 'C', 8}, {"extra", 'I', 0, 0, true}, {"name", 'C', 12}},
                  {3, 1, -1, 0});
    ASSERT_EQ(t.record_count(), 2u);
    EXPECT_TRUE(t.is_deleted(2)) << "restructure keeps deleted rows";
    EXPECT_EQ(t.field_count(), 4);
    EXPECT_EQ(t.get(1, 0).text(), "memo of alpha");
    // A number turned into text starts at the left and is padded to the new width of 8.
    EXPECT_EQ(t.get(1, 1).text(), "12.5    ");
    EXPECT_EQ(t.get(2, 1).text(), "-3.0    ");
    // A column without a source gets a blank value, which reads as 0 here.
    EXPECT_EQ(t.get(1, 2).as_integer(), 0);
    EXPECT_EQ(t.get(2, 3).text(), "beta        ");
    t.close();
    // Reopening checks what reached the disk rather than what the old handle remembers.
    t = Table::open((dir / "t.dbf").string());
    EXPECT_EQ(t.get(2, 0).text(), "memo of beta");
    // Back to a number, through text.
    t.restructure({{"qty", 'N', 5, 1}}, {1});
    // The text "12.5" with its trailing blanks converts back to the same number.
    EXPECT_DOUBLE_EQ(t.get(1, 0).as_number(), 12.5);
    EXPECT_FALSE(t.has_memo());
    t.close();
    EXPECT_FALSE(fs::exists(dir / "t.fpt")) << "a structure without memos drops the memo file";
}

TEST(TableRewrite, FailedRestructureLeavesTheTableAsItWas) {
    fs::path dir = fresh_dir("restructure_fail");
    Table t = Table::create((dir / "t.dbf").string(), {{"n", 'N', 8, 0}, {"m", 'M'}});
    // 5 fits a three-digit field and 123456 does not, so the failure comes at record 2, after
    // record 1 has been converted.
    for (double v : {5.0, 123456.0}) {
        std::string image = t.blank_record();
        t.put(image.data(), 0, Value::numeric(v));
        t.put(image.data(), 1, Value::memo("keep"));
        t.append_record(image.data());
    }
    // Appends may still be held in memory; without the flush the snapshots below could miss them.
    t.flush();
    const std::string dbf = slurp(dir / "t.dbf"), fpt = slurp(dir / "t.fpt");
    try {
        t.restructure({{"n", 'N', 3, 0}, {"m", 'M'}}, {0, 1});
        FAIL() << "123456 fits no N(3)";
    } catch (const zorp::Error& e) {
        EXPECT_NE(e.message().find("record 2"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("N"), std::string::npos) << e.message();
    }
    EXPECT_EQ(slurp(dir / "t.dbf"), dbf);
    EXPECT_EQ(slurp(dir / "t.fpt"), fpt);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "no temporary left";
    // The open handle must also go on working after the failure, memo file included.
    EXPECT_EQ(t.get(2, 1).text(), "keep");
    // One field with two map entries.
    EXPECT_THROW(t.restructure({{"n", 'N', 3, 0}}, {0, 1}), zorp::Error) << "map size must match";
}

TEST(TableRewrite, EveryChangeReachesTheIndexHook) {
    std::vector<std::string> log;
    Table t = Table::create_cursor("hooked", {{"c", 'C', 4}});
    t.attach_index(std::make_unique<RecordingHook>(&log));
    t.append_blank();
    t.append_blank();
    t.set(1, 0, Value::character("x"));
    t.set_deleted(2, true);
    t.set_deleted(2, false);
    t.pack();  // nothing to remove: no rebuild
    t.set_deleted(2, true);
    t.pack();
    t.zap();
    // Each append or update is preceded by its check. The recall logs '*' then a blank, the
    // deletions a blank then '*'. The first pack adds nothing, the second leaves one record and
    // logs "rebuild 1", and zap logs "rebuild 0"; neither sends a check for single records.
    const std::vector<std::string> expected = {
        "check 1 new", "append 1",    "check 2 new", "append 2", "check 1",
        "update 1   ", "check 2",     "update 2  *", "check 2",  "update 2 * ",
        "check 2",     "update 2  *", "rebuild 1",   "rebuild 0"};
    EXPECT_EQ(log, expected);
    auto problems = t.check();
    EXPECT_EQ(problems, std::vector<std::string>{"tag problem"});
}

TEST(TableRewrite, WholeTableOperationsNeedExclusiveUse) {
    fs::path dir = fresh_dir("exclusive");
    Table::create((dir / "t.dbf").string(), {{"c", 'C', 4}}).close();
    // The second option opens the table shared, which is what both operations must refuse.
    Table t = Table::open((dir / "t.dbf").string(), {zorp::engine::io::OpenMode::ReadWrite, true});
    for (auto op : {&Table::pack, &Table::zap}) {
        try {
            (t.*op)();
            // ADD_FAILURE() does not leave the function, so zap is still tried if pack wrongly
            // succeeds.
            ADD_FAILURE();
        } catch (const zorp::Error& e) {
            EXPECT_EQ(e.number(), zorp::err::kFileInUse);
        }
    }
}

// A process that dies between the renames of a rewrite (the new memo file in place, the new
// DBF not yet) leaves a marker; the next opening finishes the job, so old records never meet
// new memo blocks.
// A marker not yet decided (it lists copies to restore) or never completed (no end line)
// leaves the table as before: the copies go back over what the change wrote in place, the new
// files go.
TEST(TableRewrite, UndecidedOrTornMarkersLeaveTheTableAsBefore) {
    // The first marker is complete but has a restore line, so its rename must not be carried out.
    // The second lacks the end line, and the third has "end" without its newline, which counts as
    // torn too.
    const struct {
        const char* marker;
        bool copy_restored;
    } cases[] = {
        {"restore\tother.dat.keep.4242.new\tother.dat\nrename\tt.dbf.4242.new\tt.dbf\nend\n", true},
        {"rename\tt.dbf.4242.new\tt.dbf\n", false},
        {"rename\tt.dbf.4242.new\tt.dbf\nend", false},
    };
    for (const auto& c : cases) {
        fs::path dir = fresh_dir("undecided");
        {
            Table t = Table::create((dir / "t.dbf").string(), every_type());
            fill(t, 3);
        }
        // Each temporary stream is closed at the end of its statement, so the bytes are in the
        // file before the table is opened.
        std::ofstream(dir / "other.dat") << "changed in place";
        std::ofstream(dir / "other.dat.keep.4242.new") << "before";
        // Contents that are no table would show up at once if the rename were carried out: the
        // record count below could not be 3.
        std::ofstream(dir / "t.dbf.4242.new") << "not a table";
        std::ofstream(dir / "t.dbf.replacing") << c.marker;
        Table t = Table::open((dir / "t.dbf").string());
        EXPECT_EQ(t.record_count(), 3u) << c.marker;
        EXPECT_TRUE(t.check().empty()) << c.marker;
        std::ifstream other(dir / "other.dat");
        std::string text;
        std::getline(other, text);
        // The torn markers name no copy, so other.dat keeps its changed contents.
        EXPECT_EQ(text, c.copy_restored ? "before" : "changed in place") << c.marker;
        // A marker left behind would be acted on again by the next opening.
        EXPECT_FALSE(fs::exists(dir / "t.dbf.replacing")) << c.marker;
        EXPECT_FALSE(fs::exists(dir / "t.dbf.4242.new")) << c.marker;
    }
}

TEST(TableRewrite, InterruptedReplacementIsFinishedOnOpen) {
    fs::path dir = fresh_dir("interrupted"), scratch = fresh_dir("interrupted_new");
    {
        Table t = Table::create((dir / "t.dbf").string(), every_type());
        fill(t, 6);
        // Records 1 and 4 hold rows 0 and 3, so a finished pack leaves rows 1, 2, 4 and 5.
        t.set_deleted(1, true);
        t.set_deleted(4, true);
    }
    for (const char* f : {"t.dbf", "t.fpt"}) fs::copy_file(dir / f, scratch / f);
    // Packing a copy elsewhere yields the new pair of files without touching the originals; the
    // temporary table is gone at the end of the statement, before its files are copied.
    Table::open((scratch / "t.dbf").string()).pack();
    // The state a crash after the first rename leaves behind.
    fs::copy_file(scratch / "t.fpt", dir / "t.fpt", fs::copy_options::overwrite_existing);
    fs::copy_file(scratch / "t.dbf", dir / "t.dbf.4242.new");
    // The first line names a source that no longer exists because that rename has already
    // happened; opening must pass over it and still do the second.
    std::ofstream(dir / "t.dbf.replacing")
        << "rename\tt.fpt.4242.new\tt.fpt\nrename\tt.dbf.4242.new\tt.dbf\nend\n";

    Table t = Table::open((dir / "t.dbf").string());
    ASSERT_EQ(t.record_count(), 4u);
    const int kept[] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i) expect_row(t, static_cast<std::uint32_t>(i + 1), kept[i]);
    EXPECT_TRUE(t.check().empty());
    EXPECT_FALSE(fs::exists(dir / "t.dbf.replacing"));
    EXPECT_FALSE(fs::exists(dir / "t.dbf.4242.new"));
}
