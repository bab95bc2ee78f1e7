/*
 * Feeds XML documents, held in memory or written to a temporary file, to the row scanner and
 * checks which rows reach the callback and what verdict the ScanResult carries. In the first group
 * a helper copies each row into owned strings and sets the 1 MB row limit that the oversized
 * inputs are measured against. One test goes round that helper and drives the collector directly,
 * to see how many bytes it accepts. The second group scans the same file twice, in one pass and
 * cut into segments, and compares the two; there a restart callback must empty the rows gathered
 * so far.
 */
#include "libs/zpcorreo/xml_stream.h"
#include "libs/zpcorreo/xml_stream_internal.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include <string>
#include <vector>

namespace zorp::zpcorreo {
namespace {

// An owned copy of one row, so that the checks can read names and values after the scan has
// returned.
struct Seen {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;  // attributes, then children
    bool has_child_nodes = false;
};

// Appends to `seen` without clearing it, so a caller that reuses the vector clears it first. An
// empty `only` installs no filter at all.
ScanResult scan(std::string_view xml, std::vector<Seen>& seen, std::string_view only = {}) {
    ScanOptions o;
    o.max_row_bytes = 1u << 20;
    if (!only.empty()) o.wanted = [&](std::string_view n) { return n == only; };
    return scan_rows_in(xml, o, [&](const XmlRow& r) {
        Seen s{std::string(r.name), {}, r.has_child_nodes};
        for (const auto& a : r.attributes) s.fields.emplace_back(a.name, a.value);
        for (const auto& c : r.children) {
            s.fields.emplace_back(c.name, c.text);
            // A child's attributes follow its own text under the name child@attribute. So
            // <n>two</n><v value="1"/> gives n, v and v@value at indexes 0, 1 and 2.
            for (const auto& a : c.attributes)
                s.fields.emplace_back(std::string(c.name) + "@" + std::string(a.name), a.value);
        }
        seen.push_back(std::move(s));
    });
}

// With this declaration a raw byte such as \xF1 in a body is one character; without it the parser
// would take the bytes as UTF-8 and reject it.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

TEST(XmlStream, DeliversDirectChildrenOfTheRootInDocumentOrder) {
    // The six rows differ in their bodies: attributes only, children with text and an attribute,
    // blanks only, a comment only, and nested elements.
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
    // The blanks around the text are trimmed: "  two " arrives as "two".
    EXPECT_EQ(seen[1].fields[0].second, "two");
    EXPECT_EQ(seen[1].fields[2].first, "v@value");
    // The reference 8364 is U+20AC, a character ISO-8859-1 does not have. It can be delivered only
    // because values come out in cp1252, where it is the byte 0x80.
    EXPECT_EQ(seen[1].fields[2].second, "\x80");  // euro sign through the code page
    EXPECT_TRUE(seen[1].has_child_nodes);
    EXPECT_EQ(seen[2].fields[0].second, "3");
    // Blanks alone do not count as a child node, while the comment in the next row does, although
    // neither row has any field.
    EXPECT_FALSE(seen[3].has_child_nodes);
    EXPECT_TRUE(seen[4].has_child_nodes);
    // The text of all levels below a direct child is joined in document order: x from <er>, then y
    // from <deep> itself.
    EXPECT_EQ(seen[5].fields[0].second, "xy");

    // Same document with a filter: only the two c_a rows of the six may arrive.
    seen.clear();
    ASSERT_TRUE(scan(xml, seen, "c_a").parsed);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(XmlStream, OtherRootDeliversNothing) {
    std::vector<Seen> seen;
    // A well-formed document with another root is no parse error. The two flags are separate, so a
    // caller has to look at root_matched as well as parsed.
    const ScanResult r = scan("<Other><c_a x=\"1\"/></Other>", seen);
    EXPECT_TRUE(r.parsed);
    EXPECT_FALSE(r.root_matched);
    EXPECT_TRUE(seen.empty());
}

TEST(XmlStream, HostileInputIsRefusedWithoutHarm) {
    // The 5000 nested elements are opened and never closed, so the c_a row is never completed.
    std::string deep = "<NewDataSet><c_a>";
    for (int i = 0; i < 5000; ++i) deep += "<x>";
    // Entity a is 10 characters, b is ten of a, or 100, and c is eight of b, or 800. That is far
    // below the 1 MB row limit, so the refusal has to come from the entities and not from the
    // size.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<NewDataSet><c_a x=\"&c;\"/></NewDataSet>";
    // The external entity names a local file. The whole document is to be refused, not read with
    // the reference left out.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<NewDataSet><c_a x=\"1\">&e;</c_a></NewDataSet>";
    // One complete row and then a tag cut short: parsed must be false even though a row could
    // already be read.
    const std::string truncated = std::string(kDecl) + "<NewDataSet>\n   <c_a x=\"1\" />\n   <c_a";
    // The attribute value is 2 MB, twice the limit set in scan().
    const std::string huge_attr =
        "<NewDataSet><c_a x=\"" + std::string(2u << 20, 'z') + "\"/></NewDataSet>";
    const std::string unknown_encoding =
        "<?xml version=\"1.0\" encoding=\"EBCDIC-XYZ\"?><NewDataSet><c_a/></NewDataSet>";
    for (const std::string* xml : std::vector<const std::string*>{
             &deep, &laughs, &external, &truncated, &huge_attr, &unknown_encoding}) {
        std::vector<Seen> seen;
        const ScanResult r = scan(*xml, seen);
        // Only the start of the input is printed, as some of these are megabytes long.
        EXPECT_FALSE(r.parsed) << xml->substr(0, 60);
    }
    std::vector<Seen> seen;
    // Empty input and a file that cannot be opened are reported through the result as well, not by
    // an exception.
    EXPECT_FALSE(scan("", seen).parsed);
    EXPECT_FALSE(scan_rows("/nonexistent/file.xml", {}, [](const XmlRow&) {}).parsed);
}

// A row is measured with its comments and the records of its fields, not only its texts; a
// comment outside rows is a token like any other. What is refused never reaches the caller.
TEST(XmlStream, RowsAndCommentsCountAgainstTheRowLimit) {  // the limit is 1 MB here
    // The small c_a row comes first and may be delivered; the oversized c_b after it may not.
    std::string children = "<NewDataSet><c_a x=\"1\"/><c_b>";
    for (int i = 0; i < 300000; ++i) children += "<a/>";  // 1.2 MB of markup, 300 KB of names
    children += "</c_b></NewDataSet>";
    // 1100 KB is 1,126,400 bytes, just above the limit of 1,048,576, and the comment is the row's
    // only content.
    const std::string comment_in_row =
        "<NewDataSet><c_b><!--" + std::string(1100u << 10, 'c') + "--></c_b></NewDataSet>";
    const std::string comment_outside =
        "<NewDataSet><!--" + std::string(2u << 20, 'c') + "--><c_b/></NewDataSet>";
    for (const std::string* xml :
         std::vector<const std::string*>{&children, &comment_in_row, &comment_outside}) {
        std::vector<Seen> seen;
        EXPECT_FALSE(scan(*xml, seen).parsed) << xml->substr(0, 40);
        for (const Seen& s : seen) EXPECT_NE(s.name, "c_b");
    }
}

// The parser is fed an unfinished token only up to the row limit: a hostile attribute is
// refused after about the limit's worth of bytes, not after all of it.
TEST(XmlStream, UnfinishedTokenIsRefusedAtTheLimit) {
    // Takes and drops each batch and always returns true, so when feed() returns false the
    // collector itself has refused.
    struct Sink final : stream::BatchSink {
        bool push(std::unique_ptr<stream::Batch>) override { return true; }
        std::unique_ptr<stream::Batch> spare() override {
            return std::make_unique<stream::Batch>();
        }
    } sink;
    ScanOptions o;
    o.max_row_bytes = 1u << 20;
    stream::Collector c(o, sink);
    // The quote is left open, so everything fed after this belongs to a single unfinished token.
    const std::string head = "<NewDataSet><c_a x=\"";
    ASSERT_TRUE(c.feed(head.data(), head.size(), false));
    const std::string piece(stream::kReadChunk, 'z');
    std::size_t fed = 0;
    while (fed < (16u << 20) && c.feed(piece.data(), piece.size(), false)) fed += piece.size();
    // Only accepted pieces are added to `fed`, not the refused one. If nothing were refused, the
    // loop would end at 16 MB and this check would fail.
    EXPECT_LE(fed, o.max_row_bytes);
    EXPECT_FALSE(c.error().empty());
}

// Encodings under their registered names and aliases are read and converted to the code page;
// one that cannot be converted is told apart from a file that is merely malformed.
TEST(XmlStream, EncodingLabelsAndAliases) {
    // The value is placed in the document as raw bytes, so it must be written in the encoding its
    // label names. For UTF8 the five bytes C3 B1 E2 82 AC are two characters, which become F1 80
    // in cp1252.
    struct Case {
        const char* label;
        std::string value;  // the attribute's bytes as the file holds them
        std::string want;   // as cp1252
    } cases[] = {
        {"ISO-8859-15", "\xA4\xF1", "\x80\xF1"},  // the euro sign
        {"latin1", "\xF1\xE9", "\xF1\xE9"},
        {"ISO8859-1", "\xF1", "\xF1"},
        {"UTF8", "\xC3\xB1\xE2\x82\xAC", "\xF1\x80"},
        {"Windows-1250", "\x8A\xE9", "\x8A\xE9"},  // S caron, e acute
        {"cp1252", "\x80", "\x80"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<Seen> seen;
        const ScanResult r = scan("<?xml version=\"1.0\" encoding=\"" + std::string(k.label) +
                                      "\"?><NewDataSet><c_a x=\"" + k.value + "\"/></NewDataSet>",
                                  seen);
        ASSERT_TRUE(r.parsed) << r.error;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].fields[0].second, k.want);
        EXPECT_TRUE(r.unreadable_encoding.empty());
    }
    // The label comes back exactly as the declaration spells it.
    for (const char* label : {"EBCDIC-XYZ", "SHIFT_JIS", "UTF-7"}) {
        std::vector<Seen> seen;
        const ScanResult r = scan("<?xml version=\"1.0\" encoding=\"" + std::string(label) +
                                      "\"?><NewDataSet><c_a/></NewDataSet>",
                                  seen);
        EXPECT_FALSE(r.parsed);
        EXPECT_EQ(r.unreadable_encoding, label);
    }
    // Here the encoding is readable and the document is cut short, so the scan fails without
    // naming an encoding.
    std::vector<Seen> seen;
    EXPECT_TRUE(scan(std::string(kDecl) + "<NewDataSet><c_a", seen).unreadable_encoding.empty());
}

TEST(XmlStream, Windows1252DeclarationIsRead) {
    std::vector<Seen> seen;
    // Source and target code page are the same, so both bytes have to pass through unchanged.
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
    // The exception must reach the caller of the scan. The count staying at 5000 shows that none
    // of the 15000 rows behind it is delivered once the callback has thrown.
    EXPECT_THROW(scan_rows_in(xml, {},
                              [&](const XmlRow&) {
                                  if (++n == 5000) throw std::runtime_error("stop");
                              }),
                 std::runtime_error);
    EXPECT_EQ(n, 5000);
}

}  // namespace
}  // namespace zorp::zpcorreo

namespace zorp::zpcorreo {
namespace {

// The segmented scan of large files must give exactly the sequential scan's rows and verdict.
class SegmentedScan : public ::testing::Test {
  protected:
    // The process id keeps test processes that run at the same time from writing to each other's
    // file.
    std::string path_ = ::testing::TempDir() + "segmented_" + std::to_string(::getpid()) + ".xml";
    ~SegmentedScan() override { std::remove(path_.c_str()); }

    struct Outcome {
        ScanResult result;
        std::vector<std::string> rows;
        int restarts = 0;
    };
    // Rewrites the file on each call, scans it and flattens each row into one string, so that two
    // scans can be compared with ==.
    Outcome scan(const std::string& xml, bool segmented) {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(xml.data(), 1, xml.size(), f);
        std::fclose(f);
        Outcome o;
        ScanOptions opt;
        opt.wanted = [](std::string_view n) { return n.starts_with("c_"); };
        if (segmented) {
            // Segmenting would otherwise depend on the default size limits; these values make even
            // a file of a few kilobytes qualify and be cut about every 512 bytes.
            opt.parallel_min_bytes = 1;
            opt.segment_bytes = 512;
            // After a restart the rows are delivered again from the beginning, so those gathered
            // before it must go or they would appear twice.
            opt.on_restart = [&] {
                ++o.restarts;
                o.rows.clear();
            };
        }
        o.result = scan_rows(path_, opt, [&](const XmlRow& r) {
            std::string s(r.name);
            for (const auto& a : r.attributes)
                s += " " + std::string(a.name) + "=" + std::string(a.value);
            for (const auto& c : r.children)
                s += " " + std::string(c.name) + ":" + std::string(c.text);
            o.rows.push_back(s);
        });
        return o;
    }
};

// Writes n pairs of a c_a and a c_b row, each starting on its own line, with `middle` after pair n
// / 2 and `tail` in place of the closing tag. For n = 300 that is 600 rows, and `middle` follows
// the pair numbered 150.
std::string rows_file(int n, const std::string& middle = "",
                      const std::string& tail = "</NewDataSet>\n") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n";
    for (int i = 0; i < n; ++i) {
        xml += "   <c_a x=\"" + std::to_string(i) + "\" y=\"\xF1&amp;\" />\n";
        xml += "   <c_b>\n      <v>" + std::to_string(i) + "</v>\n   </c_b>\n";
        if (i == n / 2) xml += middle;
    }
    return xml + tail;
}

TEST_F(SegmentedScan, GivesTheSequentialRowsAndVerdict) {
    const std::string cases[] = {
        rows_file(300),
        // Row lines inside a comment and a CDATA section: a cut there must not change rows.
        rows_file(300, "<!--\n   <c_a x=\"hidden\" />\n" + std::string(2000, 'z') +
                           "\n   <c_a x=\"h2\" />\n-->\n"),
        rows_file(300, "   <c_b><![CDATA[\n   <c_a x=\"cdata\" />\n" + std::string(1500, 'q') +
                           "\n   <c_a x=\"c2\" />]]></c_b>\n"),
        rows_file(300, "", ""),                                     // ends halfway
        rows_file(300, "</NewDataSet>\n   <c_a x=\"after\" />\n"),  // root closed early
        text::replace_all(rows_file(300), "NewDataSet", "Otro"),
    };
    for (const std::string& xml : cases) {
        const Outcome seq = scan(xml, false);
        const Outcome seg = scan(xml, true);
        EXPECT_EQ(seg.result.parsed, seq.result.parsed);
        // For a document that does not parse only the verdict has to agree; how many rows came
        // before the failure is not compared.
        if (seq.result.parsed) {
            EXPECT_EQ(seg.rows, seq.rows);
        }
    }
    const Outcome plain = scan(cases[0], true);
    // 300 pairs of about 65 bytes make some 19 KB, or nearly 40 pieces of 512 bytes, so more than
    // 10 segments leaves a wide margin.
    EXPECT_GT(plain.result.segments, 10u);
    EXPECT_EQ(plain.restarts, 0);
    EXPECT_GT(scan(cases[1], true).restarts, 0);  // a cut inside the comment: scanned again
}

// A stretch of over a megabyte without a row line far from the end would make one segment held
// whole in memory: such a file is scanned in one piece instead, with the same rows.
TEST_F(SegmentedScan, LongStretchWithoutRowLinesIsScannedInOnePiece) {
    const std::string xml = rows_file(300, "<!--" + std::string(3u << 20, 'z') + "-->\n");
    const Outcome seq = scan(xml, false);
    const Outcome seg = scan(xml, true);
    EXPECT_TRUE(seg.result.parsed);
    EXPECT_EQ(seg.rows, seq.rows);
    // One segment and no restart: the single pass was chosen before any row had to be taken back.
    EXPECT_EQ(seg.result.segments, 1u);
    EXPECT_EQ(seg.restarts, 0);
}

}  // namespace
}  // namespace zorp::zpcorreo
