#include "libs/zpcorreo/xml_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorp::zpcorreo {
namespace {

struct Seen {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;  // attributes, then children
    bool has_child_nodes = false;
};

ScanResult scan(std::string_view xml, std::vector<Seen>& seen, std::string_view only = {}) {
    ScanOptions o;
    o.max_row_bytes = 1u << 20;
    if (!only.empty()) o.wanted = [&](std::string_view n) { return n == only; };
    return scan_rows_in(xml, o, [&](const XmlRow& r) {
        Seen s{std::string(r.name), {}, r.has_child_nodes};
        for (const auto& a : r.attributes) s.fields.emplace_back(a.name, a.value);
        for (const auto& c : r.children) {
            s.fields.emplace_back(c.name, c.text);
            for (const auto& a : c.attributes)
                s.fields.emplace_back(std::string(c.name) + "@" + std::string(a.name), a.value);
        }
        seen.push_back(std::move(s));
    });
}

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

TEST(XmlStream, DeliversDirectChildrenOfTheRootInDocumentOrder) {
    const std::string xml = std::string(kDecl) +
                            "<NewDataSet>\n"
                            "   <c_a x=\"1\" p:y=\"&amp;&lt;\xF1\" />\n"
                            "   <c_b><n>  two </n><v value=\"&#8364;\"/></c_b>\n"
                            "   <c_a x=\"3\" />\n"
                            "   <c_b>   </c_b>\n"
                            "   <c_b><!-- c --></c_b>\n"
                            "   <c_b><deep><er>x</er>y</deep></c_b>\n"
                            "</NewDataSet>\n";
    std::vector<Seen> seen;
    const ScanResult r = scan(xml, seen);
    ASSERT_TRUE(r.parsed) << r.error;
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].name, "c_a");
    ASSERT_EQ(seen[0].fields.size(), 2u);
    EXPECT_EQ(seen[0].fields[1].first, "y");        // prefix dropped
    EXPECT_EQ(seen[0].fields[1].second, "&<\xF1");  // ISO-8859-1 byte kept
    EXPECT_EQ(seen[1].fields[0].second, "two");
    EXPECT_EQ(seen[1].fields[2].first, "v@value");
    EXPECT_EQ(seen[1].fields[2].second, "\x80");  // euro sign through the code page
    EXPECT_TRUE(seen[1].has_child_nodes);
    EXPECT_EQ(seen[2].fields[0].second, "3");
    EXPECT_FALSE(seen[3].has_child_nodes);
    EXPECT_TRUE(seen[4].has_child_nodes);
    EXPECT_EQ(seen[5].fields[0].second, "xy");

    seen.clear();
    ASSERT_TRUE(scan(xml, seen, "c_a").parsed);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(XmlStream, OtherRootDeliversNothing) {
    std::vector<Seen> seen;
    const ScanResult r = scan("<Other><c_a x=\"1\"/></Other>", seen);
    EXPECT_TRUE(r.parsed);
    EXPECT_FALSE(r.root_matched);
    EXPECT_TRUE(seen.empty());
}

TEST(XmlStream, HostileInputIsRefusedWithoutHarm) {
    std::string deep = "<NewDataSet><c_a>";
    for (int i = 0; i < 5000; ++i) deep += "<x>";
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<NewDataSet><c_a x=\"&c;\"/></NewDataSet>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<NewDataSet><c_a x=\"1\">&e;</c_a></NewDataSet>";
    const std::string truncated = std::string(kDecl) + "<NewDataSet>\n   <c_a x=\"1\" />\n   <c_a";
    const std::string huge_attr =
        "<NewDataSet><c_a x=\"" + std::string(2u << 20, 'z') + "\"/></NewDataSet>";
    const std::string unknown_encoding =
        "<?xml version=\"1.0\" encoding=\"EBCDIC-XYZ\"?><NewDataSet><c_a/></NewDataSet>";
    for (const std::string* xml : std::vector<const std::string*>{
             &deep, &laughs, &external, &truncated, &huge_attr, &unknown_encoding}) {
        std::vector<Seen> seen;
        const ScanResult r = scan(*xml, seen);
        EXPECT_FALSE(r.parsed) << xml->substr(0, 60);
    }
    std::vector<Seen> seen;
    EXPECT_FALSE(scan("", seen).parsed);
    EXPECT_FALSE(scan_rows("/nonexistent/file.xml", {}, [](const XmlRow&) {}).parsed);
}

TEST(XmlStream, Windows1252DeclarationIsRead) {
    std::vector<Seen> seen;
    const ScanResult r = scan(
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><NewDataSet><c_a x=\"\x80\xF1\"/>"
        "</NewDataSet>",
        seen);
    ASSERT_TRUE(r.parsed) << r.error;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fields[0].second, "\x80\xF1");
}

TEST(XmlStream, CallbackExceptionStopsTheScan) {
    std::string xml = "<NewDataSet>";
    for (int i = 0; i < 20000; ++i) xml += "<c_a x=\"1\"/>";
    xml += "</NewDataSet>";
    int n = 0;
    EXPECT_THROW(scan_rows_in(xml, {},
                              [&](const XmlRow&) {
                                  if (++n == 5000) throw std::runtime_error("stop");
                              }),
                 std::runtime_error);
    EXPECT_EQ(n, 5000);
}

}  // namespace
}  // namespace zorp::zpcorreo
