/*
 * Feeds raw property-list bytes to the decoder, reads them back through typed accessors and
 * expects the encoder to return the same bytes, then does a similar round trip for column type
 * texts such as N(14,2). Malformed lists and type texts must end in an Error. The tests share no
 * mutable state, so they can run in any order.
 */
#include "engine/dbc/property.h"

#include "engine/dbc/column.h"
#include "platform/error.h"

#include <gtest/gtest.h>

namespace zorp::engine::dbc {
namespace {

using namespace std::string_literals;

// The bytes of a Table row's list as the container stores them.
const std::string kTableRow =
    "\x08\0\0\0\x01\0\x02\x01"s
    "\x16\0\0\0\x01\0\x01"
    "categories.dbf\0"s
    "\x12\0\0\0\x01\0\x14"
    "categoryid\0"s;

// A record holds a four-byte length, low byte first, two bytes for the size of the id, the id and
// the value, and the length counts itself: 0x16 is 22, from 4 + 2 + 1 + 14 letters + 1 closing
// zero. The literals need their s suffix, since a plain char pointer would end at the first zero
// byte.
TEST(PropertyList, DecodesAndReencodesByteForByte) {
    PropertyList p = PropertyList::decode(kTableRow, "Categories");
    EXPECT_EQ(p.byte(prop::kClass), 1);
    EXPECT_EQ(p.string(prop::kPath), "categories.dbf");
    EXPECT_EQ(p.string(prop::kPrimaryKey), "categoryid");
    EXPECT_FALSE(p.string(prop::kInsertTrigger).has_value());
    EXPECT_EQ(p.encode(), kTableRow);
}

TEST(PropertyList, WritesEveryKind) {
    PropertyList p;
    p.set_integer(prop::kVersion, 11);
    // An empty text still gets a record, holding just its closing zero, so it reads back as "" and
    // not as a missing property.
    p.set_string(prop::kComment, "");
    p.set_bool(prop::kDbcEvents, true);
    // Values are stored high byte first, unlike the length: 11 is 00 00 00 0b and -1 is four ff
    // bytes.
    p.set_integer(39, -1);
    EXPECT_EQ(p.encode(),
              "\x0b\0\0\0\x01\0\x18\0\0\0\x0b"s
              "\x08\0\0\0\x01\0\x07\0"s
              "\x08\0\0\0\x01\0\x56\x01"s
              "\x0b\0\0\0\x01\0\x27\xff\xff\xff\xff"s);
    PropertyList back = PropertyList::decode(p.encode());
    EXPECT_EQ(back.integer(prop::kVersion), 11);
    EXPECT_EQ(back.integer(39), -1);
    EXPECT_EQ(back.string(prop::kComment), "");
    // Replacing keeps the position; removing drops the record.
    back.set_integer(prop::kVersion, 10);
    back.remove(prop::kComment);
    EXPECT_EQ(back.items().front().id, prop::kVersion);
    EXPECT_EQ(back.items().size(), 3u);
    EXPECT_EQ(property_kind(prop::kPrimaryKey), PropertyKind::String);
    EXPECT_EQ(property_kind(prop::kIsUnique), PropertyKind::Bool);
    EXPECT_EQ(property_kind(prop::kVersion), PropertyKind::Int);
}

TEST(PropertyList, TwoByteIdsAndDamage) {
    // An id of two bytes is stored low byte first: 2c 01 is 0x012c, or 300. Encoding must keep the
    // two-byte form.
    PropertyList wide = PropertyList::decode("\x09\0\0\0\x02\0\x2c\x01\x07"s);
    EXPECT_EQ(wide.byte(300), 7);
    EXPECT_EQ(wide.encode(), "\x09\0\0\0\x02\0\x2c\x01\x07"s);
    const std::string damaged[] = {
        "\x08\0\0\0\x01"s,            // header cut short
        "\x40\0\0\0\x01\0\x02\x01"s,  // length beyond the memo
        "\x03\0\0\0\x01\0\x02\x01"s,  // length shorter than its header
        "\x08\0\0\0\x05\0\x02\x01"s,  // id field length 5
    };
    for (const std::string& d : damaged) {
        try {
            PropertyList::decode(d, "7 (Orders)");
            ADD_FAILURE() << "accepted damaged list";
        } catch (const Error& e) {
            EXPECT_NE(e.message().find("7 (Orders)"), std::string::npos);
        }
    }
}

// For B the number in brackets is the decimals, the width staying 8.
TEST(ColumnType, ParsesTypeTexts) {
    struct Case {
        const char* text;
        char type;
        int width, decimals;
        const char* canonical;
    } cases[] = {
        {"C(10)", 'C', 10, 0, "C(10)"},
        {"N(14,2)", 'N', 14, 2, "N(14,2)"},
        {"n (5)", 'N', 5, 0, "N(5,0)"},
        {"D", 'D', 8, 0, "D"},
        {"T", 'T', 8, 0, "T"},
        {"L(1)", 'L', 1, 0, "L"},
        {"M(4)", 'M', 4, 0, "M"},
        {"Integer", 'I', 4, 0, "I"},
        {"B(2)", 'B', 8, 2, "B(2)"},
        {"Y", 'Y', 8, 4, "Y"},
        {"F(20,4)", 'F', 20, 4, "F(20,4)"},
    };
    for (const Case& c : cases) {
        ColumnSpec col;
        col.name = "x";
        parse_type_text(col, c.text);
        EXPECT_EQ(col.type, c.type) << c.text;
        EXPECT_EQ(col.width, c.width) << c.text;
        EXPECT_EQ(col.decimals, c.decimals) << c.text;
        EXPECT_EQ(type_text(col), c.canonical);
    }
    // Width limits show here: C refuses 0 and 255, N refuses 21, and N(4,4) leaves no room for the
    // digits.
    for (const char* bad : {"C", "C(0)", "C(255)", "N(21)", "N(4,4)", "Z(3)", "C(3", "C(3) x"}) {
        ColumnSpec col;
        col.name = "monto";
        EXPECT_THROW(parse_type_text(col, bad), Error) << bad;
    }
}

}  // namespace
}  // namespace zorp::engine::dbc
