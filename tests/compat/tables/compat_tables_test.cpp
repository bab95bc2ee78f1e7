// Independent readers against our engine: python3-dbf and dbfread read what we write, we read
// what python3-dbf writes, and the ground-truth tables written by a FoxPro runtime read with
// the right values and NULLs.
#include "engine/table/table.h"
#include "engine/value/convert.h"
#include "platform/calendar.h"
#include "platform/code_page.h"
#include "platform/text.h"
#include "support/run_zorp.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace zorp::engine;
using table::FieldSpec;
using table::Table;

namespace {

// The module checks and the scripts share this one path, so a module found by have_python_module
// is available to the scripts too.
const char* kPython = "/usr/bin/python3";

// Importing the module is the test: Python exits with a nonzero status when the import fails.
bool have_python_module(const char* module) {
    std::string cmd = std::string(kPython) + " -c 'import " + module + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    // A script that fails is reported even when the caller ignores its output, as those that only
    // write a table do. EXPECT lets the caller carry on with whatever was printed.
    EXPECT_EQ(rc, 0) << cmd;
    return out;
}

// One field as an outside reader printed it. The kind is "s" for text, with the value in hex, "n"
// for a number and "none" for nothing; dates and logicals are compared by value alone.
struct Seen {
    std::string kind, value;
};
using Readout = std::map<std::pair<std::uint32_t, std::string>, Seen>;

// Runs the helper script in the given mode and parses one line per field, made of record number,
// field name, kind and value separated by tabs. Records are numbered from 1. The extra argument
// goes into the command as it is, so callers quote it themselves.
Readout read_with(const std::string& mode, const fs::path& table, const std::string& extra = "") {
    Readout r;
    std::istringstream in(run(std::string(kPython) + " " + READ_TABLE_PY + " " + mode + " '" +
                              table.string() + "' " + extra));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string recno, name, kind, value;
        std::getline(fields, recno, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, kind, '\t');
        // The last part is read to the end of the line, so it may contain tabs, and it stays empty
        // when there is no value.
        std::getline(fields, value);
        // stoul throws on a line that does not start with a number, so stray output from the
        // script cannot pass unnoticed as a field.
        r[{static_cast<std::uint32_t>(std::stoul(recno)), name}] = {kind, value};
    }
    return r;
}

using zorp::testing::Outcome;

// Binary mode keeps each byte as stored, which the offset lookups and before-and-after comparisons
// need.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes a copy because it trims trailing blanks first, so padded and unpadded text compare equal:
// "C\xF1" with any padding gives "43f1".
std::string hex(std::string s) {
    // For a string of blanks only, find_last_not_of returns npos, adding 1 wraps to 0, and the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    static const char* digits = "0123456789abcdef";
    std::string out;
    // An unsigned char keeps the shift within 0 to 15; a negative char would index before the
    // start of the digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// An empty date gives an empty string, so it is not mistaken for a real day.
std::string iso(Date d) {
    if (d.empty()) return "";
    zorp::CivilDate c = civil(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

// Joins the date form and the time with a T, as in 2001-02-03T05:05:59. Milliseconds are read but
// left out, so the comparison is exact to the second only.
std::string iso(DateTime t) {
    if (t.empty()) return "";
    int h, m, s, ms;
    time_of_day(t, h, m, s, ms);
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", h, m, s);
    return iso(Date{t.jdn}) + buf;
}

// Our value against what a reader saw ("none" stands for an empty date, memo or blank number).
void expect_same(const Value& ours, const Seen& seen, const std::string& where) {
    SCOPED_TRACE(where);
    if (seen.kind == "none") {
        // What counts as nothing depends on our type. Blank text trims to empty hex, and an unset
        // logical or number reads as false or 0 on our side, so those are accepted as well.
        const bool empty = (ours.type() == Type::Date && ours.as_date().empty()) ||
                           (ours.type() == Type::DateTime && ours.as_datetime().empty()) ||
                           (ours.is_text() && hex(ours.text()).empty()) ||
                           (ours.type() == Type::Logical && !ours.as_logical()) ||
                           (ours.is_number() && ours.as_number() == 0);  // a blank N field
        EXPECT_TRUE(empty) << "reader saw nothing";
        return;
    }
    switch (ours.type()) {
        case Type::Character:
        case Type::Memo:
            EXPECT_EQ(seen.kind, "s");
            // Both sides are hex without trailing blanks, so the padding of a character field does
            // not count as a difference.
            EXPECT_EQ(hex(ours.text()), seen.value);
            break;
        case Type::Date:
            EXPECT_EQ(iso(ours.as_date()), seen.value);
            break;
        case Type::DateTime:
            EXPECT_EQ(iso(ours.as_datetime()), seen.value);
            break;
        case Type::Logical:
            EXPECT_EQ(seen.value, ours.as_logical() ? "1" : "0");
            break;
        // Covers the numeric types, currency included. The kind is asserted first because stod
        // throws on text that is not a number.
        default: {
            ASSERT_EQ(seen.kind, "n");
            const double theirs = std::stod(seen.value);
            // The tolerance is relative above 1 and absolute below it: 1e-9 for 0.25, but 10 for
            // -1e10. Exact currency values need the text comparison used in the currency test.
            EXPECT_NEAR(ours.as_number(), theirs, 1e-9 * std::max(1.0, std::fabs(theirs)));
        }
    }
}

// Every non-null field of every record against the reader's view.
void compare_all(Table& t, const Readout& seen,
                 const std::set<std::pair<std::uint32_t, std::string>>& nulls) {
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // continues with its next line.
    ASSERT_FALSE(seen.empty());
    // Records count from 1 and fields from 0.
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        for (int f = 0; f < t.field_count(); ++f) {
            const std::string& name = t.fields()[static_cast<std::size_t>(f)].name;
            const Value v = t.get(r, f);
            const bool vfp_null = nulls.count({r, name}) != 0;
            // Checked for every field, so a null we report wrongly fails just as one we miss.
            EXPECT_EQ(v.is_null(), vfp_null) << name << " of record " << r;
            // Nulls are settled by the set alone. The reader's view of such a field is not
            // consulted, because dbfread knows nothing of null bits.
            if (v.is_null()) continue;
            auto it = seen.find({r, name});
            // Names are matched exactly, so the reader has to print them in the case our header
            // gives.
            ASSERT_NE(it, seen.end()) << name << " of record " << r << " not seen by the reader";
            expect_same(v, it->second, name + " of record " + std::to_string(r));
        }
    }
}

// The test program's scratch folder, removed when the program ends.
const fs::path& scratch_root() {
    // Created on the first call and destroyed at normal program exit, so the tests that use
    // fresh_dir share one root. The process id keeps parallel runs apart.
    static const struct Root {
        fs::path path = fs::temp_directory_path() / ("zorp_compat_" + std::to_string(::getpid()));
        ~Root() {
            // The error_code form does not report errors by throwing; an exception leaving this
            // destructor would end the program.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } root;
    return root.path;
}

// Any folder of that name is emptied first, so two uses in one run need different names if both
// sets of files are to last.
fs::path fresh_dir(const std::string& name) {
    fs::path d = scratch_root() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

fs::path northwind() {
    return fs::path(ZORP_FIXTURES_DIR) / "northwind-vfp";
}

}  // namespace

TEST(CompatTables, GroundTruthTablesReadWithTheRightValuesAndNulls) {
    if (!fs::exists(northwind()))
        GTEST_SKIP() << "ground-truth folder " << northwind() << " is absent";
    if (!have_python_module("dbfread")) GTEST_SKIP() << "dbfread is not installed";
    // The parent of the fixtures folder is handed to the script in its vfpnull mode, which lists
    // the fields whose null bit is set.
    const fs::path formats = fs::path(ZORP_FIXTURES_DIR).parent_path();
    for (const char* name : {"orders", "employees", "products", "region"}) {
        SCOPED_TRACE(name);
        const fs::path dbf = northwind() / (std::string(name) + ".dbf");
        // Opened read-only because these are shared fixtures that other tests read as well.
        Table t = Table::open(dbf.string(), {io::OpenMode::ReadOnly});
        std::set<std::pair<std::uint32_t, std::string>> nulls;
        // Only the keys matter here: a field listed in this mode is null, whatever kind and value
        // are printed for it.
        for (const auto& [key, seen] : read_with("vfpnull", dbf, "'" + formats.string() + "'"))
            nulls.insert(key);
        compare_all(t, read_with("dbfread", dbf), nulls);
    }
    // Facts stated by the fixtures' description, independent of any reader.
    Table orders = Table::open((northwind() / "ORDERS.DBF").string(), {io::OpenMode::ReadOnly});
    EXPECT_EQ(orders.record_count(), 830u);
    EXPECT_EQ(orders.header().version, 0x31);
    EXPECT_EQ(orders.fields()[0].autoinc_next, 11078);
    EXPECT_TRUE(orders.get(1, orders.field("shipregion")).is_null());
    // A character field comes back padded to its width, so only the first five characters are
    // compared.
    EXPECT_EQ(orders.get(1, orders.field("shipcity")).text().substr(0, 5), "Reims");
    EXPECT_DOUBLE_EQ(orders.get(1, orders.field("freight")).as_number(), 32.38);
    // Three records known to have no shipping date, followed by 760, a direct neighbour of 761
    // that has one. A null bit read from the wrong record or position would upset one of them.
    for (std::uint32_t r : {761u, 772u, 792u})
        EXPECT_TRUE(orders.get(r, orders.field("shippeddat")).is_null()) << r;
    EXPECT_FALSE(orders.get(760, orders.field("shippeddat")).is_null());
    Table products = Table::open((northwind() / "products.dbf").string(), {io::OpenMode::ReadOnly});
    EXPECT_EQ(products.header().null_flags->width, 1);
    Table employees =
        Table::open((northwind() / "employees.dbf").string(), {io::OpenMode::ReadOnly});
    EXPECT_EQ(employees.memo()->block_size(), 64u);
    // check() returns the problems it finds, so an empty result means the table is consistent.
    EXPECT_TRUE(employees.check().empty());
}

TEST(CompatTables, OurTablesReadBackWithBothReaders) {
    if (!have_python_module("dbf") || !have_python_module("dbfread"))
        GTEST_SKIP() << "python3-dbf or dbfread missing";
    const fs::path dir = fresh_dir("ours");
    const fs::path path = dir / "every.dbf";
    {
        // One column for each of ten field types. The inner block destroys the writing table
        // before the readers open the file.
        Table t = Table::create(path.string(), {{"code", 'C', 8},
                                                {"amount", 'N', 14, 2},
                                                {"rate", 'F', 10, 4},
                                                {"day", 'D'},
                                                {"stamp", 'T'},
                                                {"paid", 'L'},
                                                {"notes", 'M'},
                                                {"qty", 'I'},
                                                {"ratio", 'B', 0, 3},
                                                {"price", 'Y'}});
        for (int i = 0; i < 30; ++i) {
            std::string image = t.blank_record();
            // The number is appended at run time because a digit written straight after \xF1 in
            // the literal would be taken as part of the escape. Every fifth row has an empty code.
            t.put(image.data(), 0, Value::character(i % 5 ? "C\xF1" + std::to_string(i) : ""));
            t.put(image.data(), 1, Value::numeric(i * 1234.5 - 9999.99));
            // Sevenths do not fit in four decimals, so the value is rounded when stored. This does
            // no harm, as the comparison uses the value read back from the file, not the one
            // computed here.
            t.put(image.data(), 2, Value::numeric(i / 7.0));
            // Every fourth date is empty. The others use day 28, valid in any month: row 29 gives
            // 2019-06-28.
            t.put(image.data(), 3,
                  Value::date(i % 4 ? make_date(1990 + i, 1 + i % 12, 28) : Date{}));
            t.put(image.data(), 4,
                  Value::datetime(i % 3 ? make_datetime(2001, 2, 3, i % 24, i, 59) : DateTime{}));
            t.put(image.data(), 5, Value::logical(i % 2 == 0));
            // Lengths grow from 0 to 1162 bytes, the last being 29 * 40 letters plus two. The text
            // ends in \xE9, not in a blank, so trimming cannot hide a lost tail.
            t.put(image.data(), 6,
                  Value::memo(i % 6 ? std::string(i * 40, char('a' + i % 26)) + " \xE9" : ""));
            t.put(image.data(), 7, Value::integer(i * -100000));
            t.put(image.data(), 8, Value::dbl(i * 0.125));
            // Currency is counted in units of 1/10000, so row 1 holds 9.8765.
            t.put(image.data(), 9, Value::currency_units(i * 98765));
            t.append_record(image.data());
        }
    }
    Table t = Table::open(path.string(), {io::OpenMode::ReadOnly});
    // No column here is nullable, so the null set is empty and any null we report fails the
    // comparison.
    compare_all(t, read_with("dbfread", path), {});
    compare_all(t, read_with("dbf", path), {});
}

// Currency extremes reach the file exactly and read back exactly with dbfread (as decimals).
TEST(CompatTables, CurrencyExtremesRoundTripThroughDbfread) {
    if (!have_python_module("dbfread")) GTEST_SKIP() << "dbfread missing";
    const fs::path path = fresh_dir("currency") / "money.dbf";
    // The first two are the largest and smallest 64-bit integers divided by 10000, and -0.0001 is
    // a single unit below zero.
    const char* amounts[] = {"922337203685477.5807", "-922337203685477.5808", "922337203685.4775",
                             "-0.0001", "1.2345"};
    {
        Table t = Table::create(path.string(), {{"amount", 'Y'}});
        for (const char* a : amounts) {
            std::string image = t.blank_record();
            // parse_currency is dereferenced without a test, so each text in the list has to be a
            // valid amount.
            t.put(image.data(), 0, Value::currency_units(*parse_currency(a)));
            t.append_record(image.data());
        }
    }
    std::string expected;
    for (const char* a : amounts) expected += std::string(a) + "\n";
    // Compared as text because a double holds about 16 digits and the extremes have 19. The
    // amounts are written with four decimals to match the way the reader's decimals print.
    EXPECT_EQ(run(std::string(kPython) + " -c \"from dbfread import DBF\nfor r in DBF('" +
                  path.string() + "'): print(r['AMOUNT'])\""),
              expected);
    Table t = Table::open(path.string(), {io::OpenMode::ReadOnly});
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        EXPECT_EQ(currency_text(t.get(r, 0).currency_units()), amounts[r - 1]);
}

// Picture memos: a P value written by python3-dbf reads with its bytes, and a row we append
// carries block 0 as zeros, so python3-dbf still reads the table.
TEST(CompatTables, PictureMemosBothWays) {
    if (!have_python_module("dbf")) GTEST_SKIP() << "python3-dbf missing";
    const fs::path path = fresh_dir("picture") / "pic.dbf";
    // The backslashes are halved twice: four in this literal become two for the shell, whose
    // double quotes pass one on, so Python sees \x89 and writes a single byte.
    run(std::string(kPython) + " -c \"import dbf\nt=dbf.Table('" + path.string() +
        "', 'k N(3,0); pic P', dbf_type='vfp')\nt.open(dbf.READ_WRITE)\nt.append((1, "
        "b'\\\\x89PNG'))\nt.close()\"");
    {
        Table t = Table::open(path.string());
        ASSERT_EQ(t.record_count(), 1u);
        EXPECT_EQ(t.get(1, 1).text(), "\x89PNG");
        // Only the number is set on the new row, so its picture field keeps whatever append_blank
        // put there.
        const std::uint32_t added = t.append_blank();
        t.set(added, 0, Value::numeric(2));
        // The memo reference of this field is the four bytes at its offset, read from the raw
        // record. The count form of the string constructor is needed because a literal would end
        // at its first zero.
        EXPECT_EQ(t.read_record(added).substr(t.fields()[1].offset, 4), std::string(4, '\0'));
    }
    // 89504e47 is \x89 followed by PNG. The added row prints an empty picture, which leaves the
    // blank after the 2.
    EXPECT_EQ(run(std::string(kPython) + " -c \"import dbf\nt=dbf.Table('" + path.string() +
                  "')\nt.open()\nfor r in t: print(int(r.k), bytes(r.pic or b'').hex())\" 2>&1"),
              "1 89504e47\n2 \n");
}

TEST(CompatTables, TablesWrittenByPythonDbfReadByUs) {
    if (!have_python_module("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
    const fs::path dir = fresh_dir("theirs");
    const fs::path script = dir / "make.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python runs it.
    std::ofstream(script) << R"(import dbf, datetime, decimal, sys
t = dbf.Table(sys.argv[1], 'name C(12); qty N(8,2); day D; ok L; notes M; cnt I; price Y; amt B; ts T',
              dbf_type='vfp', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('Pe\u00f1a', 12.5, datetime.date(2024, 2, 29), True, 'memo uno ' * 30, 7, decimal.Decimal('14.0001'),
          0.25, datetime.datetime(1981, 1, 1, 13, 5, 7)))
t.append(('', 0, None, False, '', -3, decimal.Decimal('0'), -1e10, None))
t.close()
)";
    const fs::path path = dir / "theirs.dbf";
    run(std::string(kPython) + " '" + script.string() + "' '" + path.string() + "'");
    Table t = Table::open(path.string());
    ASSERT_EQ(t.record_count(), 2u);
    EXPECT_EQ(t.memo()->block_size(), 128u);
    // The literal is split because an a directly after \xF1 would be read as another hex digit.
    // Trailing blanks fill the field's width of 12.
    EXPECT_EQ(t.get(1, 0).text(),
              "Pe\xF1"
              "a        ");
    EXPECT_DOUBLE_EQ(t.get(1, 1).as_number(), 12.5);
    EXPECT_EQ(t.get(1, 2).as_date(), make_date(2024, 2, 29));
    EXPECT_TRUE(t.get(1, 3).as_logical());
    // Thirty times nine bytes is 270, more than two of the 128-byte blocks, so the read has to go
    // across block boundaries. The final blank must survive, as memos are not padded or trimmed.
    EXPECT_EQ(t.get(1, 4).text(), [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "memo uno ";
        return s;
    }());
    EXPECT_EQ(t.get(1, 5).as_integer(), 7);
    // 14.0001 in units of 1/10000.
    EXPECT_EQ(t.get(1, 6).currency_units(), 140001);
    EXPECT_DOUBLE_EQ(t.get(1, 7).as_number(), 0.25);
    EXPECT_EQ(t.get(1, 8).as_datetime(), make_datetime(1981, 1, 1, 13, 5, 7));
    // Python's None was written as a blank date, which reads as empty and not as null.
    EXPECT_TRUE(t.get(2, 2).as_date().empty());
    EXPECT_TRUE(t.get(2, 8).as_datetime().empty());
    EXPECT_EQ(t.get(2, 4).text(), "");
    EXPECT_DOUBLE_EQ(t.get(2, 7).as_number(), -1e10);
    // And we can keep writing it: a memo added to their memo file reads back with both.
    t.set(2, 4, Value::memo("added by us"));
    t.append_blank();
    // Closing comes before the file is opened again and before the outside reader looks at it, so
    // both see the finished changes.
    t.close();
    Table again = Table::open(path.string(), {io::OpenMode::ReadOnly});
    // The blank record just appended is compared as well, so the reader must accept that row too.
    compare_all(again, read_with("dbfread", path), {});
    EXPECT_EQ(again.get(2, 4).text(), "added by us");
    EXPECT_EQ(again.header().table_flags & 0x02, 0x02) << "the memo flag is set once we write";
}

// The null bits we write follow the runtime's rule (nullable fields only, in field order), as
// the inspection aid decodes it; the other values read back with dbfread, which ignores nulls.
TEST(CompatTables, OurNullsFollowTheNullFlagsRule) {
    if (!have_python_module("dbfread")) GTEST_SKIP() << "dbfread is not installed";
    const fs::path formats = fs::path(ZORP_FIXTURES_DIR).parent_path();
    if (!fs::exists(formats / "vfpdump.py")) GTEST_SKIP() << "vfpdump.py is absent";
    const fs::path path = fresh_dir("nulls") / "nulls.dbf";
    {
        // The fifth value marks a column as nullable. The columns id and plain are not, and they
        // sit among the others so that giving them a null bit would shift the bits that follow.
        Table t = Table::create(path.string(), {{"id", 'I'},
                                                {"name", 'C', 10, 0, true},
                                                {"plain", 'C', 4},
                                                {"amount", 'N', 8, 2, true},
                                                {"day", 'D', 0, 0, true},
                                                {"notes", 'M', 0, 0, true},
                                                {"qty", 'I', 0, 0, true},
                                                {"price", 'Y', 0, 0, true},
                                                {"ok", 'L', 0, 0, true},
                                                {"when", 'T', 0, 0, true}});
        for (int i = 0; i < 40; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::integer(i));
            t.put(image.data(), 2, Value::character("p" + std::to_string(i % 10)));
            // Each nullable field is null on its own pattern of rows.
            for (int f = 1; f < t.field_count(); ++f) {
                // plain is not nullable and was filled in above; id is left out by starting at 1.
                if (f == 2) continue;
                // The row number is shifted by f % 5 and every third result is null. For field 1,
                // rows 6 and 7 both shift to 3 and are null, while row 8 shifts to 4 and is not.
                // Field 5 uses the row number itself.
                const bool null = (i >> (f % 5)) % 3 == 0;
                if (null) {
                    t.put(image.data(), f, Value::null());
                    continue;
                }
                switch (t.fields()[static_cast<std::size_t>(f)].type) {
                    case 'C':
                        t.put(image.data(), f, Value::character("n" + std::to_string(i)));
                        break;
                    case 'N':
                        t.put(image.data(), f, Value::numeric(i * 1.5));
                        break;
                    case 'D':
                        t.put(image.data(), f, Value::date(make_date(2020, 1, 1 + i % 28)));
                        break;
                    case 'M':
                        t.put(image.data(), f, Value::memo("memo " + std::to_string(i)));
                        break;
                    case 'I':
                        t.put(image.data(), f, Value::integer(-i));
                        break;
                    case 'Y':
                        t.put(image.data(), f, Value::currency_units(i * 5));
                        break;
                    case 'L':
                        t.put(image.data(), f, Value::logical(i % 2 == 0));
                        break;
                    case 'T':
                        // The row number serves as the seconds, which works because there are only
                        // 40 rows.
                        t.put(image.data(), f, Value::datetime(make_datetime(2021, 5, 6, 7, 8, i)));
                        break;
                }
            }
            t.append_record(image.data());
        }
    }
    Table t = Table::open(path.string(), {io::OpenMode::ReadOnly});
    std::set<std::pair<std::uint32_t, std::string>> nulls;
    for (const auto& [key, seen] : read_with("vfpnull", path, "'" + formats.string() + "'"))
        nulls.insert(key);
    // Guards against an aid that lists few or no nulls, which would make the cause of the failures
    // below harder to see.
    EXPECT_GT(nulls.size(), 40u);
    compare_all(t, read_with("dbfread", path), nulls);
}

// Tables python3-dbf writes in other code pages, through the program as a user runs it: their
// letters are shown as they are, rows we add are read right by dbfread, tags hold the table's
// own bytes, and a letter the page lacks is refused with every file as it was.
TEST(CompatTables, CodePageTablesKeepTheirLetters) {
    if (!have_python_module("dbf") || !have_python_module("dbfread"))
        GTEST_SKIP() << "python3-dbf or dbfread is not installed";
    // One code page per case: theirs is written by Python, ours is inserted by our program, and
    // foreign has to be refused.
    struct Case {
        const char* page;
        unsigned char mark;
        const char *theirs, *ours, *foreign;  // UTF-8; `foreign` has a letter `page` lacks
    };
    const Case cases[] = {
        {"cp437", 0x01, "Peña", "Größe", "Łódź"},
        {"cp850", 0x02, "Peña", "Ångström", "Łódź"},
        {"cp1250", 0xC8, "Łódź", "Žluťoučký", "Москва"},
        {"cp1251", 0xC9, "Москва", "Ёлка", "Łódź"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const fs::path dir = fs::temp_directory_path() /
                             ("zorp_codepage_" + std::to_string(::getpid()) + "_" + c.page);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string py = std::string(kPython) + " " + CODE_PAGE_TABLE_PY;
        run(py + " write '" + (dir / "t.dbf").string() + "' " + c.page + " '" + c.theirs + "'");
        // Byte 29 of the table header names the code page. The cast keeps marks such as 0xC8 from
        // turning negative where char is signed.
        ASSERT_EQ(static_cast<unsigned char>(slurp(dir / "t.dbf")[29]), c.mark);
        const std::string at = "--dir '" + dir.string() + "' ";
        auto zorp = [&](const std::string& args) {
            return zorp::testing::run_zorp(args, dir.string());
        };

        Outcome r = zorp("db dump '" + (dir / "t.dbf").string() + "' --json");
        EXPECT_EQ(r.out, std::string("{\"name\": \"") + c.theirs + "\", \"notes\": \"" + c.theirs +
                             " memo\"}\n");
        // All three statements go to one run of the program, since INDEX ON needs the table that
        // USE opened.
        r = zorp("db exec " + at + "\"INSERT INTO t VALUES ('" + c.ours + "', '" + c.ours +
                 " memo')\" \"USE t\" \"INDEX ON name TAG name\"");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run(py + " read '" + (dir / "t.dbf").string() + "'"),
                  std::string(c.theirs) + "\t" + c.theirs + " memo\n" + c.ours + "\t" + c.ours +
                      " memo\n");
        r = zorp("db exec " + at + "\"SELECT name FROM t WHERE name = '" + c.ours + "'\"");
        EXPECT_NE(r.out.find(std::string("2\t") + c.ours), std::string::npos) << r.out << r.err;
        std::string own;
        // Skips the "cp" to get the number, so "cp1250" gives 1250. The conversion fails if the
        // page lacks a letter, which would mean the case itself is wrong.
        ASSERT_TRUE(zorp::text::from_utf8(c.ours, std::stoi(c.page + 2), own));
        // Index leaves leave out leading bytes shared with the previous key. In each case the two
        // names start with different letters, so ours is stored whole and a plain search finds it.
        EXPECT_NE(slurp(dir / "t.cdx").find(own), std::string::npos) << "key in the table's bytes";
        // The check prints nothing when it finds no problems.
        EXPECT_EQ(zorp("db check '" + (dir / "t.dbf").string() + "'").out, "");

        // Taken after the last successful change, so any difference found later comes from the
        // refused inserts.
        const std::string dbf = slurp(dir / "t.dbf"), fpt = slurp(dir / "t.fpt"),
                          cdx = slurp(dir / "t.cdx");
        // Both columns are tried because a memo goes to a file of its own: a refusal that came too
        // late could leave text in the memo file with no record using it.
        for (const std::string column : {"name", "notes"}) {
            r = zorp("db exec " + at + "\"INSERT INTO t (" + column + ") VALUES ('" + c.foreign +
                     "')\"");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("field " + zorp::text::upper(column) + " of table"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.page), std::string::npos) << r.err;
        }
        // Comparing whole files covers the record count in the header, the memo file's free space
        // and the index as well as the rows.
        EXPECT_EQ(slurp(dir / "t.dbf"), dbf);
        EXPECT_EQ(slurp(dir / "t.fpt"), fpt);
        EXPECT_EQ(slurp(dir / "t.cdx"), cdx);
        fs::remove_all(dir);
    }
}
