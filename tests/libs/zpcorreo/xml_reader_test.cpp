// The reader and the registration: names from the folder, undoing a malformed file, the
// status text, values that must survive the attribute layout, and the tag of c_Pp_Meta.
#include "xml_fixture.h"

#include "engine/dbc/tags.h"
#include "engine/table/index_order.h"

namespace zorp::zpcorreo {
namespace {

using namespace xmltest;
using engine::Value;

// A file's family and unit type are recognised whatever the case of its name: a file of
// another unit type is refused in upper and in lower case alike.
TEST_F(XmlEngine, FileNamesFromTheFolderAreComparedWithoutCase) {
    registry();
    rt_->lists.oCollectionTable = {"Control_Transmision"};
    rt_->globals.gctipo_unidad = "R";  // the file says M
    for (const std::string& name : {std::string(kFileName), text::lower(kFileName)}) {
        SCOPED_TRACE(name);
        rt_->close("c_Control_Transmision");
        ui_.clear_events();
        xml_->msxml_loadxml("02", write_file(name, reference_file("")), "", false);
        EXPECT_EQ(rt_->area("Control_Transmision")->table().record_count(), 0u);
        ASSERT_EQ(ui_.events("message").size(), 1u);
        EXPECT_EQ(ui_.events("message")[0].title, "Mensaje - Consulte con Soporte");
    }
    // Accepted at the right unit type, a lower-case name is registered as the family it is.
    rt_->globals.gctipo_unidad = "M";
    rt_->close("c_Control_Transmision");
    const std::string lower = text::lower(kFileName);
    xml_->msxml_loadxml("02", write_file(lower, reference_file("")), "", false);
    ASSERT_EQ(rt_->area("Control_Transmision")->table().record_count(), 1u);
    EXPECT_EQ(text("Control_Transmision", 1, "modulo"), "TM");
    EXPECT_EQ(row_tag(lower).substr(0, 5), "TMDMA");
}

// A file found malformed after its rows were taken gives the cursor back as it was: its rows,
// its index tags and its order.
TEST_F(XmlEngine, MalformedFileRestoresAnOpenCursorExactly) {
    table("Pp_Meta", {field('C', 4), field('C', 6), field('C', 4), field('C', 20)},
          {"ano_eje", "sec_ejec", "sec_meta", "nombre"});
    rt_->lists.oCollectionTable = {"Pp_Meta"};
    auto rows = [](int from, int to) {
        std::string r;
        for (int i = from; i < to; ++i)
            r += "   <c_pp_meta ano_eje=\"2026\" sec_ejec=\"1\" sec_meta=\"" + std::to_string(i) +
                 "\" nombre=\"m\" />\n";
        return r;
    };
    const std::string head = std::string(kDeclaration) + "\n<NewDataSet>\n";
    xml_->msxml_loadxml("02", write_file("a.xml", head + rows(0, 3) + "</NewDataSet>\n"), "",
                        false);
    runtime::Area* c = rt_->area("c_Pp_Meta");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->table().record_count(), 3u);
    ASSERT_NE(engine::dbc::tags::find(engine::dbc::tags::list(c->table()), "sec_meta"), nullptr);
    c->set_order("sec_meta");
    // Enough rows to be handed over before the parser meets the broken end.
    xml_->msxml_loadxml("02", write_file("b.xml", head + rows(3, 20000) + "</NewDataS"), "", false);
    c = rt_->area("c_Pp_Meta");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->table().record_count(), 3u);
    EXPECT_EQ(text::lower(c->order()), "sec_meta");
    ASSERT_NE(engine::dbc::tags::find(engine::dbc::tags::list(c->table()), "sec_meta"), nullptr);
    // The tag holds the three rows that stayed, in key order.
    engine::table::Order order(c->table(), "sec_meta");
    std::vector<std::uint32_t> seen;
    for (bool ok = order.first(); ok && order.valid(); ok = order.next())
        seen.push_back(order.recno());
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
}

// "Leyendo Archivo" is shown for a data file that parses, rows or not, and never for one
// that is then refused.
TEST_F(XmlEngine, StatusTextOnlyForFilesThatParse) {
    table("Menus", {field('C', 3)}, {"orden"});
    rt_->lists.oCollectionTable = {"Menus"};
    std::string many = std::string(kDeclaration) + "\n<NewDataSet>\n";
    for (int i = 0; i < 20000; ++i) many += "   <c_menus orden=\"1\" />\n";
    struct Case {
        const char* name;
        std::string content;
        std::size_t statuses;
    } cases[] = {
        {"no_rows.xml",
         std::string(kDeclaration) + "\n<NewDataSet>\n   <c_otra a=\"1\" />\n"
                                     "</NewDataSet>\n",
         1},
        {"broken.xml", many, 0},  // rows handed over, then no end tag
        {"foreign.xml", std::string(kDeclaration) + "\n<Otro/>\n", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ui_.clear_events();
        const std::string p = write_file(k.name, k.content);
        xml_->msxml_loadxml("02", p, "", false);
        ASSERT_EQ(ui_.events("status").size(), k.statuses);
        if (k.statuses) {
            EXPECT_EQ(ui_.events("status")[0].text, "Leyendo Archivo : " + p + "...");
        }
    }
    EXPECT_EQ(rt_->area("c_Menus"), nullptr);
}

// Character values with a TAB and markup survive the attribute layout.
TEST_F(XmlEngine, AttributeLayoutKeepsTabsInCharacterValues) {
    table("Nota", {field('C', 3), field('C', 20)}, {"sec_nota", "glosa"});
    rt_->lists.oCollectionTable = {"Nota"};
    xml_->crea_cursor_exit("");
    add_row(*rt_->area("c_Nota"), {Value::character("1"), Value::character("a\tb & \"c\"\t<d>")});
    rt_->work.WCFileTrn = "FTTNS000123PN0000000000000000000000001M";
    ASSERT_FALSE(xml_->msxml_toxml("02", "", 6, false));  // kind 6: a NewDataSet file
    const std::string file = (dir_ / "XML/Send" / (rt_->work.WCFileTrn + ".XM2")).string();
    rt_->close("c_Nota");
    xml_->msxml_loadxml("02", file, "", false);
    ASSERT_NE(rt_->area("c_Nota"), nullptr);
    EXPECT_EQ(text("c_Nota", 1, "glosa"), text::pad_right("a\tb & \"c\"\t<d>", 20));
}

// A reference file in a common encoding label is read; one whose text cannot be converted is
// an error naming it, never a file with nothing pending.
TEST_F(XmlEngine, EncodingOfAReferenceFile) {
    registry();
    table("Menus", {field('C', 3), field('C', 10)}, {"orden", "menu_id"});
    rt_->lists.oCollectionTable = {"Control_Transmision", "Menus"};
    const std::string latin = text::replace_all(
        reference_file("   <c_menus orden=\"1\" menu_id=\"a\xF1o\" />\n"), "ISO-8859-1", "latin1");
    xml_->msxml_loadxml("02", write_file(kFileName, latin), "", false);
    ASSERT_NE(rt_->area("c_Menus"), nullptr);
    EXPECT_EQ(text("c_Menus", 1, "menu_id"), "a\xF1o       ");
    EXPECT_EQ(rt_->area("Control_Transmision")->table().record_count(), 1u);

    rt_->close("c_Control_Transmision");
    rt_->area("Control_Transmision")->table().zap();
    const std::string p = write_file(kFileName, text::replace_all(latin, "latin1", "SHIFT_JIS"));
    try {
        xml_->msxml_loadxml("02", p, "", false);
        ADD_FAILURE() << "no error for an encoding that cannot be converted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("SHIFT_JIS"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rt_->area("Control_Transmision")->table().record_count(), 0u);
}

// c_Pp_Meta has the columns of its tag's key even when the first row lacks some of them.
TEST_F(XmlEngine, PpMetaCursorHasItsTagKeyColumns) {
    table("Pp_Meta", {field('C', 4), field('C', 6), field('C', 4), field('C', 20)},
          {"ano_eje", "sec_ejec", "sec_meta", "nombre"});
    rt_->lists.oCollectionTable = {"Pp_Meta"};
    xml_->msxml_loadxml("02",
                        write_file("m.xml", std::string(kDeclaration) +
                                                "\n<NewDataSet>\n   <c_pp_meta nombre=\"x\" />\n"
                                                "   <c_pp_meta ano_eje=\"2026\" sec_ejec=\"7\" "
                                                "sec_meta=\"3\" nombre=\"y\" />\n</NewDataSet>\n"),
                        "", false);
    runtime::Area* c = rt_->area("c_Pp_Meta");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->table().record_count(), 2u);
    EXPECT_EQ(text("c_Pp_Meta", 2, "sec_ejec"), "000007");
    EXPECT_EQ(text("c_Pp_Meta", 2, "sec_meta"), "0003");
    const auto tags = engine::dbc::tags::list(c->table());
    ASSERT_NE(engine::dbc::tags::find(tags, "sec_meta"), nullptr);
    EXPECT_TRUE(c->order().empty());  // left in physical order
}

}  // namespace
}  // namespace zorp::zpcorreo
