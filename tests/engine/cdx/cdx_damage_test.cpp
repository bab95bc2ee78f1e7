// Damaged index files are reported naming the file and the tag; a tag with a foreign
// collation opens but refuses every use.
#include "engine/format/cdx_file.h"
#include "engine/io/file.h"

#include "platform/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace zorp::engine::format::cdx {
namespace {

// Holds just the file's bytes and two offsets into them. The CdxFile that wrote them is gone by
// the time a test does its damage, so no cached page can hide a change or overwrite it.
struct Built {
    std::unique_ptr<io::File> file;
    std::uint32_t root = 0, header = 0;
};

// A tag of 3000 numbered keys: a root interior page over leaves.
Built build() {
    Built b;
    b.file = io::memory_file("damaged.cdx");
    auto cdx = CdxFile::create(*b.file);
    TagDefinition d;
    d.name = "CODE";
    d.key_expression = "code";
    d.key = KeyFormat{KeyKind::Character, 10, false};
    Tag& t = cdx->add_tag(d);
    KeySet keys(10);
    for (std::uint32_t r = 1; r <= 3000; ++r) {
        // The zero padding gives exactly 10 characters, the key length declared above, and makes
        // text order equal to record order: record 1 is K000000001.
        char k[16];
        std::snprintf(k, sizeof k, "K%09u", r);
        keys.add(k, r);
    }
    keys.sort();
    t.build(keys);
    // The pages must be in the memory file before the tests poke at its bytes. The offsets are
    // then taken from the finished tag.
    cdx->flush();
    b.root = t.root();
    b.header = t.header_offset();
    return b;
}

// Child pointers in interior pages are stored high byte first; sibling links and the header's root
// pointer are stored low byte first. 0x7FFFFE00 is written as 7F FF FE 00 when big_endian is true
// and as 00 FE FF 7F otherwise.
void poke32(io::File& f, std::uint64_t at, std::uint32_t v, bool big_endian) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[big_endian ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
    f.write_at(at, b, 4);
}

// Opens the file afresh so that the check sees the damaged bytes. An error thrown on opening or
// checking becomes text as well, so callers search one string either way; an empty string means no
// problem was found.
std::string problems_of(io::File& file) {
    try {
        CdxFile cdx(file);
        auto p = cdx.tag("CODE").check();
        std::string all;
        for (auto& s : p) all += s + "\n";
        return all;
    } catch (const Error& e) {
        return "open: " + e.message();
    }
}

TEST(CdxDamage, DetectedAndNamed) {
    struct Case {
        const char* what;
        std::function<void(Built&)> damage;
        const char* expect;
    };
    // An interior entry here is 18 bytes: a 10-byte key, a 4-byte record number and a 4-byte child
    // pointer. Entries start 12 bytes into the page, so the first child pointer is at root + 12 +
    // 10 + 4, that is root + 26.
    const Case cases[] = {
        {"child pointer out of range",
         [](Built& b) { poke32(*b.file, b.root + 12 + 10 + 4, 0x7FFFFE00, true); }, "outside"},
        {"child pointer to the root (cycle)",
         [](Built& b) { poke32(*b.file, b.root + 12 + 10 + 4, b.root, true); }, "twice"},
        {"sibling link broken",
         [](Built& b) {
             char e[4];
             b.file->read_at(b.root + 12 + 10 + 4, e, 4);
             std::uint32_t leaf = 0;
             // The cast to unsigned char prevents a byte of 0x80 or more from being sign-extended
             // and spoiling the upper bits.
             for (char c : e) leaf = (leaf << 8) | static_cast<unsigned char>(c);
             // The right link, 8 bytes into the first leaf, is made to name the leaf itself
             // instead of its neighbour.
             poke32(*b.file, leaf + 8, leaf, false);
         },
         "sibling"},
        {"keys out of order",
         [](Built& b) {
             // Last interior entry's key made smaller than the one before it.
             char count[2];
             b.file->read_at(b.root + 2, count, 2);
             // The low byte of the entry count is enough, since a 512-byte page holds at most 27
             // entries of 18 bytes.
             int n = static_cast<unsigned char>(count[0]);
             // The last entry starts at 12 + (n - 1) * 18, so for n = 3 at byte 48. Its first
             // letter changes from K to A, which sorts before every other key.
             b.file->write_at(b.root + 12 + static_cast<std::uint64_t>(n - 1) * 18, "A", 1);
         },
         "order"},
        {"root pointer out of range",
         [](Built& b) { poke32(*b.file, b.header, 0x10000000, false); }, "outside the file"},
    };
    for (const auto& c : cases) {
        Built b = build();
        // Shows that the problem reported afterwards comes from the damage and not from the build.
        ASSERT_EQ(problems_of(*b.file), "") << "sound before: " << c.what;
        c.damage(b);
        std::string found = problems_of(*b.file);
        EXPECT_NE(found.find(c.expect), std::string::npos) << c.what << ": " << found;
        EXPECT_NE(found.find("damaged.cdx"), std::string::npos) << c.what << ": " << found;
        EXPECT_NE(found.find("CODE"), std::string::npos) << c.what << ": " << found;
    }
}

// Here the tag is walked without a check first, so the cursor itself has to notice the cycle while
// descending.
TEST(CdxDamage, UseOfDamagedTagThrows) {
    Built b = build();
    poke32(*b.file, b.root + 12 + 10 + 4, b.root, true);  // first child is the root itself
    CdxFile cdx(*b.file);
    Cursor c(cdx.tag("code"));
    try {
        c.first();
        FAIL() << "a cycle was walked";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kIndexCorrupt);
        EXPECT_NE(e.message().find("tag CODE"), std::string::npos) << e.message();
    }
}

TEST(CdxDamage, ForeignCollationOpensButRefusesUse) {
    Built b = build();
    // The collation name sits 494 bytes into the tag's header.
    b.file->write_at(b.header + 494, "GENERAL", 7);
    CdxFile cdx(*b.file);
    Tag& t = cdx.tag("code");
    EXPECT_EQ(t.collation(), "GENERAL");
    // Opening the file, finding the tag and making a cursor on it must all succeed, which is why
    // they stand outside the try.
    Cursor c(t);
    for (const std::function<void()>& use :
         {std::function<void()>([&] { c.seek("K"); }),
          std::function<void()>([&] { t.insert("K999999999", 1); }),
          std::function<void()>([&] { t.erase("K000000001", 1); })}) {
        try {
            use();
            FAIL() << "a GENERAL tag was used in machine order";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kCollationNotFound);
            EXPECT_NE(e.message().find("CODE"), std::string::npos);
            EXPECT_NE(e.message().find("GENERAL"), std::string::npos);
        }
    }
    // The refused insert and erase must leave nothing waiting to be written.
    EXPECT_FALSE(cdx.dirty());
}

// Two tags whose headers name one root page: the page is decoded for the tag that reached it
// first, and the other tag's use is refused (not a read with the wrong key length, nor a
// write that breaks the sound tag).
TEST(CdxDamage, PageClaimedByTwoTagsIsRefusedAndTheOwnerStaysSound) {
    Built b = build();
    std::uint32_t other_header = 0;
    {
        CdxFile cdx(*b.file);
        TagDefinition d;
        d.name = "WIDE";
        d.key_expression = "name";
        d.key = KeyFormat{KeyKind::Character, 30, false};
        Tag& wide = cdx.add_tag(d);
        wide.insert(std::string(30, 'w'), 1);
        // Remembered because the header is edited directly once this CdxFile is closed. Closing it
        // first matters: the next one then has to read the edited header.
        other_header = wide.header_offset();
        cdx.flush();
    }
    poke32(*b.file, other_header, b.root, false);  // WIDE's root is now CODE's root
    CdxFile cdx(*b.file);
    Cursor code(cdx.tag("CODE"));
    // CODE has to use the page first, since the first tag to reach it becomes its owner. Without
    // this seek WIDE would get there before it.
    ASSERT_TRUE(code.seek("K000000001"));
    Tag& wide = cdx.tag("WIDE");
    for (const std::function<void()>& use :
         {std::function<void()>([&] { Cursor(wide).seek("w"); }),
          std::function<void()>([&] { wide.insert(std::string(30, 'x'), 2); })}) {
        try {
            use();
            // ADD_FAILURE lets the loop go on, so the insert is still tried when the seek was
            // wrongly accepted.
            ADD_FAILURE() << "a page of CODE was used as WIDE's";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kIndexCorrupt);
            EXPECT_NE(e.message().find("tag WIDE"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("claimed twice"), std::string::npos) << e.message();
        }
    }
    EXPECT_FALSE(cdx.dirty());
    EXPECT_EQ(cdx.tag("CODE").check(), std::vector<std::string>{});
    // Unlike the uses above, check reports the conflict as a list entry instead of throwing.
    auto wide_problems = wide.check();
    ASSERT_FALSE(wide_problems.empty());
    EXPECT_NE(wide_problems[0].find("claimed twice"), std::string::npos) << wide_problems[0];
}

// A leaf whose right link points to itself: walking forward stops with an error instead of
// returning the leaf's entries forever.
TEST(CdxDamage, LeafChainCycleEndsTheWalk) {
    Built b = build();
    std::uint32_t leaf = 0;
    {
        CdxFile cdx(*b.file);
        leaf = cdx.tag("CODE").pages().back();  // the last leaf: its right link is the end
    }
    poke32(*b.file, leaf + 8, leaf, false);
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        // The left link is 4 bytes into the page. The walk back starts on this last leaf, so it
        // meets the cycle as soon as it tries to leave the page.
        if (!forward) poke32(*b.file, leaf + 4, leaf, false);
        CdxFile cdx(*b.file);
        Cursor c(cdx.tag("CODE"));
        try {
            std::uint32_t steps = 0;
            // A sound walk takes 3000 steps, one per key, so the limit of 10000 is reached only by
            // going round, and the test then fails instead of hanging.
            for (bool ok = forward ? c.first() : c.last(); ok; ok = forward ? c.next() : c.prev())
                ASSERT_LT(++steps, 10'000u) << "the walk went round the cycle";
            ADD_FAILURE() << "the walk ended without noticing the cycle";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kIndexCorrupt);
            EXPECT_NE(e.message().find("cycle"), std::string::npos) << e.message();
        }
    }
}

}  // namespace
}  // namespace zorp::engine::format::cdx
