#include "engine/format/fpt.h"
#include "engine/format/bytes.h"
#include "platform/error.h"

#include <gtest/gtest.h>

using namespace zorp::engine;

TEST(MemoFile, FreshFileHasTheHeaderLayout) {
    auto f = io::memory_file("t.fpt");
    format::MemoFile m = format::MemoFile::create(*f, 64);
    EXPECT_EQ(f->size(), 512u);
    char h[8];
    f->read_at(0, h, 8);
    EXPECT_EQ(format::get_be32(h), 8u) << "first data block after the 512-byte header";
    EXPECT_EQ(format::get_be16(h + 6), 64);
    EXPECT_EQ(m.write(""), 0u) << "an empty value takes no block";
}

// The reuse rule: a value that fits its old blocks stays there; a longer one moves to next
// free and leaves the old blocks as garbage.
TEST(MemoFile, RewritesReuseBlocksOnlyWhenTheyFit) {
    auto f = io::memory_file("t.fpt");
    format::MemoFile m = format::MemoFile::create(*f, 64);
    const std::uint32_t a = m.write(std::string(50, 'a'));  // 58 bytes: one block
    const std::uint32_t b = m.write("second");
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(b, 9u);
    EXPECT_EQ(m.write(std::string(56, 'x'), format::kMemoTypeText, a), a) << "64 bytes still fit";
    EXPECT_EQ(m.read(a), std::string(56, 'x'));
    const std::uint32_t moved = m.write(std::string(57, 'y'), format::kMemoTypeText, a);
    EXPECT_EQ(moved, 10u);
    EXPECT_EQ(m.next_free(), 12u);
    EXPECT_EQ(m.read(b), "second");
    std::uint32_t type = 0;
    EXPECT_EQ(m.read(moved, &type), std::string(57, 'y'));
    EXPECT_EQ(type, format::kMemoTypeText);
    // Reopened from the file, next free is where it was left.
    format::MemoFile again(*f);
    EXPECT_EQ(again.next_free(), 12u);
    EXPECT_EQ(again.block_size(), 64u);
    EXPECT_EQ(again.write(std::string(130, 'z')), 12u);
    EXPECT_EQ(again.next_free(), 15u);
}

TEST(MemoFile, BlocksPastTheEndAreErrorsNamingTheFile) {
    auto f = io::memory_file("t.fpt");
    format::MemoFile m = format::MemoFile::create(*f, 64);
    const std::uint32_t a = m.write("hello");
    EXPECT_NE(m.check(99), "");
    EXPECT_NE(m.check(3), "") << "inside the header";
    char len[4];
    format::put_be32(len, 1000);
    f->write_at(std::uint64_t(a) * 64 + 4, len, 4);
    EXPECT_NE(m.check(a).find("past the end"), std::string::npos);
    try {
        m.read(a);
        FAIL();
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kTableCorrupt);
        EXPECT_NE(e.message().find("t.fpt"), std::string::npos);
    }
}

// A header whose next free block could send the next value over live data (or make the file
// hundreds of gigabytes) is damage: nothing is written. A next free that lags behind the end
// over bytes that hold no value is a careless writer's and tolerated: values go after the end.
TEST(MemoFile, DamagedNextFreeRefusesWritesAndLaggingOneIsTolerated) {
    struct Case {
        const char* what;
        std::uint32_t next_free;
        const char* problem;  // "" when writes go on
    };
    const Case cases[] = {
        {"near 2^32", 0xFFFFFFF0u, "past the end"},
        {"one block past the end", 14, "past the end"},
        {"inside the header", 3, "inside the memo header"},
        {"on the first stored value", 8, "inside used blocks"},
        {"on garbage after the values", 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = io::memory_file("t.fpt");
        format::MemoFile m = format::MemoFile::create(*f, 64);
        const std::uint32_t a = m.write(std::string(200, 'a'));  // blocks 8-11
        const std::string zeros(64, '\0');
        f->write_at(12 * 64, zeros.data(), zeros.size());  // block 12: no value
        char h[4];
        format::put_be32(h, c.next_free);
        f->write_at(0, h, 4);
        std::string before(f->size(), '\0');
        f->read_at(0, before.data(), before.size());

        format::MemoFile again(*f);
        EXPECT_EQ(again.read(a), std::string(200, 'a')) << "damage never stops reading";
        if (*c.problem == '\0') {
            EXPECT_EQ(again.header_problem(), "");
            EXPECT_EQ(again.write("new"), 13u) << "after the end";
            EXPECT_EQ(again.read(a), std::string(200, 'a'));
            continue;
        }
        EXPECT_NE(again.header_problem().find(c.problem), std::string::npos)
            << again.header_problem();
        try {
            again.write("new");
            FAIL();
        } catch (const zorp::Error& e) {
            EXPECT_EQ(e.number(), zorp::err::kTableCorrupt);
            EXPECT_NE(e.message().find("t.fpt"), std::string::npos) << e.message();
        }
        std::string after(f->size(), '\0');
        f->read_at(0, after.data(), after.size());
        EXPECT_EQ(after, before);
        // The repair puts next free at the end of the file; every value stays readable.
        EXPECT_NE(again.mend_header(), "");
        EXPECT_EQ(again.header_problem(), "");
        EXPECT_EQ(again.next_free(), 13u);
        EXPECT_EQ(format::MemoFile(*f).next_free(), 13u) << "written to the file";
        EXPECT_EQ(again.write("new"), 13u);
        EXPECT_EQ(again.read(a), std::string(200, 'a'));
        EXPECT_EQ(again.mend_header(), "") << "nothing left to mend";
    }
}

// A value read in pieces: the pieces, in order, are the value; none is larger than asked; a
// damaged length is refused before any piece is handed over.
TEST(MemoFile, ReadsAValueInPieces) {
    auto f = io::memory_file("t.fpt");
    format::MemoFile m = format::MemoFile::create(*f, 64);
    std::string value(1000, '\0');
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i % 251);
    const std::uint32_t a = m.write(value);
    const std::uint32_t b = m.write("short");
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{64}, std::size_t{333}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        std::string joined;
        std::size_t largest = 0;
        EXPECT_EQ(m.read_pieces(a, piece,
                                [&](std::string_view p) {
                                    joined += p;
                                    largest = std::max(largest, p.size());
                                }),
                  1000u);
        EXPECT_EQ(joined, value);
        EXPECT_EQ(largest, std::min<std::size_t>(piece, 1000));
    }
    int calls = 0;
    EXPECT_EQ(m.read_pieces(0, 64, [&](std::string_view) { ++calls; }), 0u);
    EXPECT_EQ(calls, 0);
    char len[4];
    format::put_be32(len, 100000);
    f->write_at(std::uint64_t(b) * 64 + 4, len, 4);
    EXPECT_THROW(m.read_pieces(b, 64, [&](std::string_view) { ++calls; }), zorp::Error);
    EXPECT_EQ(calls, 0);
}

// A value rewritten in place must lie inside the file: a damaged length would otherwise let
// the new value claim blocks beyond what the file holds.
TEST(MemoFile, ReuseNeedsAnOldValueInsideTheFile) {
    auto f = io::memory_file("t.fpt");
    format::MemoFile m = format::MemoFile::create(*f, 64);
    const std::uint32_t a = m.write("short");
    const std::uint32_t b = m.write("other");
    char len[4];
    format::put_be32(len, 100000);  // claims 1563 blocks; the file holds 10
    f->write_at(std::uint64_t(a) * 64 + 4, len, 4);
    const std::uint64_t size = f->size();
    const std::uint32_t moved = m.write(std::string(300, 'x'), format::kMemoTypeText, a);
    EXPECT_EQ(moved, 10u) << "a new value after the end, not over the damaged one";
    EXPECT_EQ(f->size(), size + 5 * 64);
    EXPECT_EQ(m.read(b), "other");
    EXPECT_EQ(m.read(moved), std::string(300, 'x'));
}
