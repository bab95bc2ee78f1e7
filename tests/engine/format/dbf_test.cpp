/*
 * Tests how a table header is planned, written and read back. A list of field specs goes through
 * layout to a DbfHeader, encode_header turns that into bytes, and read_header parses them from an
 * in-memory file. The corruption tests start from an accepted header and damage one part at a
 * time, so a refusal can be pinned to that change. Byte positions are spelled out by hand: a
 * 32-byte prologue, then 32 bytes per descriptor, with the type at byte 11, the width at 16 and
 * the decimals at 17.
 */
#include "engine/format/dbf.h"
#include "engine/format/bytes.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zorp::engine;
using format::FieldSpec;

namespace {

const zorp::CivilDate kUpdated{2024, 3, 9};

// After the type come width, decimals, nullable, binary, autoincrement and the next autoincrement
// value. Tests index this list by position, so inserting or reordering an entry changes the
// expected bits, flags and lengths. A width of 0 lets layout use the type's own, such as 8 for D.
std::vector<FieldSpec> sample_fields() {
    return {
        {"id", 'I', 0, 0, false, false, true, 100, 1},
        {"code", 'C', 6, 0, true},
        {"amount", 'N', 14, 2, true},
        {"when", 'D'},
        {"notes", 'M', 0, 0, true},
        {"paid", 'L'},
        {"price", 'Y'},
    };
}

// The corruption test expects read_header's errors to quote this name. The caller owns the file
// and must keep it alive while it is read.
std::unique_ptr<io::File> file_with(const std::string& bytes) {
    auto f = io::memory_file("t.dbf");
    f->write_at(0, bytes.data(), bytes.size());
    return f;
}

}  // namespace

TEST(DbfHeader, LayoutFollowsTheFoxProFlavour) {
    format::DbfHeader h = format::layout(sample_fields(), "t", kUpdated);
    EXPECT_EQ(h.version, 0x31) << "an autoincrement field makes it 0x31";
    ASSERT_EQ(h.fields.size(), 7u);
    ASSERT_TRUE(h.null_flags.has_value());
    EXPECT_EQ(h.null_flags->width, 1);
    // Null bits go to nullable fields only, in field order.
    EXPECT_EQ(h.fields[0].null_bit, -1);
    EXPECT_EQ(h.fields[1].null_bit, 0);
    EXPECT_EQ(h.fields[2].null_bit, 1);
    EXPECT_EQ(h.fields[4].null_bit, 2);
    EXPECT_EQ(h.fields[0].flags, 0x0C) << "autoincrement is written with the binary bit";
    EXPECT_EQ(h.fields[6].flags, 0x04) << "currency carries the binary bit";
    EXPECT_EQ(h.fields[6].decimals, 4);
    EXPECT_EQ(h.fields[1].name, "CODE");
    // The null-flags column takes a descriptor too, so seven specs give eight: 32 + 8 * 32 + 1
    // terminator + 263 backlink bytes = 552.
    EXPECT_EQ(h.header_length, 296 + 32 * 8);
    EXPECT_EQ(h.record_length, 1 + 4 + 6 + 14 + 8 + 4 + 1 + 8 + 1);
    EXPECT_EQ(h.table_flags, format::kTableHasMemo);
}

TEST(DbfHeader, EncodedHeaderReadsBack) {
    format::DbfHeader h = format::layout(sample_fields(), "t", kUpdated);
    h.backlink = "northwind.dbc";
    h.record_count = 0;
    std::string bytes = format::encode_header(h);
    ASSERT_EQ(bytes.size(), h.header_length);
    // The terminator directly follows the last descriptor: 552 - 264 = 288 = 32 + 8 * 32.
    EXPECT_EQ(bytes[h.header_length - 264], 0x0D);
    auto f = file_with(bytes);
    format::DbfHeader back = format::read_header(*f);
    EXPECT_EQ(back.version, h.version);
    EXPECT_EQ(back.backlink, "northwind.dbc");
    ASSERT_EQ(back.fields.size(), h.fields.size());
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
        EXPECT_EQ(back.fields[i].name, h.fields[i].name);
        EXPECT_EQ(back.fields[i].type, h.fields[i].type);
        EXPECT_EQ(back.fields[i].offset, h.fields[i].offset);
        EXPECT_EQ(back.fields[i].width, h.fields[i].width);
        EXPECT_EQ(back.fields[i].null_bit, h.fields[i].null_bit);
    }
    EXPECT_EQ(back.fields[0].autoinc_next, 100);
    EXPECT_EQ(back.field_index("Notes"), 4);
}

TEST(DbfHeader, InvalidSpecsAreRefusedNamingTheField) {
    struct Case {
        FieldSpec spec;
        const char* why;
    };
    // Here why is a fragment of the expected message, so rewording an error in layout can fail
    // this test. N(5,4) is refused because four decimals and the point leave no place for a digit
    // before it.
    const Case cases[] = {
        {{"toolongname1", 'C', 5}, "1 to 10"},
        {{"1abc", 'C', 5}, "digit"},
        {{"c", 'C', 0}, "width"},
        {{"c", 'C', 255}, "width"},
        {{"n", 'N', 5, 4}, "decimals"},
        {{"d", 'D', 10}, "width 8"},
        {{"x", 'Z', 1}, "cannot be created"},
        {{"n", 'N', 5, 0, false, true}, "binary"},
        {{"c", 'C', 5, 0, false, false, true}, "autoincrement"},
    };
    for (const Case& c : cases) {
        try {
            format::layout({c.spec}, "tbl", kUpdated);
            ADD_FAILURE() << "accepted " << c.spec.name;
        } catch (const zorp::Error& e) {
            EXPECT_NE(e.message().find(c.why), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("tbl"), std::string::npos) << e.message();
        }
    }
    EXPECT_THROW(format::layout({{"a", 'C', 1}, {"A", 'C', 1}}, "t", kUpdated), zorp::Error);
}

// Corrupt headers: each is refused with an error naming the file and the fault.
TEST(DbfHeader, CorruptFilesAreNamedAndRefused) {
    format::DbfHeader h = format::layout({{"name", 'C', 10}, {"n", 'N', 5}}, "t", kUpdated);
    const std::string good = format::encode_header(h) + "\x1A";
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // The intact file has 361 bytes: a 360-byte header and the end mark. Three 16-byte records
    // would need 360 + 48 = 408. A header length of 70 ends inside the second descriptor, which
    // spans bytes 64 to 95, and 60000 runs past the file. A field 100 wide cannot fit a 16-byte
    // record.
    const Case cases[] = {
        {"beyond the end of the file", [](std::string& b) { format::put_le32(b.data() + 4, 3); }},
        {"past the header", [](std::string& b) { format::put_le16(b.data() + 8, 70); }},
        {"outside the record", [](std::string& b) { b[32 + 16] = 100; }},
        {"unknown type", [](std::string& b) { b[32 + 11] = 'Z'; }},
        {"not a table", [](std::string& b) { b[0] = 0x42; }},
        {"too short", [](std::string& b) { b.resize(20); }},
        {"header length", [](std::string& b) { format::put_le16(b.data() + 8, 60000); }},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        auto f = file_with(bytes);
        try {
            format::read_header(*f);
            ADD_FAILURE() << "accepted a file with " << c.what;
        } catch (const zorp::Error& e) {
            EXPECT_EQ(e.number(), zorp::err::kTableCorrupt);
            EXPECT_NE(e.message().find("t.dbf"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find(c.what), std::string::npos) << e.message();
        }
    }
}

// Every access reads a field by its type's width: a descriptor with another width (a Y, B or
// T field 4 bytes wide, an I field of 2) would move reads and writes outside the field.
TEST(DbfHeader, WidthsAndDecimalsMustSuitTheType) {
    // The wide C field at the end leaves record space behind the others: n starts at byte 42, so
    // even widened to 21 it ends inside the 80-byte record. The refusal must then come from the
    // width rule, not from the record's bounds.
    const std::vector<FieldSpec> fields = {{"y", 'Y'}, {"b", 'B', 0, 2}, {"t", 'T'},
                                           {"d", 'D'}, {"i", 'I'},       {"l", 'L'},
                                           {"m", 'M'}, {"n", 'N', 8, 2}, {"c", 'C', 30}};
    const format::DbfHeader h = format::layout(fields, "t", kUpdated);
    const std::string good = format::encode_header(h) + std::string(h.record_length, ' ') + "\x1A";
    ASSERT_NO_THROW(format::read_header(*file_with(good)));
    struct Case {
        int field;
        int width, decimals;
    };
    // The last three rows keep a legal width and break the decimals: N(8,8) has no room for the
    // point, and 19 is too many even for a B field.
    const Case cases[] = {
        {0, 4, 4}, {1, 4, 2},  {2, 4, 0}, {3, 4, 0},  {4, 2, 0},  {5, 2, 0},
        {6, 8, 0}, {7, 21, 2}, {7, 8, 8}, {7, 8, 19}, {1, 8, 19},
    };
    for (const Case& c : cases) {
        const std::string name = h.fields[static_cast<std::size_t>(c.field)].name;
        SCOPED_TRACE(name + " " + std::to_string(c.width) + "," + std::to_string(c.decimals));
        std::string bytes = good;
        char* d = bytes.data() + 32 + 32 * c.field;
        d[16] = static_cast<char>(c.width);
        d[17] = static_cast<char>(c.decimals);
        try {
            format::read_header(*file_with(bytes));
            ADD_FAILURE() << "accepted";
        } catch (const zorp::Error& e) {
            EXPECT_EQ(e.number(), zorp::err::kTableCorrupt);
            EXPECT_NE(e.message().find("field " + name), std::string::npos) << e.message();
        }
    }
}

TEST(DbfHeader, OldFlavoursComputeOffsets) {
    // dBASE III: no offsets in the descriptors, a 32+32n+1 header, two-digit update year.
    std::string b(32 + 64 + 1, '\0');
    b[0] = 0x03;
    b[1] = 98;
    format::put_le16(b.data() + 8, static_cast<std::uint16_t>(b.size()));
    format::put_le16(b.data() + 10, 1 + 4 + 3);
    std::memcpy(b.data() + 32, "NAME", 4);
    b[32 + 11] = 'C';
    b[32 + 16] = 4;
    std::memcpy(b.data() + 64, "QTY", 3);
    b[64 + 11] = 'N';
    b[64 + 16] = 3;
    b[96] = 0x0D;
    // One 8-byte record follows, but the count at byte 4 stays zero: record_count must come from
    // the header, not from the file size.
    b += " abcd 12";
    auto f = file_with(b);
    format::DbfHeader h = format::read_header(*f);
    EXPECT_EQ(h.update_year, 1998);
    ASSERT_EQ(h.fields.size(), 2u);
    EXPECT_EQ(h.fields[0].offset, 1u);
    // NAME starts after the deletion mark and is 4 wide, so QTY starts at 1 + 4 = 5.
    EXPECT_EQ(h.fields[1].offset, 5u);
    EXPECT_EQ(h.record_count, 0u);
}

TEST(DbfHeader, TableLockCoversRecordAndHeaderBytes) {
    format::DbfHeader h = format::layout({{"c", 'C', 10}}, "t", kUpdated);
    auto [offset, length] = format::table_lock_range(h);
    // The last locked byte is the header's own, and the range reaches down at least to the lock
    // byte of record 1000000, so a table lock collides with record locks too.
    EXPECT_EQ(offset + length - 1, format::kHeaderLockOffset);
    EXPECT_LE(offset, format::record_lock_offset(1000000));
}
