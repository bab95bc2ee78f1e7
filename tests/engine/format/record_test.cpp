/*
 * Checks the conversion between typed values and the raw bytes of one record. blank_record builds
 * a buffer from a header, encode writes a value into a field's slot and keeps its null bit, and
 * decode, number, raw and memo_block read the slot in different forms. Offsets, widths and null
 * bits come from the header, so a buffer must be used with the header it was made from. A refused
 * write has to leave the buffer as it was.
 */
#include "engine/format/record.h"
#include "engine/value/convert.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zorp::engine;
using format::FieldSpec;

namespace {

const zorp::CivilDate kUpdated{2024, 3, 9};

// Tests pick fields by position, so the order matters. The nullable ones, c, n, d and i, get bits
// 0 to 3. Once layout has filled in the zero widths, offsets run from c at 1 and n at 9 to m at
// 64, with the null-flags byte at 68.
format::DbfHeader all_types() {
    return format::layout(
        {
            {"c", 'C', 8, 0, true},
            {"n", 'N', 10, 2, true},
            {"f", 'F', 8, 3},
            {"d", 'D', 0, 0, true},
            {"t", 'T'},
            {"l", 'L'},
            {"i", 'I', 0, 0, true},
            {"b", 'B', 0, 2},
            {"y", 'Y'},
            {"m", 'M'},
        },
        "t", kUpdated);
}

}  // namespace

// Each value stored and decoded again, with the bytes the format prescribes.
TEST(Record, ValuesRoundTripWithTheirStoredBytes) {
    format::DbfHeader h = all_types();
    // One buffer serves the whole loop, so a write that spills into a neighbour can show up: the
    // datetime bytes are compared only after later fields have been written.
    std::string rec = format::blank_record(h);
    struct Case {
        int field;
        Value value;
        std::string bytes;  // expected raw bytes ("" = not checked)
    };
    // -1234.567 is rounded to two decimals and right-aligned in ten places. Currency counts
    // ten-thousandths: 14.0 is 140000, or 0x222E0, stored low byte first as E0 22 02. Its explicit
    // length keeps the zero bytes, which would otherwise end the string.
    const Case cases[] = {
        {0, Value::character("abc"), "abc     "},
        {1, Value::numeric(-1234.567), "  -1234.57"},
        {2, Value::numeric(3.25), "   3.250"},
        {3, Value::date(make_date(2024, 2, 29)), "20240229"},
        {4, Value::datetime(make_datetime(1981, 1, 1, 13, 5, 7)), ""},
        {5, Value::logical(true), "T"},
        {6, Value::integer(-7), std::string("\xF9\xFF\xFF\xFF", 4)},
        {7, Value::dbl(0.25), ""},
        {8, Value::currency(14.0), std::string("\xE0\x22\x02\0\0\0\0\0", 8)},
    };
    for (const Case& c : cases) {
        const format::Field& f = h.fields[c.field];
        format::encode(h, f, rec.data(), c.value, "t");
        if (!c.bytes.empty()) {
            EXPECT_EQ(format::raw(f, rec.data()), c.bytes) << f.name;
        }
        Value back = format::decode(h, f, rec.data());
        EXPECT_FALSE(back.is_null()) << f.name;
        switch (f.type) {
            case 'C':
                EXPECT_EQ(back.text(), "abc     ");
                EXPECT_EQ(back.width(), 8);
                break;
            case 'N':
                EXPECT_DOUBLE_EQ(back.as_number(), -1234.57);
                EXPECT_EQ(back.decimals(), 2);
                break;
            case 'F':
                EXPECT_DOUBLE_EQ(back.as_number(), 3.25);
                break;
            case 'D':
                EXPECT_EQ(back.as_date(), make_date(2024, 2, 29));
                break;
            case 'T':
                EXPECT_EQ(back.as_datetime(), make_datetime(1981, 1, 1, 13, 5, 7));
                break;
            case 'L':
                EXPECT_TRUE(back.as_logical());
                break;
            case 'I':
                EXPECT_EQ(back.as_integer(), -7);
                break;
            case 'B':
                EXPECT_DOUBLE_EQ(back.as_number(), 0.25);
                break;
            case 'Y':
                EXPECT_EQ(back.currency_units(), 140000);
                break;
        }
        // number reads a double straight from the stored bytes and is expected to give 0 for C, D,
        // T and L fields.
        EXPECT_DOUBLE_EQ(format::number(f, rec.data()), f.type == 'N'   ? -1234.57
                                                        : f.type == 'F' ? 3.25
                                                        : f.type == 'I' ? -7
                                                        : f.type == 'B' ? 0.25
                                                        : f.type == 'Y' ? 14.0
                                                                        : 0.0);
    }
    // JDN and milliseconds, little-endian.
    EXPECT_EQ(format::raw(h.fields[4], rec.data()),
              std::string("\x3E\x4D\x25\x00\xB8\xCB\xCE\x02", 8));
}

// Empty is not null: a fresh record has its null bits clear, and its blank fields decode to an
// empty date, the number 0 or memo block 0, meaning no memo.
TEST(Record, BlankRecordReadsAsEmptyValues) {
    format::DbfHeader h = all_types();
    std::string rec = format::blank_record(h);
    EXPECT_EQ(rec[0], ' ');
    for (const format::Field& f : h.fields)
        EXPECT_FALSE(format::is_null(h, f, rec.data())) << f.name;
    EXPECT_TRUE(format::decode(h, h.fields[3], rec.data()).as_date().empty());
    EXPECT_TRUE(format::decode(h, h.fields[4], rec.data()).as_datetime().empty());
    EXPECT_EQ(format::decode(h, h.fields[1], rec.data()).as_number(), 0);
    EXPECT_EQ(format::memo_block(h.fields[9], rec.data()), 0u);
}

TEST(Record, NullsUseTheNullFlagsBitsAndRefuseNonNullableFields) {
    format::DbfHeader h = all_types();
    std::string rec = format::blank_record(h);
    const format::Field& d = h.fields[3];  // third nullable field: bit 2
    format::encode(h, d, rec.data(), Value::date(make_date(2000, 1, 1)), "t");
    format::encode(h, d, rec.data(), Value::null(Type::Date), "t");
    EXPECT_TRUE(format::is_null(h, d, rec.data()));
    EXPECT_EQ(rec[h.null_flags->offset], 0x04);
    EXPECT_EQ(format::raw(d, rec.data()), "        ") << "blanks under a null";
    Value v = format::decode(h, d, rec.data());
    EXPECT_TRUE(v.is_null());
    EXPECT_EQ(v.type(), Type::Date);
    // Storing a value must also clear the bit, or the new date would still read as null.
    format::encode(h, d, rec.data(), Value::date(make_date(2000, 1, 2)), "t");
    EXPECT_FALSE(format::is_null(h, d, rec.data()));
    try {
        format::encode(h, h.fields[5], rec.data(), Value::null(Type::Logical), "tbl");
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kFieldNullNotAllowed);
        EXPECT_NE(e.message().find("L"), std::string::npos);
    }
}

TEST(Record, ValuesThatDoNotFitAreRefusedUnchanged) {
    format::DbfHeader h = all_types();
    std::string rec = format::blank_record(h);
    // The 5 gives refused writes something to spoil. Comparing the whole record also catches a
    // changed null bit.
    format::encode(h, h.fields[1], rec.data(), Value::numeric(5), "t");
    const std::string before = rec;
    struct Case {
        int field;
        Value value;
    };
    const Case cases[] = {
        {1, Value::numeric(123456789012.0)},  // integer part wider than N(10,2)
        {1, Value::character("12")},
        {5, Value::numeric(1)},
        {3, Value::character("20240101")},
        {6, Value::numeric(3e10)},
        {9, Value::memo("x")},  // memo bytes go through the memo file
    };
    for (const Case& c : cases) {
        EXPECT_THROW(format::encode(h, h.fields[c.field], rec.data(), c.value, "t"), zorp::Error)
            << h.fields[c.field].name;
        EXPECT_EQ(rec, before);
    }
    // Fewer decimals rather than an error when only the decimals do not fit.
    format::encode(h, h.fields[1], rec.data(), Value::numeric(1234567.891), "t");
    EXPECT_EQ(format::raw(h.fields[1], rec.data()), "1234567.89");
    format::encode(h, h.fields[1], rec.data(), Value::numeric(123456789.1), "t");
    // Nine digits and a point would fill the ten places with no decimal left, so the value is
    // stored as 123456789.
    EXPECT_DOUBLE_EQ(format::number(h.fields[1], rec.data()), 123456789);
}

TEST(Record, NumericParsingMatchesTheGeneralParser) {
    format::DbfHeader h = format::layout({{"n", 'N', 20, 6}}, "t", kUpdated);
    std::string rec = format::blank_record(h);
    // Asterisks and blanks must give 0, as strtod does when it finds no number, and 1.5e3 must
    // give 1500.
    for (const char* text :
         {"        -0.000001", "  123456789.123456", "1.5e3", "*****", "   ", "  -12"}) {
        std::string field = text;
        field.resize(20, ' ');
        std::memcpy(rec.data() + 1, field.data(), 20);
        double expected = std::strtod(text, nullptr);
        EXPECT_DOUBLE_EQ(format::number(h.fields[0], rec.data()), expected) << text;
    }
}

// Ten-digit memo pointers of the older flavours: blanks around digits, nothing else. A sign,
// a point, an exponent or a number past 32 bits is damage named with the field.
TEST(Record, TextMemoPointersAreBlockNumbersOrDamage) {
    format::Field f;
    f.name = "NOTES";
    f.type = 'M';
    f.offset = 1;
    f.width = 10;
    // The text is laid over eleven blanks, the deletion mark and ten places, so a shorter one is
    // padded on the right. More than ten characters would run past the buffer.
    auto pointer = [&](const char* text) {
        std::string rec(11, ' ');
        std::memcpy(rec.data() + 1, text, std::strlen(text));
        return format::memo_block(f, rec.data());
    };
    EXPECT_EQ(pointer("        12"), 12u);
    EXPECT_EQ(pointer("0000000008"), 8u);
    EXPECT_EQ(pointer("4294967295"), 4294967295u);
    EXPECT_EQ(pointer(""), 0u);
    // A parser that stopped at the first odd character would take 12.5 as 12 and 1e5 as 1, and so
    // lead to the wrong block.
    for (const char* bad : {"-7", "9999999999", "inf", "1e5", "12.5", "1 2", "+3"}) {
        try {
            pointer(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const zorp::Error& e) {
            EXPECT_EQ(e.number(), zorp::err::kTableCorrupt);
            EXPECT_NE(e.message().find("NOTES"), std::string::npos) << e.message();
        }
    }
}
