// Tag trees against a model: random inserts and erases with splits and merges, bulk builds,
// iteration both ways, prefix search, reopening from the bytes written, free-page reuse.
#include "engine/format/cdx_file.h"
#include "engine/io/file.h"

#include "platform/error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zorp::engine::format::cdx {
namespace {

using Entry = std::pair<std::string, std::uint32_t>;
using Model = std::set<Entry>;

std::vector<Entry> walk(Tag& tag) {
    std::vector<Entry> out;
    Cursor c(tag);
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(std::string(c.key()), c.recno());
    return out;
}

std::vector<Entry> walk_back(Tag& tag) {
    std::vector<Entry> out;
    Cursor c(tag);
    for (bool ok = c.last(); ok; ok = c.prev()) out.emplace_back(std::string(c.key()), c.recno());
    return {out.rbegin(), out.rend()};
}

// Opens the flushed tag again from the bytes written and checks it against the model.
template <class M>
void reopen_and_compare(io::File& file, std::unique_ptr<CdxFile>& cdx, Tag*& tag, const M& model) {
    cdx = std::make_unique<CdxFile>(file);
    tag = &cdx->tag("code");
    const std::vector<std::string> problems = tag->check();
    ASSERT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(walk(*tag), std::vector<Entry>(model.begin(), model.end()));
}

TagDefinition char_tag(std::string name, int length) {
    TagDefinition d;
    d.name = std::move(name);
    d.key_expression = "code";
    d.key = KeyFormat{KeyKind::Character, length, false};
    return d;
}

// Keys with long shared prefixes, trailing blanks and many duplicates: every compression case.
std::string random_key(std::mt19937& rng, int length) {
    static const char* stems[] = {"", "A", "AB", "ABC", "ABCD", "B", "ZZ", "M"};
    std::string k = stems[rng() % 8];
    int extra = static_cast<int>(rng() % 4);
    for (int i = 0; i < extra; ++i) k += static_cast<char>('a' + rng() % 3);
    k.resize(static_cast<std::size_t>(length), ' ');
    return k;
}

TEST(CdxTree, RandomChangesMatchTheModel) {
    for (int length : {6, 100, 240}) {  // 100, 240: 5 and 2 entries per interior page
        auto file = io::memory_file("t.cdx");
        auto cdx = CdxFile::create(*file);
        Tag* tag = &cdx->add_tag(char_tag("CODE", length));
        Model model;
        std::mt19937 rng(42 + length);
        for (int step = 0; step < 8000; ++step) {
            bool add = model.size() < 50 || rng() % 100 < 60 - (step > 5000 ? 30 : 0);
            if (add) {
                Entry e{random_key(rng, length), static_cast<std::uint32_t>(rng() % 1000000 + 1)};
                EXPECT_EQ(tag->insert(e.first, e.second), model.insert(e).second);
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                EXPECT_TRUE(tag->erase(it->first, it->second));
                model.erase(it);
            }
            if (step % 2000 == 1999) {
                ASSERT_EQ(walk(*tag), std::vector<Entry>(model.begin(), model.end()));
                ASSERT_EQ(walk_back(*tag), std::vector<Entry>(model.begin(), model.end()));
                cdx->flush();
                EXPECT_EQ(file->size() % 512, 0u);
                ASSERT_NO_FATAL_FAILURE(reopen_and_compare(*file, cdx, tag, model));
            }
        }
        EXPECT_FALSE(tag->erase(std::string(static_cast<std::size_t>(length), 'q'), 1));
    }
}

// Insertions only, so every leaf's size is carried from split to split rather than measured
// again: shuffled keys of varied compressibility, record numbers whose width grows past one,
// two and three bytes (up to 25 bits), then a run of ascending keys (the split that keeps the
// left page full). Every page must still fit when written and read back.
// A cache far smaller than the changes: dirty pages are written out as they are evicted, the
// cache stays within its budget, and the tree read back (before and after the flush) is the
// model's.
TEST(CdxTree, ChangesBeyondTheCacheBudgetSpillAndStayBounded) {
    constexpr std::size_t kBudget = 16 * 1024;
    auto file = io::memory_file("spill.cdx");
    auto cdx = CdxFile::create(*file);
    cdx->set_cache_budget(kBudget);
    Tag* tag = &cdx->add_tag(char_tag("CODE", 12));
    Model model;
    std::mt19937 rng(7);
    std::size_t peak = 0;
    for (int step = 0; step < 8000; ++step) {
        if (model.size() < 100 || rng() % 100 < 75) {
            Entry e{random_key(rng, 12), static_cast<std::uint32_t>(rng() % 1000000 + 1)};
            if (model.insert(e).second) tag->insert(e.first, e.second);
        } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            ASSERT_TRUE(tag->erase(it->first, it->second));
            model.erase(it);
        }
        peak = std::max(peak, cdx->cached_bytes());
    }
    // One operation may bring in a path of pages (and its splits) past the budget before the
    // next one trims.
    EXPECT_LE(peak, kBudget + 16 * 1024);
    ASSERT_EQ(walk(*tag), std::vector<Entry>(model.begin(), model.end()));
    ASSERT_EQ(walk_back(*tag), std::vector<Entry>(model.begin(), model.end()));
    cdx->flush();
    ASSERT_NO_FATAL_FAILURE(reopen_and_compare(*file, cdx, tag, model));
    // Checking the whole tree holds no more than the budget either.
    cdx->set_cache_budget(kBudget);
    struct Seen {
        CdxFile* cdx;
        std::size_t peak = 0, entries = 0;
    } seen{cdx.get()};
    const auto problems = tag->check(
        [](void* context, std::string_view, std::uint32_t) {
            auto& s = *static_cast<Seen*>(context);
            s.peak = std::max(s.peak, s.cdx->cached_bytes());
            ++s.entries;
        },
        &seen);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(seen.entries, model.size());
    EXPECT_LE(seen.peak, kBudget + 16 * 1024);
}

TEST(CdxTree, InsertOnlyGrowthKeepsEveryPageWithinItsSpace) {
    for (int length : {10, 24}) {
        auto file = io::memory_file("g.cdx");
        auto cdx = CdxFile::create(*file);
        Tag* tag = &cdx->add_tag(char_tag("CODE", length));
        Model model;
        std::mt19937 rng(17 + length);
        std::vector<int> order(12000);
        for (int i = 0; i < static_cast<int>(order.size()); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        auto add = [&](std::string key, std::uint32_t recno) {
            key.resize(static_cast<std::size_t>(length), ' ');
            EXPECT_EQ(tag->insert(key, recno), model.emplace(key, recno).second);
        };
        for (std::size_t i = 0; i < order.size(); ++i) {
            char b[32];
            std::snprintf(b, sizeof b, i % 3 ? "K%09d" : "%d", order[i] * 7);
            const auto at = static_cast<std::uint32_t>(i);
            const std::uint32_t recno = at < 4000   ? 1 + at * 13
                                        : at < 8000 ? 1 + at * 2111
                                                    : (1u << 24) + at * 1201;
            add(b, recno);
        }
        for (int i = 0; i < 3000; ++i) {
            char b[32];
            std::snprintf(b, sizeof b, "Z%08d", i);
            add(b, 0x01FF0000u + static_cast<std::uint32_t>(i));
        }
        cdx->flush();
        ASSERT_NO_FATAL_FAILURE(reopen_and_compare(*file, cdx, tag, model));
    }
}

// A unique tag keeps one entry per key: an insert of a key it has is refused whatever the
// record number, at every position in the tree (first, last and middle entries of leaves).
TEST(CdxTree, UniqueTagRandomChangesMatchTheModel) {
    auto file = io::memory_file("u.cdx");
    auto cdx = CdxFile::create(*file);
    TagDefinition d = char_tag("CODE", 6);
    d.unique = true;
    Tag* tag = &cdx->add_tag(d);
    std::map<std::string, std::uint32_t> model;
    std::mt19937 rng(5);
    for (int step = 0; step < 6000; ++step) {
        std::string key = random_key(rng, 6);
        key[5] = static_cast<char>('0' + rng() % 10);  // more distinct keys, still many repeats
        const auto recno = static_cast<std::uint32_t>(rng() % 1000 + 1);
        if (model.empty() || rng() % 100 < 70) {
            EXPECT_EQ(tag->insert(key, recno), model.emplace(key, recno).second) << key;
        } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            EXPECT_FALSE(tag->erase(it->first, it->second + 1));
            EXPECT_TRUE(tag->erase(it->first, it->second));
            model.erase(it);
        }
        if (step % 1500 == 1499) {
            cdx->flush();
            ASSERT_NO_FATAL_FAILURE(reopen_and_compare(*file, cdx, tag, model));
        }
    }
}

TEST(CdxTree, BulkBuildEqualsInsertsAndFreesPages) {
    auto file = io::memory_file("b.cdx");
    auto cdx = CdxFile::create(*file);
    Tag& built = cdx->add_tag(char_tag("BUILT", 20));
    Tag& inserted = cdx->add_tag(char_tag("INSERTED", 20));
    std::mt19937 rng(7);
    KeySet keys(20);
    for (std::uint32_t r = 1; r <= 30000; ++r) {
        std::string k = random_key(rng, 20);
        keys.add(k, r);
        inserted.insert(k, r);
    }
    keys.sort();
    built.build(keys);
    cdx->flush();
    EXPECT_TRUE(built.check().empty());
    EXPECT_EQ(walk(built), walk(inserted));
    EXPECT_EQ(walk(built).size(), 30000u);
    // Rebuilding frees the old tree's pages and the next build reuses nothing but the file end;
    // erasing everything then inserting again reuses the freed pages instead of growing.
    for (const auto& [k, r] : walk(inserted)) inserted.erase(k, r);
    cdx->flush();
    auto size = file->size();
    for (std::uint32_t r = 1; r <= 3000; ++r) inserted.insert(random_key(rng, 20), r);
    cdx->flush();
    EXPECT_EQ(file->size(), size);
    EXPECT_TRUE(inserted.check().empty());
}

// Two writers of one disk file taking turns, as processes do under the index lock: each
// refreshes before changing and flushes after; nothing is lost and the tree stays sound.
TEST(CdxTree, WritersTakingTurnsThroughTheCounter) {
    std::string path = ::testing::TempDir() + "turns_" + std::to_string(::getpid()) + ".cdx";
    {
        auto f = io::create_disk_file(path);
        auto cdx = CdxFile::create(*f);
        cdx->add_tag(char_tag("CODE", 12));
        cdx->flush();
    }
    auto fa = io::open_disk_file(path, io::OpenMode::ReadWrite);
    auto fb = io::open_disk_file(path, io::OpenMode::ReadWrite);
    CdxFile a(*fa), b(*fb);
    a.tag("code");  // both have read the directory before the other writes
    b.tag("code");
    Model model;
    std::mt19937 rng(3);
    for (std::uint32_t turn = 0; turn < 40; ++turn) {
        CdxFile& w = turn % 2 ? b : a;
        w.refresh();
        for (int i = 0; i < 150; ++i) {
            Entry e{random_key(rng, 12), turn * 1000 + static_cast<std::uint32_t>(i) + 1};
            w.tag("code").insert(e.first, e.second);
            model.insert(e);
        }
        if (turn % 5 == 4) {  // some erases too, so pages are freed and reused
            for (int i = 0; i < 100 && !model.empty(); ++i) {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                EXPECT_TRUE(w.tag("code").erase(it->first, it->second));
                model.erase(it);
            }
        }
        w.flush();
    }
    a.refresh();
    EXPECT_TRUE(a.tag("code").check().empty());
    EXPECT_EQ(walk(a.tag("code")), std::vector<Entry>(model.begin(), model.end()));
    std::remove(path.c_str());
}

TEST(CdxTree, SeekPrefixExactAndLast) {
    auto file = io::memory_file("s.cdx");
    auto cdx = CdxFile::create(*file);
    Tag& tag = cdx->add_tag(char_tag("NAME", 8));
    const char* names[] = {"ANA", "ANTON", "BEA", "BEA", "BEATRIZ", "CARL"};
    for (std::uint32_t i = 0; i < 6; ++i) {
        std::string k = names[i];
        k.resize(8, ' ');
        tag.insert(k, 10 - i);
    }
    Cursor c(tag);
    EXPECT_TRUE(c.seek("AN"));
    EXPECT_EQ(c.recno(), 10u);
    EXPECT_TRUE(c.seek("BEA"));  // equal keys in record order: 7 before 8
    EXPECT_EQ(c.recno(), 7u);
    EXPECT_TRUE(c.seek("BEA     "));  // exact: the blank-padded key
    EXPECT_EQ(c.recno(), 7u);
    EXPECT_TRUE(c.seek_last("BEA "));
    EXPECT_EQ(c.recno(), 8u);
    EXPECT_TRUE(c.seek_last("BEA"));
    EXPECT_EQ(c.recno(), 6u);  // BEATRIZ
    EXPECT_FALSE(c.seek("BZ"));
    EXPECT_EQ(c.key().substr(0, 4), "CARL");  // near: the next key
    EXPECT_FALSE(c.seek("D"));
    EXPECT_FALSE(c.valid());
    EXPECT_FALSE(c.seek_last("0"));
    EXPECT_FALSE(c.valid());
    // A cursor survives a change under it.
    ASSERT_TRUE(c.seek("BEA"));
    std::string bea = "BEA     ";
    tag.erase(bea, 7);
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.recno(), 8u);
}

// Searches one after another near the same place, as a seek followed by the check before an
// insert makes, with and without changes between them, agree with the model every time.
TEST(CdxTree, NearbySearchesAgreeWithTheModel) {
    auto file = io::memory_file("n.cdx");
    auto cdx = CdxFile::create(*file);
    Tag& tag = cdx->add_tag(char_tag("N", 6));
    std::set<std::string> model;
    auto key_of = [](unsigned n) {
        char b[8];
        std::snprintf(b, sizeof b, "%06u", n % 1000000);
        return std::string(b);
    };
    for (unsigned n = 0; n < 40000; n += 2) {
        tag.insert(key_of(n), n + 1);
        model.insert(key_of(n));
    }
    std::mt19937 rng(3);
    unsigned centre = 20000;
    for (int step = 0; step < 20000; ++step) {
        centre = (centre + rng() % 200) % 40000;
        const std::string k = key_of(centre + rng() % 40);
        const std::string prefix = k.substr(0, 1 + rng() % 6);
        Cursor c(tag);
        const auto it = model.lower_bound(prefix);
        const bool hit = it != model.end() && it->compare(0, prefix.size(), prefix) == 0;
        ASSERT_EQ(c.seek(prefix), hit) << prefix;
        ASSERT_EQ(c.valid(), it != model.end()) << prefix;
        if (c.valid()) {
            ASSERT_EQ(std::string(c.key()), *it) << prefix;
        }
        ASSERT_EQ(tag.find(k).has_value(), model.count(k) == 1) << k;
        if (step % 7 == 0 && model.insert(k).second) tag.insert(k, 1);
    }
}

TEST(CdxTree, UniqueAndCandidate) {
    auto file = io::memory_file("u.cdx");
    auto cdx = CdxFile::create(*file);
    TagDefinition d = char_tag("U", 3);
    d.unique = true;
    Tag& u = cdx->add_tag(d);
    EXPECT_TRUE(u.insert("abc", 5));
    EXPECT_FALSE(u.insert("abc", 2));
    KeySet keys(3);
    keys.add("xyz", 4);
    keys.add("xyz", 2);
    keys.add("abc", 9);
    keys.sort();
    u.build(keys);
    EXPECT_EQ(walk(u), (std::vector<Entry>{{"abc", 9}, {"xyz", 2}}));
    d.name = "C";
    d.unique = false;
    d.candidate = true;
    Tag& cand = cdx->add_tag(d);
    try {
        cand.build(keys);
        FAIL() << "duplicate keys accepted by a candidate tag";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kUniqueViolation);
        EXPECT_NE(e.message().find("C"), std::string::npos);
    }
    EXPECT_TRUE(walk(cand).empty());
    EXPECT_EQ(cand.options(), kOptCompound | kOptCandidate);
}

TEST(CdxTree, TagsDirectoryAndHeaderRoundTrip) {
    auto file = io::memory_file("d.cdx");
    {
        auto cdx = CdxFile::create(*file);
        TagDefinition d = char_tag("zeta", 10);
        d.key_expression = "UPPER(name)";
        d.for_expression = ".NOT.DELETED()";
        d.descending = true;
        cdx->add_tag(d);
        TagDefinition n;
        n.name = "Amount";
        n.key_expression = "amount";
        n.key = KeyFormat{KeyKind::Number, 9, true};
        cdx->add_tag(n).insert(std::string(9, '\0'), 3);
        cdx->add_tag(char_tag("GONE", 4));
        cdx->remove_tag("gone");
        cdx->flush();
    }
    CdxFile cdx(*file);
    std::vector<Tag*> tags = cdx.tags();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0]->name(), "AMOUNT");
    EXPECT_EQ(tags[0]->options(), kOptCompound | kOptNullable);
    EXPECT_EQ(tags[0]->key_format().length, 9);
    EXPECT_EQ(tags[1]->name(), "ZETA");
    EXPECT_TRUE(tags[1]->descending());
    EXPECT_EQ(tags[1]->key_expression(), "UPPER(name)");
    EXPECT_EQ(tags[1]->for_expression(), ".NOT.DELETED()");
    EXPECT_EQ(tags[1]->options(), kOptCompound | kOptFor);
    EXPECT_EQ(cdx.find("Gone"), nullptr);
    try {
        cdx.tag("gone");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kTagNotFound);
    }
    // Another writer advanced the counter: refresh drops what was cached.
    std::uint32_t before = cdx.counter();
    {
        CdxFile other(*file);
        other.tag("amount").insert(std::string("\x80") + std::string(8, 'x'), 4);
        other.flush();
    }
    EXPECT_TRUE(cdx.refresh());
    EXPECT_EQ(cdx.counter(), before + 1);
    EXPECT_EQ(walk(cdx.tag("amount")).size(), 2u);
    EXPECT_FALSE(cdx.refresh());
    // Unwritten changes are discarded by a refresh (a rolled-back transaction).
    cdx.tag("amount").insert(std::string("\x80") + std::string(8, 'y'), 5);
    EXPECT_TRUE(cdx.refresh());
    EXPECT_EQ(walk(cdx.tag("amount")).size(), 2u);
    EXPECT_FALSE(cdx.dirty());
}

}  // namespace
}  // namespace zorp::engine::format::cdx
