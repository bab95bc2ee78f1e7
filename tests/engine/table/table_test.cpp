/*
 * Checks Table through its public calls: storing and reading every field type on disk and in
 * memory, memo block handling, autoincrement, code pages, expressions over record images and an
 * old file format. Many tests build a table in an inner scope so that it is closed, alter its
 * files from outside, then open it again and look at the result. Refusals are checked by error
 * number or message, and often by comparing the file or record with a copy taken before the
 * attempt.
 */
#include "engine/format/bytes.h"
#include "engine/format/dbf.h"
#include "engine/io/fault.h"
#include "engine/table/record_row.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "table_fixture.h"

#include <cerrno>

using namespace tabletest;

namespace {

// The same table operations over disk files and over memory (cursors).
class TableOnEitherStorage : public ::testing::TestWithParam<bool> {
  protected:
    // The test parameter picks the storage: true gives a memory cursor, false a table in a fresh
    // folder.
    Table make(const std::vector<FieldSpec>& fields) {
        if (GetParam()) return Table::create_cursor("c_test", fields);
        dir_ = fresh_dir("either");
        return Table::create((dir_ / "test.dbf").string(), fields);
    }
    // Set by make() for disk tables; it stays empty for cursors.
    fs::path dir_;
};

}  // namespace

TEST_P(TableOnEitherStorage, AppendReadChangeDeleteRecall) {
    Table t = make(every_type());
    fill(t, 40);
    EXPECT_EQ(t.record_count(), 40u);
    for (int i = 0; i < 40; ++i) expect_row(t, static_cast<std::uint32_t>(i + 1), i);

    // Record 3 is row 2 and starts with values; record 4 is row 3 and starts with nulls. Together
    // the changes cover value to value, null to value and value to null.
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

    // The new record's number is returned. Numbers run from 1 to the record count, so 0 and 42 are
    // refused below.
    EXPECT_EQ(t.append_blank(), 41u);
    EXPECT_TRUE(t.get(41, 0).text() == "      ");
    EXPECT_FALSE(t.get(41, 1).is_null()) << "a blank row's nullable fields are not null";
    EXPECT_THROW(t.get(42, 0), zorp::Error);
    EXPECT_THROW(t.get(0, 0), zorp::Error);
    EXPECT_THROW(t.field("nosuch"), zorp::Error);
    // Field names are found without regard to case, and the result is the position counted from 0.
    EXPECT_EQ(t.field("AMOUNT"), 2);
}

// The name generator turns the parameter into a readable suffix, so that a failure shows which
// storage it came from.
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
    // The file is the header, 25 records of equal length and one closing byte, the 0x1A end mark
    // checked next.
    EXPECT_EQ(bytes.size(), h.header_length + 25u * h.record_length + 1);
    EXPECT_EQ(bytes.back(), 0x1A);
    // 0x30 is the version byte of a Visual FoxPro table.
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
    // Reads the block number straight from the record image, where a memo field keeps a four-byte
    // little-endian number instead of the text.
    auto block_of = [&](std::uint32_t r) {
        std::string img = t.read_record(r);
        return zorp::engine::format::get_le32(img.data() + f.offset);
    };
    const std::uint32_t first = block_of(1);
    // A shorter value fits the space of the old 100 bytes and is written in place.
    t.set(1, 0, Value::memo("short"));
    EXPECT_EQ(block_of(1), first);
    // 300 bytes do not fit there, so the value moves to another block.
    t.set(1, 0, Value::memo(std::string(300, 'b')));
    EXPECT_NE(block_of(1), first);
    // put() on a copy never touches the blocks the stored record uses.
    const std::uint32_t stored = block_of(1);
    // The copy gets a block of its own for the new text. The stored record still points at its old
    // block, so an edit that is given up leaves the old value readable.
    std::string copy = t.read_record(1);
    t.put(copy.data(), 0, Value::memo("x"));
    EXPECT_EQ(t.get(1, 0).text(), std::string(300, 'b'));
    EXPECT_NE(zorp::engine::format::get_le32(copy.data() + f.offset), stored);
    t.set(1, 0, Value::memo(""));
    EXPECT_EQ(block_of(1), 0u) << "an empty memo has no block";
}

TEST(Table, AutoincrementAdvancesAndPersists) {
    fs::path dir = fresh_dir("autoinc");
    // The last two members are the next value to hand out and the step, here 11078 and 2.
    FieldSpec id{"id", 'I', 0, 0, false, false, true, 11078, 2};
    {
        Table t = Table::create((dir / "orders.dbf").string(), {id, {"c", 'C', 3}});
        // 0x31 is the version byte of a Visual FoxPro table with an autoincrement field.
        EXPECT_EQ(t.header().version, 0x31);
        t.append_blank();
        t.append_blank();
        EXPECT_EQ(t.get(1, 0).as_integer(), 11078);
        EXPECT_EQ(t.get(2, 0).as_integer(), 11080);
    }
    Table t = Table::open((dir / "orders.dbf").string());
    // The header keeps the value to hand out next, not the last one used: after 11078 and 11080
    // that is 11082.
    EXPECT_EQ(t.fields()[0].autoinc_next, 11082);
    t.append_blank();
    EXPECT_EQ(t.get(3, 0).as_integer(), 11082);
}

TEST(Table, ReadOnlyTablesRefuseWrites) {
    fs::path dir = fresh_dir("readonly");
    // The one record makes the later set() fail for the read-only mode and not for a missing
    // record.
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
    // A record takes 15 bytes here: the deletion flag, 10 for the text and 4 for the memo block
    // number. Cutting 30 removes the end mark, all of record 3 and most of record 2.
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
    // A refused opening must not repair or otherwise change the file.
    EXPECT_EQ(slurp(dir / "t.dbf"), truncated);

    // A truncated memo file: the table opens, check() names the header whose next free is now
    // past the end and the record, reading throws.
    { std::ofstream(dir / "t.dbf", std::ios::binary) << dbf; }
    const std::string fpt = slurp(dir / "t.fpt");
    // The cut takes away the value of record 3 and part of that of record 2 but stops short of
    // record 1, which is why record 1 still reads below while record 3 throws.
    fs::resize_file(dir / "t.fpt", fpt.size() - 500);
    Table t = Table::open((dir / "t.dbf").string());
    auto problems = t.check();
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("t.fpt: next free block"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("t.fpt"), std::string::npos) << problems[1];
    EXPECT_NE(problems[1].find("record 2"), std::string::npos) << problems[1];
    EXPECT_THROW(t.get(3, 1), zorp::Error);
    EXPECT_EQ(t.get(1, 1).text(), std::string(200, 'x'));
    t.close();
    // Neither the check nor the close may write the memo file back to its old length.
    EXPECT_EQ(slurp(dir / "t.fpt").size(), fpt.size() - 500);
}

// The repair of a memo header whose next free would land on live data (or wrap): one write
// of the header, so an I/O error leaves it as it was, and every value stays where it is.
TEST(Table, MendingTheMemoHeaderKeepsEveryValue) {
    fs::path dir = fresh_dir("mend");
    const std::string path = (dir / "t.dbf").string();
    {
        Table t = Table::create(path, {{"m", 'M'}});
        // Lengths 100, 101 and 102 with a different letter each make any mix-up between the values
        // visible.
        for (int i = 0; i < 3; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::memo(std::string(100 + i, char('a' + i))));
            t.append_record(image.data());
        }
    }
    for (std::uint32_t next_free : {0xFFFFFFFFu, 8u}) {  // wrapping; on the first value
        SCOPED_TRACE(next_free);
        {
            // Opening for both input and output keeps the rest of the file; output alone would
            // truncate it. The first four bytes of an FPT header are the next free block, stored
            // big-endian.
            std::fstream f(dir / "t.fpt", std::ios::in | std::ios::out | std::ios::binary);
            char h[4];
            format::put_be32(h, next_free);
            f.write(h, 4);
        }
        const std::string damaged = slurp(dir / "t.fpt");
        Table t = Table::open(path);
        ASSERT_FALSE(t.check().empty());
        // Armed after opening and checking, so the failing write is the one made by the repair.
        io::fault::arm(io::fault::Op::Write, 1, EIO);
        EXPECT_THROW(t.mend_memo_header(), zorp::Error);
        // The fault has to be cleared before the repair is tried again.
        io::fault::reset();
        EXPECT_EQ(slurp(dir / "t.fpt"), damaged);
        // The repair returns a text that describes what it found wrong.
        EXPECT_NE(t.mend_memo_header().find("t.fpt: next free block"), std::string::npos);
        EXPECT_EQ(t.check(), std::vector<std::string>{});
        // 300 bytes do not fit the old space of 101, so this write takes blocks at the mended
        // position. Were that still wrong, it could land on a neighbour, hence the reads of
        // records 1 and 3.
        t.set(2, 0, Value::memo(std::string(300, 'z')));
        EXPECT_EQ(t.get(1, 0).text(), std::string(100, 'a'));
        EXPECT_EQ(t.get(2, 0).text(), std::string(300, 'z'));
        EXPECT_EQ(t.get(3, 0).text(), std::string(102, 'c'));
        EXPECT_EQ(t.check(), std::vector<std::string>{});
        // Puts the first contents back, so the second pass starts from the same three values.
        t.set(2, 0, Value::memo(std::string(101, 'b')));
    }
}

TEST(Table, MissingMemoFileIsAnError) {
    fs::path dir = fresh_dir("nomemo");
    Table::create((dir / "t.dbf").string(), {{"m", 'M'}}).close();
    // The table's header still announces a memo field, so opening has to look for the file and
    // name it in the error.
    fs::remove(dir / "t.fpt");
    try {
        Table::open((dir / "t.dbf").string());
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_NE(e.message().find("t.fpt"), std::string::npos) << e.message();
    }
}

// A table keeps its text in the code page its mark names: values read carry that page, text
// of another page is converted on the way in, and a letter the page lacks is refused with the
// record as it was. A mark this program cannot convert keeps the table read-only.
TEST(Table, TextStaysInTheTablesCodePage) {
    const fs::path dir = fresh_dir("codepage");
    const std::string path = (dir / "t.dbf").string();
    // Overwrites byte 29 of the header, the code page mark, behind the table's back; the calls are
    // placed where no table is open on the file.
    auto set_mark = [&](std::uint8_t mark) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(29);
        f.put(static_cast<char>(mark));
    };
    {
        Table t = Table::create(path, {{"name", 'C', 6}, {"notes", 'M'}});
        t.append_blank();
        // The literal is split because a hex escape takes every hex digit that follows: the "a"
        // would otherwise become part of it. The byte is stored unconverted here and gets its
        // cp437 meaning from the mark set afterwards.
        t.set(1, 0,
              Value::character("Pe\xA4"
                               "a"));  // cp437 bytes of "Peña"
    }
    // 0x01 marks code page 437.
    set_mark(0x01);
    {
        Table t = Table::open(path);
        const Value v = t.get(1, 0);
        EXPECT_EQ(v.code_page(), 437);
        EXPECT_EQ(zorp::text::utf8_of(v.text(), v.code_page()),
                  "Pe\xC3\xB1"
                  "a  ");
        // The same letter is byte F1 in cp1252 and A4 in cp437, so the stored byte differs from
        // the one passed in.
        t.set(1, 0, Value::character("Ni\xF1o"));  // cp1252 "Niño"
        t.set(1, 1, Value::memo("a\xF1o"));        // cp1252 "año"
        EXPECT_EQ(t.get(1, 0).text(), "Ni\xA4o  ");
        EXPECT_EQ(t.get(1, 1).text(), "a\xA4o");
        EXPECT_EQ(t.get(1, 1).code_page(), 437);
        // Expressions work on the table's bytes: a literal meets them in the table's page, and
        // case follows the page's letters.
        table::TableResolver names(t);
        const std::string image = t.read_record(1);
        table::RecordRow row(t);
        row.set(image.data(), 1);
        const zorp::engine::expr::BasicContext ctx;
        // Upper case has to follow cp437, where the capital of A4 is A5.
        const Value up =
            zorp::engine::expr::Expression::compile("UPPER(name)", names).evaluate(row, ctx);
        EXPECT_EQ(up.code_page(), 437);
        EXPECT_EQ(up.text(), "NI\xA5O  ");
        // The field's trailing blanks do not prevent the match, and the literal's F1 meets the
        // stored A4 as the same letter.
        EXPECT_TRUE(zorp::engine::expr::Expression::compile("name = 'Ni\xF1o'", names)
                        .evaluate_logical(row, ctx));
        // The image includes the memo's block number, so the later comparison also shows that the
        // refused memo did not change the record's pointer.
        const std::string before = t.read_record(1);
        try {
            t.set(1, 0,
                  Value::character("\xA3\xF3"
                                   "d\x9F")
                      .in_code_page(1250));  // "Łódź"
            ADD_FAILURE() << "a letter cp437 lacks was written";
        } catch (const zorp::Error& e) {
            // The message has to name the field, the file and the code page, so a user can tell
            // which value was refused and why.
            EXPECT_NE(e.message().find("NAME"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("t.dbf"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("cp437"), std::string::npos) << e.message();
        }
        EXPECT_THROW(t.set(1, 1, Value::memo("\x8C").in_code_page(1250)), zorp::Error);  // Ś
        EXPECT_EQ(t.read_record(1), before);
    }
    set_mark(0x57);  // a mark no conversion is known for
    const auto size = fs::file_size(path);
    // Opening in the default mode succeeds; the refusal comes with the first write.
    Table t = Table::open(path);
    try {
        t.set(1, 0, Value::character("x"));
        ADD_FAILURE() << "a table of an unknown code page was written";
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kAccessDenied);
        EXPECT_NE(e.message().find("mark 0x57"), std::string::npos) << e.message();
    }
    EXPECT_THROW(t.append_blank(), zorp::Error);
    t.close();
    EXPECT_EQ(fs::file_size(path), size);
    // Text under the unknown mark comes back as its stored bytes, A4 included.
    EXPECT_EQ(Table::open(path, {zorp::engine::io::OpenMode::ReadOnly}).get(1, 0).text(),
              "Ni\xA4o  ");
}

// Without an index layer registered, a table that has a CDX must not be written.
TEST(Table, AnIndexNobodyMaintainsKeepsTheTableReadOnly) {
    // The opener is registered for the whole program, so the destructor puts it back however the
    // test ends. The member initializer saves the old one before the constructor body clears it.
    struct NoOpener {
        table::IndexOpener saved = table::index_opener();
        NoOpener() { table::register_index_opener(nullptr); }
        ~NoOpener() { table::register_index_opener(saved); }
    } without_index_layer;
    fs::path dir = fresh_dir("cdx");
    Table::create((dir / "t.dbf").string(), {{"c", 'C', 3}}).close();
    // The upper-case name is still recognised as the index of t.dbf, and the contents are no real
    // index: its presence is enough to refuse writing.
    std::ofstream(dir / "T.CDX") << "x";
    EXPECT_THROW(Table::open((dir / "t.dbf").string()), zorp::Error);
    Table t = Table::open((dir / "t.dbf").string(), {zorp::engine::io::OpenMode::ReadOnly});
    EXPECT_EQ(t.record_count(), 0u);
}

// Expressions bind a table's fields once and evaluate over record images.
TEST(TableExpressions, FiltersAndKeysEvaluateOverRecords) {
    Table t = Table::create_cursor(
        "orders",
        {{"name", 'C', 6}, {"amount", 'N', 10, 2, true}, {"shippeddat", 'D'}, {"notes", 'M'}});
    struct Row {
        const char* name;
        double amount;  // < 0: null
        int day;
        const char* notes;
    };
    const Row rows[] = {
        {"ab", 10, 1, "x"}, {"AB", 3, 2, ""}, {"cd", -1, 3, "long note"}, {"abc", 7, 4, "y"}};
    for (const Row& r : rows) {
        std::string image = t.blank_record();
        t.put(image.data(), 0, Value::character(r.name));
        t.put(image.data(), 1,
              r.amount < 0 ? Value::null(Type::Numeric) : Value::numeric(r.amount));
        t.put(image.data(), 2, Value::date(make_date(2024, 1, r.day)));
        t.put(image.data(), 3, Value::memo(r.notes));
        t.append_record(image.data());
    }
    t.set_deleted(4, true);
    // The alias given here is what lets the expression below say orders.amount.
    table::TableResolver names(t, "orders");
    expr::BasicContext ctx;
    table::RecordRow row(t);
    // Compiles once, then evaluates over all records, deleted ones too, and joins the numbers of
    // those that match, so "14" means records 1 and 4. This reads clearly while the numbers have
    // one digit.
    auto matches = [&](const char* source) {
        expr::Expression e = expr::Expression::compile(source, names);
        std::string hits;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            // The row has to be pointed at the record's image and number before each evaluation;
            // RECNO() and DELETED() depend on it as well as the fields.
            row.set(t.record(r), r);
            if (e.evaluate_logical(row, ctx)) hits += std::to_string(r);
        }
        return hits;
    };
    // Record 4 matches although its name is abc: the comparison stops at the end of the shorter
    // right-hand text. Record 2 fails on its amount, 3.
    EXPECT_EQ(matches("UPPER(name) = 'AB' AND amount > 5"), "14");
    EXPECT_EQ(matches("ISNULL(orders.amount)"), "3");
    EXPECT_EQ(matches("LEN(ALLTRIM(notes)) > 1"), "3");
    EXPECT_EQ(matches("DELETED() OR RECNO() = 2"), "24");
    EXPECT_THROW(expr::Expression::compile("shippeddate > {^2024-01-02}", names), zorp::Error)
        << "without long names only the DBF's name finds the field";
    EXPECT_THROW(expr::Expression::compile("nosuch > 1", names), zorp::Error);
    expr::Expression key = expr::Expression::compile("DTOS(shippeddat) + name", names);
    // Eight characters of date and six of name. The width is known from the compiled expression,
    // before any record is evaluated.
    EXPECT_EQ(key.width(), 14);
    std::string text;
    row.set(t.record(2), 2);
    ASSERT_TRUE(key.evaluate_text(text, row, ctx));
    EXPECT_EQ(text, "20240102AB    ");
}

// A dBASE III table with a .dbt memo file: read as it is, converted to FPT by a pack.
TEST(Table, OldFlavourWithDbtMemoReadsAndConvertsOnPack) {
    fs::path dir = fresh_dir("dbase3");
    // A 32-byte header, two field descriptors of 32 bytes each and one byte that ends the list.
    std::string h(32 + 64 + 1, '\0');
    // 0x83 is the version byte of a dBASE III table with a memo file; the next three bytes are the
    // date of the last update as year, month and day.
    h[0] = static_cast<char>(0x83);
    h[1] = 99;
    h[2] = 12;
    h[3] = 31;
    h[4] = 2;  // two records
    // Offset 8 holds the header length and offset 10 the record length, 16 here: the deletion
    // flag, 5 for the name and 10 for the memo block number written as text.
    zorp::engine::format::put_le16(h.data() + 8, static_cast<std::uint16_t>(h.size()));
    zorp::engine::format::put_le16(h.data() + 10, 1 + 5 + 10);
    std::memcpy(h.data() + 32, "NAME", 4);
    // Within a descriptor the name comes first, the type is at offset 11 and the length at offset
    // 16.
    h[32 + 11] = 'C';
    h[32 + 16] = 5;
    std::memcpy(h.data() + 64, "NOTES", 5);
    h[64 + 11] = 'M';
    h[64 + 16] = 10;
    h[96] = 0x0D;
    // The first record is live and points at memo block 1; the second is deleted and its memo
    // number is blank, meaning no memo.
    std::ofstream(dir / "OLD.DBF", std::ios::binary) << h << " alpha         1*beta           \x1A";
    std::string dbt(512, '\0');
    dbt[0] = 3;  // next free block, little-endian
    // The text has 523 bytes and starts at block 1, so it runs on into block 2 and ends at the two
    // 0x1A bytes. That makes block 3 the next free one and tests a value longer than one block.
    dbt += "first memo, long enough" + std::string(500, '.') + "\x1A\x1A";
    dbt.resize(1024 + 512, '\0');
    std::ofstream(dir / "OLD.DBT", std::ios::binary) << dbt;

    Table t = Table::open((dir / "old").string());
    EXPECT_EQ(t.record_count(), 2u);
    EXPECT_EQ(t.get(1, 1).text(), "first memo, long enough" + std::string(500, '.'));
    EXPECT_EQ(t.get(2, 1).text(), "");
    try {
        // The old memo format is read but not written, so the change is refused with the file's
        // name.
        t.set(1, 1, Value::memo("new"));
        FAIL() << "wrote into a dBASE memo file";
    } catch (const zorp::Error& e) {
        EXPECT_NE(e.message().find("OLD.DBT"), std::string::npos) << e.message();
    }
    // The pack drops the deleted second record and writes the remaining memo to an FPT file.
    t.pack();
    EXPECT_EQ(t.record_count(), 1u);
    // 0xF5 is the version byte of a FoxPro 2 table with a memo file.
    EXPECT_EQ(t.header().version, 0xF5);
    t.set(1, 1, Value::memo("now in an FPT file"));
    t.close();
    // The old memo file goes, and the new one takes over its upper-case extension.
    EXPECT_FALSE(fs::exists(dir / "OLD.DBT"));
    EXPECT_TRUE(fs::exists(dir / "OLD.FPT"));
    Table again = Table::open((dir / "OLD.DBF").string());
    // No padding appears because alpha fills the field's five characters.
    EXPECT_EQ(again.get(1, 0).text(), "alpha");
    EXPECT_EQ(again.get(1, 1).text(), "now in an FPT file");
}
