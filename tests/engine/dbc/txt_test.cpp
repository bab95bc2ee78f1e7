/*
 * Converts one fixed-width text line into field values and back, using a layout that mixes nine
 * field types. The sample line fits that layout exactly, and the failing cases are small changes
 * to it, so a new field in the layout means a matching change to the sample and to the offsets
 * used below.
 */
#include "engine/dbc/txt_import.h"

#include "engine/value/convert.h"
#include "platform/error.h"

#include <gtest/gtest.h>

namespace zorp::engine::dbc {
namespace {

// The field list comes from a real cursor table and is returned by value, so it outlives the local
// table.
std::vector<table::Field> layout_fields() {
    table::Table t = table::Table::create_cursor("file01", {{"FLAG", 'C', 3},
                                                            {"ANO_EJE", 'C', 4},
                                                            {"MONTO", 'N', 10, 2},
                                                            {"FECHA", 'D', 0},
                                                            {"ACTIVO", 'L', 0},
                                                            {"NOTA", 'M', 0},
                                                            {"CUENTA", 'I', 0},
                                                            {"MOMENTO", 'T', 0},
                                                            {"IMPORTE", 'Y', 0}});
    return t.fields();
}

// A line that fits layout_fields(): field by field, the memo taking no room.
const std::string kSampleLine =
    "INS"
    "2006"
    "   -123.45"
    "20060801"
    "T"
    "         42"
    "20060801133005" +
    std::string(13, ' ') + "12.5000";

// The layout: full widths in field order, memos take no room, and what format writes parse
// reads back.
TEST(FixedWidthText, LineLayoutRoundTrips) {
    std::vector<table::Field> f = layout_fields();
    // The text width differs from the stored size: an integer takes 11 characters and a currency
    // 20. The sum is 71.
    EXPECT_EQ(txt_line_width(f), 3 + 4 + 10 + 8 + 1 + 0 + 11 + 14 + 20);
    const std::string& line = kSampleLine;
    std::vector<Value> v = parse_txt_line(f, line, "tabla_07_01.txt", 1);
    // The memo takes no characters but still has its entry at index 5, which is why CUENTA is
    // v[6].
    EXPECT_EQ(v[0].text(), "INS");
    EXPECT_DOUBLE_EQ(v[2].as_number(), -123.45);
    EXPECT_EQ(dtos(v[3].as_date()), "20060801");
    EXPECT_TRUE(v[4].as_logical());
    EXPECT_EQ(v[6].as_integer(), 42);
    EXPECT_EQ(ttoc_compact(v[7].as_datetime()), "20060801133005");
    // Currency counts ten-thousandths, so 12.5000 becomes 125000 units.
    EXPECT_EQ(v[8].currency_units(), 125000);
    EXPECT_EQ(format_txt_line(f, v), line);

    // Blanks are valid input in each field type checked here: an empty date, false and 0, with no
    // Error.
    std::string blank(static_cast<std::size_t>(txt_line_width(f)), ' ');
    std::vector<Value> e = parse_txt_line(f, blank, "x.txt", 1);
    EXPECT_TRUE(e[3].as_date().empty());
    EXPECT_FALSE(e[4].as_logical());
    EXPECT_DOUBLE_EQ(e[2].as_number(), 0);
}

TEST(FixedWidthText, LinesThatDoNotFitNameFileLineAndField) {
    std::vector<table::Field> f = layout_fields();
    const std::string& good = kSampleLine;
    // Offsets follow the widths: MONTO starts at 3 + 4 = 7, FECHA at 17, ACTIVO at 25 and CUENTA
    // at 26. Replacements keep the length, so the line passes the width check and fails on the
    // field itself.
    struct Case {
        std::string line;
        const char* mentions;
    } cases[] = {
        {good + " ", "characters"},
        {good.substr(0, good.size() - 1), "characters"},
        {std::string(good).replace(7, 10, "   12x.45 "), "monto"},
        {std::string(good).replace(17, 8, "20061301"), "fecha"},
        {std::string(good).replace(25, 1, "X"), "activo"},
        {std::string(good).replace(26, 11, "       4.5 "), "cuenta"},
    };
    for (const Case& c : cases) {
        try {
            parse_txt_line(f, c.line, "tabla_18_01.txt", 7);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const Error& e) {
            EXPECT_NE(e.message().find("tabla_18_01.txt, line 7"), std::string::npos)
                << e.message();
            // The search is case-sensitive, so the message must give the field name in lower case
            // although the layout spells it in capitals.
            EXPECT_NE(e.message().find(c.mentions), std::string::npos) << e.message();
        }
    }
}

}  // namespace
}  // namespace zorp::engine::dbc
