/*
 * Runs the built program as a child process on tables in a temporary folder and judges it by exit
 * status, printed text and the files it leaves behind. The fixture writes a fresh Budget table
 * through the Table class before each test; run_zorp then runs one command line, and lines() cuts
 * the output into rows. Damage is made by cutting or rewriting file bytes between runs, with
 * slurp() keeping copies to restore or compare. Table objects are destroyed before the program
 * starts; only the exclusive-use test holds a table open on purpose.
 */
#include "engine/session/session.h"
#include "engine/table/table.h"
#include "engine/value/convert.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;
using namespace zorp::engine;
using table::Table;

namespace {

// status is the exit code, or -1 if the program could not be started or did not exit normally, for
// instance when killed by a signal.
struct Outcome {
    int status;
    std::string out;
};

// The arguments pass through the shell, so callers have to quote paths and statements themselves.
// Standard error is merged into out, which lets tests look for error messages and rows in the same
// string.
Outcome run_zorp(const std::string& args) {
    Outcome r{};
    FILE* p = ::popen((std::string(ZORP_PROGRAM) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return {-1, "cannot start " + std::string(ZORP_PROGRAM)};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Called only after reading to the end of the output; closing the pipe earlier could make a
    // program that is still writing fail. The result is a wait status, not an exit code, hence the
    // macros below.
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// A final newline adds no empty row: "a\nb\n" gives two, and empty output gives none.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Binary mode keeps every byte, so two results can be compared for an untouched file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DbCommands : public ::testing::Test {
  protected:
    // The table t is local, so it is destroyed before the test body starts the program on the same
    // files.
    void SetUp() override {
        Table t = Table::create((dir_ / "Budget.dbf").string(), {{"code", 'C', 6},
                                                                 {"amount", 'N', 12, 2, true},
                                                                 {"day", 'D'},
                                                                 {"stamp", 'T'},
                                                                 {"ok", 'L'},
                                                                 {"notes", 'M'},
                                                                 {"qty", 'I'}});
        // Fills a blank record image in memory and appends it whole. The numbers 0 to 6 are column
        // positions in the list above, so a change to that list has to be matched here.
        auto add = [&](const char* code, Value amount, Date day, const char* notes, int ms) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::character(code));
            t.put(image.data(), 1, amount);
            t.put(image.data(), 2, Value::date(day));
            t.put(image.data(), 3, Value::datetime(make_datetime(2024, 3, 1, 8, 30, 5, ms)));
            t.put(image.data(), 4, Value::logical(true));
            t.put(image.data(), 5, Value::memo(notes));
            t.put(image.data(), 6, Value::integer(-4));
            t.append_record(image.data());
        };
        // Each row brings its own edge cases: a leap day and a memo with quotes and a line break;
        // then a character outside ASCII, a null amount, an empty date and memo, and milliseconds;
        // last, a row that gets deleted.
        add("A1", Value::numeric(12.5), make_date(2024, 2, 29), "line \"one\"\nline two", 0);
        add("B\xF1", Value::null(Type::Numeric), Date{}, "", 250);
        add("C3", Value::numeric(-3), make_date(1999, 12, 31), "gone", 0);
        // Record numbers start at 1, so this marks C3, the last row added.
        t.set_deleted(3, true);
    }
    // Gives the name in upper case and without extension, though the file is Budget.dbf. The
    // single quotes protect the path from the shell.
    std::string table() const {
        return "'" + (dir_ / "BUDGET").string() + "'";
    }  // found without case
    // Has to stay declared before dir_: members are initialised in order of declaration, and dir_
    // reads its path.
    zorp::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
};

}  // namespace

TEST_F(DbCommands, DumpJsonGivesOneObjectPerRow) {
    Outcome r = run_zorp("db dump " + table() + " --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto rows = lines(r.out);
    // Two rows of three: without --deleted the marked record is left out.
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0],
              "{\"code\": \"A1\", \"amount\": 12.5, \"day\": \"2024-02-29\", \"stamp\": "
              "\"2024-03-01T08:30:05\", "
              "\"ok\": true, \"notes\": \"line \\\"one\\\"\\nline two\", \"qty\": -4}");
    // The single byte F1 comes out as UTF-8, C3 B1. A null prints as null but an empty date as an
    // empty string, and the fraction of a second appears only when there is one, here .250.
    EXPECT_EQ(rows[1],
              "{\"code\": \"B\xC3\xB1\", \"amount\": null, \"day\": \"\", \"stamp\": "
              "\"2024-03-01T08:30:05.250\", "
              "\"ok\": true, \"notes\": \"\", \"qty\": -4}");
    r = run_zorp("db dump " + table() + " --json --deleted");
    rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[2].find("\"code\": \"C3\""), std::string::npos);
    // The _deleted key is printed only on deleted rows, so readers have to take its absence as
    // false.
    EXPECT_NE(rows[2].find(", \"_deleted\": true}"), std::string::npos) << rows[2];
    EXPECT_EQ(rows[0].find("_deleted"), std::string::npos);
    // The plain listing marks deleted rows after the record number.
    r = run_zorp("db dump " + table() + " --deleted");
    rows = lines(r.out);
    // One heading line and three records, which puts record 3 at index 3. Searching with rfind
    // from position 0 tests for a prefix.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].rfind("3*\tC3\t-3.00\t1999-12-31", 0), 0u) << rows[3];
}

// JSON has no NaN or infinity: a double field holding one is printed as null, so that every
// line stays a JSON object.
TEST_F(DbCommands, DumpJsonPrintsNonFiniteDoublesAsNull) {
    {
        // The inner block ends the table's life before the program reads the file. 0.25 is exact
        // in binary, so its printed form is not subject to rounding.
        Table t = Table::create((dir_ / "Ratios.dbf").string(), {{"code", 'C', 2}, {"r", 'B'}});
        for (const double d : {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 0.25}) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::character("x"));
            t.put(image.data(), 1, Value::dbl(d));
            t.append_record(image.data());
        }
    }
    const Outcome r = run_zorp("db dump '" + (dir_ / "Ratios.dbf").string() + "' --json");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[0], "{\"code\": \"x\", \"r\": null}");
    EXPECT_EQ(rows[1], "{\"code\": \"x\", \"r\": null}");
    EXPECT_EQ(rows[2], "{\"code\": \"x\", \"r\": 0.25}");
}

TEST_F(DbCommands, InfoDescribesTheStructure) {
    Outcome r = run_zorp("db info " + table() + " --json");
    ASSERT_EQ(r.status, 0) << r.out;
    // The count includes the deleted record.
    EXPECT_NE(r.out.find("\"records\": 3"), std::string::npos) << r.out;
    // The searched text stops before the closing brace, so further keys may follow "nullable".
    EXPECT_NE(r.out.find("{\"name\": \"amount\", \"type\": \"N\", \"width\": 12, \"decimals\": 2, "
                         "\"nullable\": true"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"tags\": []"), std::string::npos);
    r = run_zorp("db info " + table());
    EXPECT_NE(r.out.find("Records:      3"), std::string::npos) << r.out;
    // The plain listing shows field names in upper case, while JSON gives them in lower case.
    EXPECT_NE(r.out.find("AMOUNT     N  12  2 null"), std::string::npos) << r.out;
}

TEST_F(DbCommands, CheckReportsDamageAndLeavesTheFilesAlone) {
    Outcome r = run_zorp("db check " + table());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // The last memo value cut short (the file ends inside its block).
    fs::resize_file(dir_ / "Budget.fpt", fs::file_size(dir_ / "Budget.fpt") - 60);
    // Taken while the file is still whole; its size is the base for the cut further down.
    const std::string dbf = slurp(dir_ / "Budget.dbf");
    r = run_zorp("db check " + table());
    EXPECT_EQ(r.status, 1);
    auto problems = lines(r.out);
    ASSERT_EQ(problems.size(), 1u) << r.out;
    EXPECT_NE(problems[0].find("Budget.fpt"), std::string::npos);
    // The memo cut short is "gone", which belongs to the deleted record, so check has to read
    // deleted rows too.
    EXPECT_NE(problems[0].find("record 3"), std::string::npos);
    // A record count beyond the end of the file.
    fs::resize_file(dir_ / "Budget.dbf", dbf.size() - 20);
    r = run_zorp("db check " + table());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("beyond the end of the file"), std::string::npos) << r.out;
    r = run_zorp("db dump " + table());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Budget.dbf"), std::string::npos) << r.out;
    // Neither check nor dump may mend or extend the file: it still has the length the cut left.
    EXPECT_EQ(fs::file_size(dir_ / "Budget.dbf"), dbf.size() - 20);
    // Names outside ASCII reach the console as they are on disk.
    fs::create_directories(dir_ / "a\xC3\xB1o");
    fs::copy_file(dir_ / "Budget.dbf", dir_ / "a\xC3\xB1o" / "t.dbf");
    // Asks for T.DBF and expects t.dbf in the message: the name printed is the one found on disk,
    // not the one typed.
    r = run_zorp("db check '" + (dir_ / "a\xC3\xB1o" / "T.DBF").string() + "'");
    EXPECT_NE(r.out.find("a\xC3\xB1o/t.dbf: record count"), std::string::npos) << r.out;
    r = run_zorp("db info '" + (dir_ / "nosuch").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("nosuch"), std::string::npos) << r.out;
}

// A memo header whose next free block wraps or lies on a value: check names it, repair mends
// it without losing a memo, and the next memo written goes after the others.
TEST_F(DbCommands, RepairMendsABadMemoHeader) {
    const fs::path fpt = dir_ / "Budget.fpt";
    // Both files are kept, since every round below ends with a repair and an UPDATE and the next
    // one has to start from sound data.
    const std::string sound = slurp(fpt), dbf = slurp(dir_ / "Budget.dbf");
    // Reference listing, deleted rows included, so that a memo lost from record 3 would show as
    // well.
    const std::string rows = run_zorp("db dump " + table() + " --deleted").out;
    for (std::uint32_t next_free : {0xFFFFFFF0u, 8u}) {
        SCOPED_TRACE(next_free);
        std::string damaged = sound;
        // Writes the number into the first four bytes, high byte first: 8 becomes 00 00 00 08,
        // with shifts of 24, 16, 8 and 0.
        for (int i = 0; i < 4; ++i) damaged[i] = static_cast<char>(next_free >> (24 - 8 * i));
        { std::ofstream(fpt, std::ios::binary) << damaged; }
        { std::ofstream(dir_ / "Budget.dbf", std::ios::binary) << dbf; }
        Outcome r = run_zorp("db check " + table());
        EXPECT_EQ(r.status, 1);
        // Messages give the block in decimal, so 0xFFFFFFF0 is searched for as 4294967280.
        EXPECT_NE(r.out.find("next free block " + std::to_string(next_free)), std::string::npos)
            << r.out;
        r = run_zorp("db check " + table() + " --repair");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(
            r.out.find("Budget.fpt: next free block " + std::to_string(next_free) + " set to"),
            std::string::npos)
            << r.out;
        EXPECT_EQ(run_zorp("db dump " + table() + " --deleted").out, rows);
        // The statement stands in double quotes for the shell, which lets its own single quotes
        // reach the program.
        r = run_zorp("db exec --dir '" + dir_.string() +
                     "' \"UPDATE budget SET notes = 'fresh' WHERE code = 'A1'\"");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(run_zorp("db check " + table()).out, "");
        r = run_zorp("db dump " + table() + " --deleted --json");
        // Writing a new memo is the real proof of the repair: "fresh" has to read back while
        // "gone" is still intact, so the new value did not land on the old one.
        EXPECT_NE(r.out.find("\"notes\": \"fresh\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"notes\": \"gone\""), std::string::npos) << r.out;
    }
}

// Tag order and tag checks come from the compound-index layer; the ground-truth tables carry tags.
TEST_F(DbCommands, DumpInTagOrderAndRepairTags) {
    const fs::path northwind = fs::path(ZORP_FIXTURES_DIR) / "northwind-vfp";
    if (!fs::exists(northwind)) GTEST_SKIP() << "ground-truth folder " << northwind << " is absent";
    // Works on copies, because the repair below rewrites the tags.
    for (const char* f : {"orders.dbf", "orders.cdx"}) fs::copy_file(northwind / f, dir_ / f);
    Outcome r =
        run_zorp("db dump '" + (dir_ / "ORDERS.DBF").string() + "' --order customerid --json");
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 500);
    auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 830u);
    std::string previous;
    for (const std::string& row : rows) {
        const auto at = row.find("\"customerid\": ");
        ASSERT_NE(at, std::string::npos);
        // The offset 14 is the length of the searched text, from its first quote to the blank
        // after the colon; the value then runs to the next comma. It keeps its quotes, which tells
        // a string from a bare null.
        const std::string id = row.substr(at + 14, row.find(',', at) - at - 14);
        // Nulls are passed over, so only the order among real values is checked. previous starts
        // empty, which sorts before any of them.
        if (id != "null") {
            EXPECT_LE(previous, id);
            previous = id;
        }
    }
    r = run_zorp("db info '" + (dir_ / "orders").string() + "' --json");
    EXPECT_NE(r.out.find("\"name\": \"ORDERID\", \"key\": \"orderid\""), std::string::npos)
        << r.out;
    r = run_zorp("db dump '" + (dir_ / "orders").string() + "' --order nosuch");
    EXPECT_EQ(r.status, 1);
    // Repair rebuilds the tags and says so even though nothing was damaged here, and still exits
    // with 0.
    r = run_zorp("db check '" + (dir_ / "orders").string() + "' --repair");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rebuilt"), std::string::npos) << r.out;
    EXPECT_EQ(run_zorp("db check '" + (dir_ / "orders").string() + "'").out, "");
    // The 830 records plus the heading line of the plain listing, read through the rebuilt tag.
    EXPECT_EQ(lines(run_zorp("db dump '" + (dir_ / "orders").string() + "' --order customerid").out)
                  .size(),
              831u);
}

// Repair rewrites the tags: it needs exclusive use, and is refused (files untouched) while
// another program has the table open.
TEST_F(DbCommands, RepairWaitsForExclusiveUse) {
    const std::string before = slurp(dir_ / "Budget.dbf");
    {
        // Held by the test process while the program runs as another one. Even a shared open has
        // to block the repair; the end of this block destroys the session.
        session::Session other;
        session::UseOptions o;
        o.mode = session::OpenMode::Shared;
        other.use((dir_ / "Budget.dbf").string(), o);
        const Outcome r = run_zorp("db check " + table() + " --repair");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("in use"), std::string::npos) << r.out;
    }
    // Compared byte for byte, as a refused repair must not have begun to write.
    EXPECT_EQ(slurp(dir_ / "Budget.dbf"), before);
    // The same command succeeds once the other session is gone, so the refusal came from the open
    // table and not from its contents.
    EXPECT_EQ(run_zorp("db check " + table() + " --repair").status, 0);
}
