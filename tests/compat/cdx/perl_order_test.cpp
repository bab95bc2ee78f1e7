// Tags written by our engine, listed by Perl's XBase index reader: the same keys in the same
// order as our ordered iteration, for character, numeric and date keys, DTOS/STR
// concatenations, duplicates, a descending tag and trees of three levels.
#include "compat_util.h"

#include "engine/value/convert.h"
#include "platform/error.h"

#include <cstdio>
#include <random>

namespace cdxcompat {
namespace {

// The three flags are positional, so a descending tag has to spell out the empty FOR clause,
// unique and candidate first, as the RNAME tag in the test below does.
table::TagSpec spec(std::string name, std::string key, std::string for_clause = "",
                    bool unique = false, bool candidate = false, bool descending = false) {
    return {std::move(name), std::move(key), std::move(for_clause), unique, candidate, descending};
}

// Trims blanks only, because a character key is padded to its full width while the reader's
// listing shows it without the padding.
std::string rtrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// The result is compared as text with the reader's output, so the format matters: %.15g drops
// trailing zeros, and -12.50 becomes "-12.5".
std::string number_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// "key recno" lines in our order, keys shown as the Perl reader shows them.
std::string our_listing(table::Table& t, const std::string& tag, bool reverse) {
    table::Order o(t, tag);
    // The key kind is fixed for the whole tag. Keys that are not character, dates included, hold
    // an encoded number that get_number turns back into a double.
    bool character = o.key_format().kind == format::cdx::KeyKind::Character;
    std::vector<std::string> lines;
    for (bool ok = o.first(); ok; ok = o.next()) {
        std::string key =
            character ? rtrim(o.key()) : number_text(format::cdx::get_number(o.key().data()));
        lines.push_back(key + " " + std::to_string(o.recno()) + "\n");
    }
    // Whole lines are reversed, so the record numbers within a run of equal keys are turned round
    // too.
    if (reverse) std::reverse(lines.begin(), lines.end());
    std::string out;
    for (auto& l : lines) out += l;
    return out;
}

TEST(PerlIndexReader, ListsOurTagsInOurOrder) {
    if (::system("command -v index_dump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
    fs::path dir = fresh_dir("perl");
    table::Table t = table::Table::create(
        (dir / "ledger.dbf").string(),
        {{"code", 'C', 8}, {"name", 'C', 40}, {"amount", 'N', 12, 2}, {"day", 'D'}});
    // The fixed seed repeats the same random sequence on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(11);
    const int rows = 6000;
    for (int i = 1; i <= rows; ++i) {
        std::string image = t.blank_record();
        char code[16], name[48];
        // 6000 rows share 400 codes, about 15 rows each, so the order among equal keys is tested
        // too.
        std::snprintf(code, sizeof code, "C%03u",
                      static_cast<unsigned>(rng() % 400));  // duplicates
        std::snprintf(name, sizeof name, "Cuenta %05u %s", static_cast<unsigned>(rng() % 90000),
                      i % 3 ? "corriente" : "ahorro");
        t.put(image.data(), 0, Value::character(code));
        t.put(image.data(), 1, Value::character(name));
        // The cast to int comes before the subtraction because rng() is unsigned and would wrap
        // below zero. Amounts run from -1000.00 to 1000.00.
        t.put(image.data(), 2,
              Value::numeric(static_cast<double>(static_cast<int>(rng() % 200001) - 100000) / 100,
                             12, 2));
        // Days stop at 28 so that every month and year drawn gives a valid date.
        t.put(image.data(), 3,
              Value::date(make_date(1995 + static_cast<int>(rng() % 30),
                                    1 + static_cast<int>(rng() % 12),
                                    1 + static_cast<int>(rng() % 28))));
        t.append_record(image.data());
    }
    table::create_tag(t, spec("code", "code"));
    table::create_tag(t, spec("name", "UPPER(name)"));
    table::create_tag(t, spec("rname", "name", "", false, false, true));
    table::create_tag(t, spec("amount", "amount"));
    table::create_tag(t, spec("day", "day"));
    table::create_tag(t, spec("combo", "code+DTOS(day)+STR(amount,12,2)"));
    // Changes after the build: splits and merges as well as the bulk layout.
    for (int i = 0; i < 1500; ++i) {
        auto r = static_cast<std::uint32_t>(1 + rng() % rows);
        // C000 is the lowest generated code and C999 lies past the highest, C399, so changed rows
        // move to the two ends of the CODE tag.
        t.set(r, 0, Value::character(i % 2 ? "C000" : "C999"));
        if (i % 5 == 0) t.set(r, 2, Value::numeric(i, 12, 2));
    }
    // index_dump is a separate process that reads the file from disk, so pending pages have to be
    // written before it runs.
    t.flush();
    EXPECT_GE(table::structural_index(t)->file()->tag("name").levels(), 3);
    EXPECT_GE(table::structural_index(t)->file()->tag("combo").levels(), 3);
    const std::string cdx = (dir / "ledger.cdx").string();
    struct Case {
        const char* tag;
        const char* type;
        bool reverse;  // the reader walks stored order; ours walks a descending tag from its end
    };
    for (const Case& c :
         {Case{"CODE", "char", false}, Case{"NAME", "char", false}, Case{"RNAME", "char", true},
          Case{"AMOUNT", "num", false}, Case{"DAY", "num", false}, Case{"COMBO", "char", false}}) {
        std::string theirs =
            run("index_dump --type=" + std::string(c.type) + " " + cdx + " " + c.tag);
        std::string ours = our_listing(t, c.tag, c.reverse);
        // The count guards against two listings that agree only because both are cut short or
        // empty.
        EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), rows) << c.tag;
        EXPECT_EQ(theirs, ours) << c.tag;
    }
    // Called without a tag name, index_dump prints the tag names. They come out alphabetically,
    // not in the order of the create_tag calls above.
    EXPECT_EQ(run("index_dump --type=char " + cdx), "AMOUNT\nCODE\nCOMBO\nDAY\nNAME\nRNAME\n");
}

}  // namespace
}  // namespace cdxcompat
