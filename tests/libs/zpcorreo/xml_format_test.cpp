/*
 * Checks the conversions between typed values and XML text, and the rules for element and file
 * names, by calling the functions directly with no runtime or folder. Values go out through
 * value_text and the escaping functions and come back through read_value, which takes the table
 * and column names because some columns are treated specially. The last test covers how a file
 * name yields its key, its row tag and its layout.
 */
#include "libs/zpcorreo/xml_format.h"

#include "platform/calendar.h"

#include <gtest/gtest.h>

namespace zorp::zpcorreo {
namespace {

using engine::Type;
using engine::Value;

TEST(XmlFormat, EquivalenceEscapesMarkupAndRemovesLineBreaks) {
    EXPECT_EQ(equivalence("a&b<c>d\"e'f\r\ng"), "a&amp;b&lt;c&gt;d&quot;e'fg");
    EXPECT_EQ(equivalence("&amp;"), "&amp;amp;");  // ampersand first: no double escaping
    // The control character is dropped, but the tab becomes a character reference.
    EXPECT_EQ(equivalence(std::string("x\x01y\tz", 5)), "xy&#9;z");
    std::string out;
    // Unlike equivalence, this keeps line breaks, as references. An XML parser turns a raw tab or
    // line break in an attribute into a space, so only the reference survives reading.
    append_markup_escaped(out, "a&<>\"\r\n\tb");
    EXPECT_EQ(out, "a&amp;&lt;&gt;&quot;&#13;&#10;&#9;b");
}

TEST(XmlFormat, ValueTextsByType) {
    const ColumnShape n2{Type::Numeric, 12, 2}, n0{Type::Numeric, 5, 0};
    EXPECT_EQ(value_text(Value::numeric(0, 12, 2), n2), "0");
    EXPECT_EQ(value_text(Value::numeric(12.5, 12, 2), n2), "12.50");
    EXPECT_EQ(value_text(Value::numeric(-3, 5, 0), n0), "-3");
    // Rounds to 0.00 at two decimals, and is then written as a plain 0 like an exact zero.
    EXPECT_EQ(value_text(Value::numeric(0.001, 12, 2), n2), "0");
    EXPECT_EQ(value_text(Value::integer(-7), {Type::Integer, 4, 0}), "-7");
    EXPECT_EQ(value_text(Value::character("  abc  "), {Type::Character, 7, 0}), "abc");
    // Memo text keeps its outer blanks and line breaks, whereas character text is trimmed at both
    // ends.
    EXPECT_EQ(value_text(Value::memo(" x \r\n"), {Type::Memo, 4, 0}), " x \r\n");
    EXPECT_EQ(value_text(Value::date(engine::Date{}), {Type::Date, 8, 0}), "");
    EXPECT_EQ(value_text(Value::date(engine::Date{jdn_from_civil(2026, 3, 9)}), {Type::Date, 8, 0}),
              "09/03/2026");
    // The time part is milliseconds since midnight: 23 * 3600 + 5 = 82805 seconds, which is
    // 23:00:05.
    EXPECT_EQ(value_text(Value::datetime({jdn_from_civil(2026, 12, 31), (23 * 3600 + 5) * 1000}),
                         {Type::DateTime, 8, 0}),
              "31/12/2026 23:00:05");
    EXPECT_EQ(value_text(Value::logical(false), {Type::Logical, 1, 0}), "false");
    EXPECT_EQ(value_text(Value::logical(true), {Type::Logical, 1, 0}), "true");
    EXPECT_EQ(value_text(Value::null(Type::Character), {Type::Character, 3, 0}), "");
}

TEST(XmlFormat, CodeColumnsArePaddedOnReading) {
    struct Case {
        const char* table;
        const char* column;
        int width;
        const char* text;
        const char* expected;
    };
    // Padding depends on table and column together: orden is filled to 005 in Menus but stays 5 in
    // Users_Opcion. An empty sec_ejec becomes 000000, while an empty motivo_inactivacion stays
    // empty although 3 becomes 03.
    const Case cases[] = {
        {"Ejecutora", "sec_ejec", 6, "5000", "005000"},
        {"Ejecutora", "SEC_EJEC", 6, "", "000000"},
        {"Users_Opcion", "orden", 3, "5", "5"},
        {"Menus", "orden", 3, "5", "005"},
        {"Padron_Persona", "motivo_inactivacion", 2, "", ""},
        {"Padron_Persona", "motivo_inactivacion", 2, "3", "03"},
        {"maestro_anexo_det", "secuencia", 4, "7", "7"},
        {"Maestro", "nombre", 10, "  x", "  x"},
        {"Meta", "sec_func", 4, "123456", "1234"},  // longer than the width: cut as PADL does
    };
    for (const Case& c : cases) {
        const Value v = read_value(c.table, c.column, {Type::Character, c.width, 0}, c.text);
        EXPECT_EQ(v.text(), c.expected) << c.table << "." << c.column << " <- '" << c.text << "'";
    }
}

TEST(XmlFormat, ReadsNumbersDatesAndLogicals) {
    const ColumnShape n{Type::Numeric, 10, 2};
    EXPECT_EQ(read_value("T", "m", n, "").as_number(), 0);
    EXPECT_EQ(read_value("T", "m", n, "12.50").as_number(), 12.5);
    // Leading blanks are skipped and reading stops at the first character that can't belong to the
    // number.
    EXPECT_EQ(read_value("T", "m", n, " -3abc").as_number(), -3);
    EXPECT_EQ(read_value("T", "m", n, "abc").as_number(), 0);
    EXPECT_EQ(read_value("T", "m", n, "1e3").as_number(), 1000);
    // Ten places less the point and two decimals leave seven for the whole part; this number needs
    // nine, and the result is zero rather than a cut number.
    EXPECT_EQ(read_value("T", "m", n, "123456789").as_number(), 0);  // does not fit N(10,2)
    // The fraction is cut, not rounded.
    EXPECT_EQ(read_value("T", "m", {Type::Integer, 4, 0}, "42.9").as_integer(), 42);

    const ColumnShape d{Type::Date, 8, 0}, t{Type::DateTime, 8, 0};
    const auto jdn = jdn_from_civil(2026, 1, 15);
    EXPECT_EQ(read_value("T", "f", d, "15/01/2026").as_date().jdn, jdn);
    EXPECT_EQ(read_value("T", "f", d, "15/01/2026 10:20:30").as_date().jdn, jdn);
    EXPECT_EQ(read_value("T", "f", d, "2026-01-15").as_date().jdn, jdn);
    EXPECT_EQ(read_value("T", "f", d, "2026-01-15T00:00:00-05:00").as_date().jdn, jdn);
    EXPECT_TRUE(read_value("T", "f", d, "").as_date().empty());
    // An impossible day gives an empty date; it doesn't roll over into March.
    EXPECT_TRUE(read_value("T", "f", d, "31/02/2026").as_date().empty());
    EXPECT_TRUE(read_value("T", "f", d, "mañana").as_date().empty());
    const auto dt = read_value("T", "f", t, "15/01/2026 10:20:30").as_datetime();
    EXPECT_EQ(dt.jdn, jdn);
    EXPECT_EQ(dt.ms, (10 * 3600 + 20 * 60 + 30) * 1000);
    // The fraction .5 adds 500 ms to 37,230,000, and the Z causes no shift of the hour.
    EXPECT_EQ(read_value("T", "f", t, "2026-01-15T10:20:30.5Z").as_datetime().ms,
              (10 * 3600 + 20 * 60 + 30) * 1000 + 500);

    const ColumnShape l{Type::Logical, 1, 0};
    EXPECT_TRUE(read_value("T", "x", l, "TRUE").as_logical());
    // Only the start of the text is compared, in any case, so trueish counts as true and yes does
    // not.
    EXPECT_TRUE(read_value("T", "x", l, "trueish").as_logical());
    EXPECT_FALSE(read_value("T", "x", l, "False").as_logical());
    EXPECT_FALSE(read_value("T", "x", l, "").as_logical());
    EXPECT_FALSE(read_value("T", "x", l, "yes").as_logical());
}

TEST(XmlFormat, RowElementNamesAndFileNames) {
    EXPECT_EQ(row_element_name("c_Persona", false), "c_proveedor_ps");
    // With no exact match, the name is just put in lower case.
    EXPECT_EQ(row_element_name("c_PERSONA", false), "c_persona");  // compared exactly
    EXPECT_EQ(row_element_name("c_Persona_Cci_Ejec", false), "c_cci_persona");
    EXPECT_EQ(row_element_name("c_Planilla_Referencia", true), "c_maestro_personal_referenci");
    EXPECT_EQ(row_element_name("c_Sys_Cont", false), "c_control_version");
    // The flag matters here: the same cursor has a different element name when it is true.
    EXPECT_EQ(row_element_name("c_Sys_Cont", true), "c_sys_cont");
    EXPECT_EQ(row_element_name("c_Control_Transmision", false), "c_control_transmision");

    const std::string name = "FTDMA0050000112345678901234567890012345M.XML";
    ASSERT_EQ(name.size(), 44u);
    EXPECT_EQ(file_key("/x.y/XML/Receive/" + name), name);
    EXPECT_EQ(file_key("short.xml"), "");
    // The extension is dropped and the leading FT becomes TM; the other 38 characters stay.
    EXPECT_EQ(row_tag(name), "TMDMA0050000112345678901234567890012345M");
    EXPECT_EQ(layout_of_name(name.substr(0, 40)), Layout::Attribute);
    std::string element_name(40, 'X');
    // Positions 33 to 35, counted from zero, decide the layout: 000 means Element, while the name
    // above has 012 there and gives Attribute.
    element_name.replace(33, 3, "000");
    EXPECT_EQ(layout_of_name(element_name), Layout::Element);
}

}  // namespace
}  // namespace zorp::zpcorreo
