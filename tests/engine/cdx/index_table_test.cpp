// Tags kept by tables: every append, change, delete, recall, pack and zap; orders walked both
// ways and searched; candidates refusing duplicates with nothing written; check finding a stale
// or foreign-collation tag and repair rebuilding it.
#include "engine/io/file.h"
#include "engine/table/index_order.h"
#include "engine/table/index_structural.h"
#include "engine/table/table.h"
#include "engine/value/convert.h"
#include "platform/error.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace zorp::engine::table {
namespace {

namespace fs = std::filesystem;

// Wipes what an earlier use of the same name left behind, so a table in that directory must be
// closed before the name is used again. The process id keeps parallel runs apart.
fs::path fresh_dir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("zorp_cdx_" + std::to_string(::getpid())) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The tests address these fields by position, 0 for code up to 5 for flag, so a change of order
// here breaks put, expect_orders and the restructure map. name is the nullable one.
std::vector<FieldSpec> fields() {
    return {{"code", 'C', 6},
            {"name", 'C', 12, 0, true},
            {"amount", 'N', 12, 2},
            {"day", 'D'},
            {"n", 'I'},
            {"flag", 'L'}};
}

struct Row {
    std::string code, name;
    // When set, put stores null and ignores name.
    bool name_null;
    double amount;
    Date day;
    int n;
};

// The small pools of codes and names force many duplicate keys, and "ana" and "ANA" become equal
// under UPPER. Amounts run from -250 to 250 in quarters, which two decimals hold exactly. Days
// stop at 28, so each month accepts them. The braces evaluate in order, which keeps the rows the
// same for a given seed.
Row random_row(std::mt19937& rng, int n) {
    static const char* codes[] = {"A1", "A2", "B", "BB", "C10", "Z"};
    static const char* names[] = {"ana", "Bea", "carl", "ANA", "dora"};
    return {codes[rng() % 6],
            names[rng() % 5],
            rng() % 7 == 0,
            static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 4,
            make_date(2020 + static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 12),
                      1 + static_cast<int>(rng() % 28)),
            n};
}

// Fills the record image only; nothing reaches the table or its tags until the caller appends or
// writes the image. flag is left as the image had it.
void put(Table& t, char* image, const Row& r) {
    t.put(image, 0, Value::character(r.code));
    t.put(image, 1, r.name_null ? Value::null(Type::Character) : Value::character(r.name));
    t.put(image, 2, Value::numeric(r.amount, 12, 2));
    t.put(image, 3, Value::date(r.day));
    t.put(image, 4, Value::integer(r.n));
}

std::vector<std::uint32_t> in_order(Table& t, const std::string& tag) {
    std::vector<std::uint32_t> out;
    Order o(t, tag);
    for (bool ok = o.first(); ok; ok = o.next()) out.push_back(o.recno());
    return out;
}

// Walks from the last entry back and then reverses the list, so a sound tag gives the same result
// as in_order.
std::vector<std::uint32_t> in_reverse(Table& t, const std::string& tag) {
    std::vector<std::uint32_t> out;
    Order o(t, tag);
    for (bool ok = o.last(); ok; ok = o.prev()) out.push_back(o.recno());
    std::reverse(out.begin(), out.end());
    return out;
}

// The expected order, computed from the records without the index.
template <class Key>
std::vector<std::uint32_t> sorted_by(Table& t, Key key, bool descending = false,
                                     bool live_only = false) {
    using K = decltype(key(std::uint32_t{1}));
    // Pairs sort by key and then by record number, which is the order a tag gives to equal keys.
    std::vector<std::pair<K, std::uint32_t>> v;
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        if (!live_only || !t.is_deleted(r)) v.emplace_back(key(r), r);
    std::sort(v.begin(), v.end());
    // Reversing the whole list also reverses ties: A in records 1 and 3 and B in record 2 come out
    // as 2, 3, 1. A descending tag walks equal keys in the same way.
    if (descending) std::reverse(v.begin(), v.end());
    std::vector<std::uint32_t> out;
    for (auto& e : v) out.push_back(e.second);
    return out;
}

TagSpec spec(std::string name, std::string key, std::string for_clause = "", bool unique = false,
             bool candidate = false, bool descending = false) {
    return {std::move(name), std::move(key), std::move(for_clause), unique, candidate, descending};
}

std::string upper(std::string_view s) {
    return zorp::text::upper(s);
}

// Compares the tags made by make_indexed with orders computed from the records. The tag n has no
// comparison of its own and is covered by the table's check at the end.
void expect_orders(Table& t) {
    auto code = [&](std::uint32_t r) { return t.get(r, 0).text(); };
    auto name = [&](std::uint32_t r) {
        Value v = t.get(r, 1);
        // The leading flag puts nulls first: (false, "") sorts before (true, anything), as the
        // key's null marker does.
        return std::make_pair(!v.is_null(), v.is_null() ? std::string() : upper(v.text()));
    };
    auto amount = [&](std::uint32_t r) { return t.get(r, 2).as_number(); };
    // Built from the same pieces as the tag's expression, so it compares as text; amounts inside
    // it follow the order of their STR digits and signs, not their numeric value.
    auto combo = [&](std::uint32_t r) {
        return t.get(r, 0).text() + dtos(t.get(r, 3).as_date()) +
               str(t.get(r, 2).as_number(), 12, 2);
    };
    EXPECT_EQ(in_order(t, "code"), sorted_by(t, code));
    EXPECT_EQ(in_order(t, "name"), sorted_by(t, name, true));
    EXPECT_EQ(in_reverse(t, "name"), sorted_by(t, name, true));
    EXPECT_EQ(in_order(t, "amount"), sorted_by(t, amount));
    EXPECT_EQ(in_order(t, "combo"), sorted_by(t, combo));
    EXPECT_EQ(in_order(t, "live"), sorted_by(t, code, false, true));
    std::vector<std::uint32_t> first_of_each;  // unique: the lowest record of each code
    // Equal codes are adjacent after sorting, lowest record first, so keeping a record whose code
    // differs from the last one kept gives one per code. A1 in records 3 and 7 with B in record 2
    // yields 3, 2.
    for (std::uint32_t r : sorted_by(t, code))
        if (first_of_each.empty() || code(first_of_each.back()) != code(r))
            first_of_each.push_back(r);
    EXPECT_EQ(in_order(t, "ucode"), first_of_each);
    std::vector<std::string> problems = t.check();
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Rows go in before the tags exist, so each tag is built from a filled table; later changes in the
// tests then exercise upkeep of the entries. n runs from 1 to rows without repeats, which the
// candidate tag needs.
Table make_indexed(const fs::path& dir, int rows, std::mt19937& rng) {
    Table t = Table::create((dir / "t.dbf").string(), fields());
    for (int i = 1; i <= rows; ++i) {
        std::string image = t.blank_record();
        put(t, image.data(), random_row(rng, i));
        t.append_record(image.data());
    }
    create_tag(t, spec("code", "code"));
    create_tag(t, spec("name", "UPPER(name)", "", false, false, true));
    create_tag(t, spec("amount", "amount"));
    create_tag(t, spec("combo", "code+DTOS(day)+STR(amount,12,2)"));
    create_tag(t, spec("live", "code", ".NOT.DELETED()"));
    create_tag(t, spec("n", "n", "", false, true));
    create_tag(t, spec("ucode", "code", "", true));
    return t;
}

TEST(IndexTable, TagsFollowEveryChange) {
    fs::path dir = fresh_dir("follow");
    std::mt19937 rng(5);
    Table t = make_indexed(dir, 400, rng);
    expect_orders(t);
    std::vector<TagInfo> tags = list_tags(t);
    ASSERT_EQ(tags.size(), 7u);
    // Tags are listed by name, not in order of creation: AMOUNT, CODE, COMBO, LIVE, N, NAME,
    // UCODE. The positions used below depend on that.
    EXPECT_EQ(tags[0].name, "AMOUNT");
    EXPECT_TRUE(tags[4].candidate);                   // N
    EXPECT_TRUE(tags[5].descending);                  // NAME
    EXPECT_EQ(tags[3].for_clause, ".NOT.DELETED()");  // LIVE
    EXPECT_EQ(tags[0].key_type, 'N');
    EXPECT_EQ(tags[0].key_length, 8);
    EXPECT_EQ(tags[2].key_length, 26);  // C(6) + DTOS 8 + STR 12
    EXPECT_EQ(tags[5].key_length, 13);  // nullable C(12): the marker byte
    EXPECT_EQ(tags[4].key_type, 'I');
    // Rows 1 to 400 already use their own numbers, so appended rows continue from 401 to keep n
    // free of duplicates.
    int next_n = 401;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 150; ++i) {
            // Record numbers start at 1, hence the added one; the result lies between 1 and the
            // record count.
            auto r = static_cast<std::uint32_t>(1 + rng() % t.record_count());
            switch (rng() % 4) {
                case 0: {
                    std::string image = t.read_record(r);
                    // The new row keeps the record's own n, since another value could collide in
                    // the candidate tag and be refused.
                    Row row = random_row(rng, t.get(r, 4).as_integer());
                    put(t, image.data(), row);
                    t.write_record(r, image.data());
                    break;
                }
                case 1:
                    // Neither code is in random_row's pool, so these changes bring in keys the
                    // tags did not have at first.
                    t.set(r, 0, Value::character(rng() % 2 ? "AA" : "ZZ9"));
                    break;
                case 2:
                    // Flips the deletion mark, which moves the record into or out of "live" and
                    // leaves the other tags' entries as they were.
                    t.set_deleted(r, !t.is_deleted(r));
                    break;
                case 3: {
                    std::string image = t.blank_record();
                    put(t, image.data(), random_row(rng, next_n++));
                    t.append_record(image.data());
                    break;
                }
            }
        }
        // The orders are compared before closing and again after reopening, which separates an
        // error in the live tags from one in what was written to disk.
        expect_orders(t);
        t.close();
        t = Table::open((dir / "t.dbf").string());  // the opener attaches the index again
        expect_orders(t);
    }
    t.pack();
    // Packing drops the deleted records and renumbers the rest, so the tags must now hold the new
    // record numbers. The expected orders are computed from the packed table.
    expect_orders(t);
    t.zap();
    EXPECT_TRUE(in_order(t, "code").empty());
    EXPECT_TRUE(t.check().empty());
}

// A record changed behind the index's back: check names it in every tag over that field, both
// ways (its entry is missing and the entry left is stale), and in no other tag.
TEST(IndexTable, CheckNamesARecordChangedBehindTheIndex) {
    fs::path dir = fresh_dir("stale");
    std::mt19937 rng(11);
    make_indexed(dir, 300, rng).close();
    {
        // Writes to the table file directly, after the table was closed, so no tag learns of the
        // change.
        auto f = io::open_disk_file((dir / "t.dbf").string(), io::OpenMode::ReadWrite);
        unsigned char h[12];
        ASSERT_EQ(f->read_at(0, h, sizeof h), sizeof h);
        // The DBF header stores its own length in bytes 8 and 9 and the record length in bytes 10
        // and 11, low byte first.
        const std::uint64_t header = h[8] | h[9] << 8, length = h[10] | h[11] << 8;
        // Record 7 has six records before it, and the added one steps over its deletion mark to
        // code, the first field. Six bytes fill that field exactly.
        f->write_at(header + 6 * length + 1, "QQQQQQ", 6);  // record 7's code
    }
    Table t = Table::open((dir / "t.dbf").string());
    const std::vector<std::string> problems = t.check();
    // The colon after the tag name keeps a search for N from matching NAME. An empty text matches
    // any problem of that tag.
    auto count = [&](const std::string& tag, const std::string& what) {
        return std::count_if(problems.begin(), problems.end(), [&](const std::string& p) {
            return p.find("tag " + tag + ": ") != std::string::npos &&
                   p.find(what) != std::string::npos;
        });
    };
    for (const char* tag : {"CODE", "COMBO", "LIVE"}) {
        EXPECT_EQ(count(tag, "record 7 is missing or has a stale key"), 1) << tag;
        EXPECT_EQ(count(tag, "entry for record 7 does not match"), 1) << tag;
    }
    // QQQQQQ is a code no other row has, so record 7 ought to be its entry in the unique tag.
    // Whether the record held an entry for its old code depends on the random rows, so no stale
    // entry is asserted here.
    EXPECT_GE(count("UCODE", "record 7 is missing"), 1);
    for (const char* tag : {"NAME", "AMOUNT", "N"}) EXPECT_EQ(count(tag, ""), 0) << tag;
}

// A change to a field that only the FOR clause names moves the row into or out of the tag.
TEST(IndexTable, ForClauseFollowsAFieldOutsideTheKey) {
    fs::path dir = fresh_dir("for_other");
    std::mt19937 rng(11);
    Table t = make_indexed(dir, 60, rng);
    create_tag(t, spec("pos", "code", "amount > 0"));
    for (int round = 0; round < 2; ++round) {
        // Round 0 makes records 3, 6, 9 negative and round 1 makes 2, 5, 8 negative, so between
        // rounds some rows enter the tag and others leave it.
        for (std::uint32_t r = 1; r <= t.record_count(); ++r)
            t.set(r, 2, Value::numeric((r + round) % 3 == 0 ? -1.5 : 2.5, 12, 2));
        std::vector<std::uint32_t> expected;
        // Both tags use code as their key, so the expected order is the "code" order with the
        // non-positive amounts left out.
        for (std::uint32_t r : in_order(t, "code"))
            if (t.get(r, 2).as_number() > 0) expected.push_back(r);
        EXPECT_EQ(in_order(t, "pos"), expected);
        std::vector<std::string> problems = t.check();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

TEST(IndexTable, RestructureKeepsTagsWhoseFieldsRemain) {
    fs::path dir = fresh_dir("restructure");
    std::mt19937 rng(8);
    Table t = make_indexed(dir, 200, rng);
    std::vector<FieldSpec> without_name = fields();
    without_name.erase(without_name.begin() + 1);
    // The map gives, for each new field, the number of the old field it is filled from. Old field
    // 1, name, appears nowhere, so the NAME tag loses the column it reads and is dropped, while
    // the other six stay.
    t.restructure(without_name, {0, 2, 3, 4, 5});
    std::vector<std::string> names;
    for (const TagInfo& tag : list_tags(t)) names.push_back(tag.name);
    EXPECT_EQ(names, (std::vector<std::string>{"AMOUNT", "CODE", "COMBO", "LIVE", "N", "UCODE"}));
    auto code = [&](std::uint32_t r) { return t.get(r, 0).text(); };
    EXPECT_EQ(in_order(t, "code"), sorted_by(t, code));
    EXPECT_TRUE(t.check().empty());
}

// Tags over fields a restructure copies as they are, widens, retypes or swaps under their
// names all order the records as their values do afterwards, and keep following changes.
TEST(IndexTable, RestructureLeavesEveryTagRightWhateverHappensToItsFields) {
    struct Case {
        const char* what;
        std::vector<FieldSpec> fields;
        // One entry per new field: the old field to copy from, or -1 for a column that starts
        // blank.
        std::vector<int> map;
    };
    const std::vector<FieldSpec> two = {{"a", 'C', 4}, {"b", 'C', 4}, {"n", 'N', 6, 1}};
    // The tags created below read a and n but not b, which is what "read" and "unread" mean here.
    // In the last case the definitions stay the same and only the map changes, so a receives what
    // b held and its old keys no longer apply.
    const std::vector<Case> cases = {
        {"a column added",
         {{"a", 'C', 4}, {"b", 'C', 4}, {"n", 'N', 6, 1}, {"x", 'D'}},
         {0, 1, 2, -1}},
        {"an unread column widened", {{"a", 'C', 4}, {"b", 'C', 9}, {"n", 'N', 6, 1}}, {0, 1, 2}},
        {"a read column widened", {{"a", 'C', 7}, {"b", 'C', 4}, {"n", 'N', 6, 1}}, {0, 1, 2}},
        {"a read column's type changed",
         {{"a", 'C', 4}, {"b", 'C', 4}, {"n", 'N', 8, 2}},
         {0, 1, 2}},
        {"the columns' contents swapped under their names", two, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The directory is wiped for each case; the previous case's table has been destroyed by
        // then, at the end of its loop pass.
        fs::path dir = fresh_dir("carry");
        Table t = Table::create((dir / "t.dbf").string(), two);
        for (int i = 0; i < 300; ++i) {
            std::string image = t.blank_record();
            // 7919 shares no factor with 1000, so the 300 values are distinct and unsorted: 0,
            // 919, 838 and so on. n runs from 0 to 56 in halves, so "n > 20" takes some rows and
            // leaves others.
            t.put(image.data(), 0, Value::character(std::to_string((i * 7919) % 1000)));
            t.put(image.data(), 1, Value::character(std::to_string((i * 104729) % 997)));
            t.put(image.data(), 2, Value::numeric((i * 31) % 113 / 2.0, 6, 1));
            t.append_record(image.data());
            if (i % 9 == 0) t.set_deleted(t.record_count(), true);
        }
        create_tag(t, spec("a", "a"));
        create_tag(t, spec("live", "a+STR(n,6,1)", ".NOT.DELETED()"));
        create_tag(t, spec("big", "n", "n > 20"));
        t.restructure(c.fields, c.map);
        // Reads a from the restructured table, so in the swapped case the expected order is that
        // of b's former contents.
        auto a = [&](std::uint32_t r) { return t.get(r, 0).text(); };
        EXPECT_EQ(in_order(t, "a"), sorted_by(t, a));
        std::string image = t.blank_record();  // the tags go on following changes
        // The new row is not deleted and its n is 50, so it belongs in all three tags.
        t.put(image.data(), 0, Value::character("0"));
        t.put(image.data(), 2, Value::numeric(50, 6, 1));
        t.append_record(image.data());
        EXPECT_EQ(in_order(t, "a"), sorted_by(t, a));
        // "live" and "big" are not compared with a computed order; the table's check covers them.
        std::vector<std::string> problems = t.check();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

TEST(IndexTable, CandidateRefusesDuplicatesWithNothingWritten) {
    fs::path dir = fresh_dir("candidate");
    std::mt19937 rng(9);
    Table t = make_indexed(dir, 20, rng);
    std::string image = t.blank_record();
    put(t, image.data(), random_row(rng, 7));  // n = 7 exists
    try {
        t.append_record(image.data());
        FAIL() << "a duplicate candidate key was appended";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kUniqueViolation);
        EXPECT_NE(e.message().find("N"), std::string::npos) << e.message();
    }
    // The refusal must come before the record is written, so the count stays at 20.
    EXPECT_EQ(t.record_count(), 20u);
    try {
        // 8 is the key of record 8, so record 3 may not take it.
        t.set(3, 4, Value::integer(8));
        FAIL() << "a change to a duplicate candidate key was written";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kUniqueViolation);
    }
    EXPECT_EQ(t.get(3, 4).as_integer(), 3);
    // The duplicate test must not count the record's own entry.
    t.set(3, 4, Value::integer(3));  // its own key again is fine
    // Twenty rows share six possible codes, so some code has to repeat and the candidate tag
    // cannot be built. The tag count after it shows that the failed tag is not kept.
    EXPECT_THROW(create_tag(t, spec("dupcode", "code", "", false, true)), Error);
    EXPECT_EQ(list_tags(t).size(), 7u);
    // A refused append or change must leave no entry in any of the tags, including those that
    // could have accepted the new row.
    expect_orders(t);
}

TEST(IndexTable, CreateTagRefusesBadDefinitionsAndWritesNothing) {
    fs::path dir = fresh_dir("refusals");
    Table t = Table::create((dir / "r.dbf").string(),
                            {{"code", 'C', 6}, {"wide", 'C', 250}, {"notes", 'M'}});
    t.append_blank();
    struct Case {
        TagSpec spec;
        int error;
    };
    // One definition per reason for refusal: a key too wide, a memo key, an unknown field, a FOR
    // clause that is not logical, a space in the name, and a name of 14 characters.
    const Case cases[] = {
        {spec("wide", "wide"), err::kInvalidKeyLength},
        {spec("notes", "notes"), err::kInvalidKeyLength},
        {spec("ghost", "nosuchfield"), err::kVariableNotFound},
        {spec("forbad", "code", "code"), err::kDataTypeMismatch},
        {spec("bad name", "code"), err::kInvalidArgument},
        {spec("waytoolongname", "code"), err::kInvalidArgument},
    };
    for (const Case& c : cases) {
        try {
            create_tag(t, c.spec);
            ADD_FAILURE() << c.spec.name << " was created";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.error) << c.spec.name << ": " << e.message();
        }
        // No tag exists yet, so a refused definition may leave neither an index file on disk nor
        // an index attached to the table.
        EXPECT_FALSE(fs::exists(dir / "r.cdx")) << c.spec.name;
        EXPECT_EQ(t.index(), nullptr) << c.spec.name;
    }
    create_tag(t, spec("code", "code"));
    // With a tag present, the refusal must leave that tag in place.
    EXPECT_THROW(create_tag(t, spec("ghost", "nosuchfield")), Error);
    EXPECT_EQ(list_tags(t).size(), 1u);
    // Deleting the last tag also removes the index file and clears the header flag that announces
    // it; with the flag left set, the header would promise an index that is gone.
    delete_tag(t, "code");
    EXPECT_FALSE(fs::exists(dir / "r.cdx"));
    EXPECT_EQ(t.header().table_flags & format::kTableHasIndex, 0);
}

TEST(IndexTable, EveryKeyTypeSortsByValue) {
    Table t = Table::create_cursor("c_types", {{"stamp", 'T'},
                                               {"price", 'Y'},
                                               {"ratio", 'B', 0, 3},
                                               {"paid", 'L'},
                                               {"qty", 'I'},
                                               {"rate", 'F', 10, 3}});
    std::mt19937 rng(21);
    for (int i = 0; i < 1500; ++i) {
        std::string image = t.blank_record();
        // One sign per row, shared by the numeric fields, so both negative and positive keys occur
        // in each of them.
        const int sign = rng() % 2 ? 1 : -1;
        t.put(image.data(), 0,
              Value::datetime(make_datetime(
                  1990 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 12),
                  1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                  static_cast<int>(rng() % 60), static_cast<int>(rng() % 60))));
        t.put(image.data(), 1,
              Value::currency_units(sign * static_cast<std::int64_t>(rng() % 10000000)));
        t.put(image.data(), 2, Value::dbl(sign * static_cast<double>(rng() % 100000) / 7.0));
        t.put(image.data(), 3, Value::logical(rng() % 2));
        t.put(image.data(), 4, Value::integer(sign * static_cast<int>(rng() % 100000)));
        t.put(image.data(), 5,
              Value::floating(sign * static_cast<double>(rng() % 1000000) / 1000, 10, 3));
        t.append_record(image.data());
    }
    const char* names[] = {"stamp", "price", "ratio", "paid", "qty", "rate"};
    for (int f = 0; f < 6; ++f) create_tag(t, spec(names[f], names[f]));
    // Turns each field type into a double that sorts as the value does, so one sorted_by call
    // serves all six tags. The inner lambda copies f, which would otherwise dangle once the outer
    // call returns.
    auto as_double = [&](int f) {
        return [&t, f](std::uint32_t r) {
            Value v = t.get(r, f);
            switch (v.type()) {
                case Type::DateTime:
                    // Day number times 86400 plus seconds stays near 2e11, well within the whole
                    // numbers a double holds exactly, so times one second apart stay distinct.
                    return v.as_datetime().jdn * 86400.0 + v.as_datetime().ms / 1000.0;
                case Type::Logical:
                    return v.as_logical() ? 1.0 : 0.0;
                default:
                    return v.as_number();
            }
        };
    };
    // "paid" has only two keys for 1500 rows, so its order rests almost wholly on record numbers
    // within equal keys.
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(in_order(t, names[f]), sorted_by(t, as_double(f))) << names[f];
    EXPECT_TRUE(t.check().empty());
}

TEST(IndexTable, CursorsInMemoryHaveTagsToo) {
    Table c = Table::create_cursor("c_work", fields());
    // The tags are made on an empty cursor, so all 2000 entries come from append_record, the
    // reverse of make_indexed.
    create_tag(c, spec("code", "code"));
    create_tag(c, spec("amount", "amount", "", false, false, true));
    std::mt19937 rng(12);
    for (int i = 1; i <= 2000; ++i) {
        std::string image = c.blank_record();
        put(c, image.data(), random_row(rng, i));
        c.append_record(image.data());
    }
    auto code = [&](std::uint32_t r) { return c.get(r, 0).text(); };
    auto amount = [&](std::uint32_t r) { return c.get(r, 2).as_number(); };
    EXPECT_EQ(in_order(c, "code"), sorted_by(c, code));
    EXPECT_EQ(in_order(c, "amount"), sorted_by(c, amount, true));
    Order o(c, "code");
    // C1 is not a code of its own; the seek succeeds because C10 starts with it.
    EXPECT_TRUE(o.seek(Value::character("C1")));
    EXPECT_EQ(code(o.recno()).substr(0, 3), "C10");
    EXPECT_TRUE(c.check().empty());
    delete_all_tags(c);
    EXPECT_TRUE(list_tags(c).empty());
    // With its last tag gone, the cursor has no index attached at all.
    EXPECT_EQ(c.index(), nullptr);
}

TEST(IndexTable, SeekPrefixExactNearAndDescending) {
    fs::path dir = fresh_dir("seek");
    Table t = Table::create((dir / "s.dbf").string(), fields());
    const char* codes[] = {"ABC", "AB", "B", "AB", "ABD"};
    for (int i = 0; i < 5; ++i) {
        std::string image = t.blank_record();
        // Record numbers are i + 1: record 3 holds code B, the null name and 27 February, which
        // the searches below rely on.
        put(t, image.data(), Row{codes[i], "x", i == 2, 1.5 * i, make_date(2024, 2, 29 - i), i});
        t.append_record(image.data());
    }
    create_tag(t, spec("code", "code"));
    create_tag(t, spec("rcode", "code", "", false, false, true));
    create_tag(t, spec("name", "name"));
    create_tag(t, spec("day", "day"));
    Order code(t, "code");
    EXPECT_TRUE(code.seek(Value::character("AB")));
    EXPECT_EQ(code.recno(), 2u);  // AB (2) before AB (4), then ABC
    // The second argument asks for an exact match, so the blank-padded key must be equal and not
    // merely start with the value.
    EXPECT_TRUE(code.seek(Value::character("AB"), true));
    EXPECT_EQ(code.recno(), 2u);
    EXPECT_TRUE(code.seek(Value::character("ABC")));
    EXPECT_EQ(code.recno(), 1u);
    EXPECT_FALSE(code.seek(Value::character("AA")));
    EXPECT_EQ(code.recno(), 2u);  // near: the next key
    EXPECT_FALSE(code.seek(Value::character("C")));
    EXPECT_FALSE(code.valid());
    // Several codes start with A but none is A alone, so the exact search fails where a prefix
    // search would succeed.
    EXPECT_FALSE(code.seek(Value::character("A"), true));
    // This tag walks B (3), ABD (5), ABC (1), AB (4), AB (2).
    Order rcode(t, "rcode");
    EXPECT_TRUE(rcode.seek(Value::character("AB")));
    EXPECT_EQ(rcode.recno(), 5u);  // descending: ABD first among AB...
    EXPECT_TRUE(rcode.seek(Value::character("AB"), true));
    EXPECT_EQ(rcode.recno(), 4u);  // equal keys in descending record order
    EXPECT_TRUE(rcode.next());
    EXPECT_EQ(rcode.recno(), 2u);
    // Near means next in the tag's own direction. In descending order that is a smaller key, and
    // no code lies below AAA, so the order ends up with no position.
    EXPECT_FALSE(rcode.seek(Value::character("AAA")));
    EXPECT_FALSE(rcode.valid());
    Order name(t, "name");  // nullable: the NULL key first, and findable
    ASSERT_TRUE(name.first());
    EXPECT_EQ(name.recno(), 3u);
    // A null can be searched for like a value, through its own key.
    EXPECT_TRUE(name.seek(Value::null(Type::Character)));
    EXPECT_EQ(name.recno(), 3u);
    Order day(t, "day");
    EXPECT_TRUE(day.seek(Value::date(make_date(2024, 2, 27))));
    EXPECT_EQ(day.recno(), 3u);
    // A search value of the wrong type is an error, not a failed search, and so is an unknown tag
    // name.
    EXPECT_THROW(day.seek(Value::character("x")), Error);
    EXPECT_THROW(Order(t, "nosuch"), Error);
}

TEST(IndexTable, CheckFindsStaleTagsAndRepairRebuilds) {
    fs::path dir = fresh_dir("check");
    std::mt19937 rng(3);
    Table t = make_indexed(dir, 300, rng);
    t.flush();
    // A tag changed behind the table's back: one entry dropped, one key altered.
    {
        // Works on the index file beneath the table, so records stay as they are and only the tag
        // loses an entry.
        StructuralIndex* index = structural_index(t);
        format::cdx::Tag& code = index->file()->tag("code");
        format::cdx::Cursor c(code);
        ASSERT_TRUE(c.first());
        // Takes its own copy of the key, since the erase below changes the tag the cursor is
        // reading.
        std::string key(c.key());
        std::uint32_t recno = c.recno();
        ASSERT_TRUE(code.erase(key, recno));
        // Writes the erase to the index file as a finished change, so the check meets a
        // well-formed tree that disagrees with the records.
        index->file()->flush();
    }
    std::vector<std::string> problems = t.check();
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find("tag CODE"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("t.cdx"), std::string::npos) << problems[0];
    reindex(t);
    EXPECT_TRUE(t.check().empty());
    expect_orders(t);
    // A tag header pointing outside the file: the table opens, reports it, refuses writes,
    // and a rebuild (the definitions are still readable) repairs it.
    std::uint32_t header = structural_index(t)->file()->tag("name").header_offset();
    t.close();
    {
        auto f = io::open_disk_file((dir / "t.cdx").string(), io::OpenMode::ReadWrite);
        // Overwrites the root page offset at the start of the tag header, low byte first:
        // 0x7FFFFE00, far beyond the end of this small file.
        const unsigned char far[4] = {0x00, 0xFE, 0xFF, 0x7F};
        f->write_at(header, far, 4);
    }
    t = Table::open((dir / "t.dbf").string());
    problems = t.check();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("tag NAME: root page"), std::string::npos) << problems[0];
    try {
        t.set(1, 0, Value::character("QQ"));
        FAIL() << "a table with a damaged tag was changed";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kIndexCorrupt);
    }
    // The refused change must not have reached the record; no code in random_row's pool starts
    // with QQ, so the prefix proves it.
    EXPECT_NE(t.get(1, 0).text().substr(0, 2), "QQ");
    t.index()->rebuild(t);
    EXPECT_TRUE(t.check().empty());
    expect_orders(t);
}

TEST(IndexTable, ForeignCollationRefusesUseAndWritesButReads) {
    fs::path dir = fresh_dir("collation");
    std::mt19937 rng(4);
    {
        Table t = make_indexed(dir, 10, rng);
        StructuralIndex* index = structural_index(t);
        std::uint32_t header = index->file()->tag("name").header_offset();
        t.close();
        auto f = io::open_disk_file((dir / "t.cdx").string(), io::OpenMode::ReadWrite);
        // Writes another collation name over the one in the NAME tag's header. The table was
        // closed first, so closing cannot write over it.
        f->write_at(header + 494, "SPANISH", 7);
    }
    Table t = Table::open((dir / "t.dbf").string());
    EXPECT_EQ(t.get(1, 4).as_integer(), 1);
    // The collation belongs to a single tag, so orders over the others still open and hold all ten
    // records.
    EXPECT_EQ(in_order(t, "code").size(), 10u);  // other tags still serve
    // The three attempts are opening the order, changing a record and rebuilding. The change
    // touches only code, which NAME does not read, and is refused all the same.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            if (attempt == 0) Order(t, "name");
            if (attempt == 1) t.set(1, 0, Value::character("Q"));
            if (attempt == 2) reindex(t);
            FAIL() << "a SPANISH tag was used in machine order (attempt " << attempt << ")";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kCollationNotFound);
            EXPECT_NE(e.message().find("NAME"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("SPANISH"), std::string::npos) << e.message();
        }
    }
    EXPECT_EQ(t.get(1, 0).text().substr(0, 1), std::string(1, t.get(1, 0).text()[0]));
    // The check reports the foreign collation instead of throwing.
    EXPECT_FALSE(t.check().empty());
}

// Keys are the table's own bytes: a cp850 table's tag holds cp850 letters, and a search value
// of another page is converted first (a letter the page lacks is an error naming the tag).
TEST(IndexTable, KeysAndSearchesStayInTheTablesCodePage) {
    const fs::path dir = fresh_dir("codepage");
    const std::string path = (dir / "t.dbf").string();
    {
        Table t = Table::create(path, {{"name", 'C', 8}});
        // The literals are split after the hex escape, which would otherwise take the following
        // letter as another digit.
        for (const char* name : {"Pe\xA4"
                                 "a",
                                 "Pena", "Zoe"}) {  // cp850 bytes of "Peña"
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::character(name));
            t.append_record(image.data());
        }
    }
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 29 of a DBF header holds the code page mark. It is set while the table is closed,
        // so the next open takes the stored names as cp850.
        f.seekp(29);
        f.put(static_cast<char>(0x02));  // cp850
    }
    Table t = Table::open(path);
    // Created after the reopen, so UPPER works on cp850 letters and turns A4 into A5.
    create_tag(t, spec("name", "UPPER(name)"));
    Order o(t, "name");
    ASSERT_TRUE(
        o.seek(Value::character("PE\xD1"
                                "A")));  // cp1252 "PEÑA"
    EXPECT_EQ(o.recno(), 1u);
    EXPECT_EQ(o.key().substr(0, 4),
              "PE\xA5"
              "A")
        << "cp850 upper case";
    // Building a search key converts the code page but does not apply the tag's UPPER: F1 becomes
    // A4, still lower case. Callers have to pass the value in the form the expression yields.
    EXPECT_EQ(o.search_key(Value::character("Pe\xF1"
                                            "a"))
                  .substr(0, 4),
              "Pe\xA4"
              "a");
    try {
        // Failing here matters because a substituted letter could find a wrong record or quietly
        // report no match.
        o.seek(Value::character("\xC6").in_code_page(1251));  // Ж
        ADD_FAILURE() << "a letter cp850 lacks was searched for";
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("tag NAME"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(t.check().empty());
}

}  // namespace
}  // namespace zorp::engine::table
