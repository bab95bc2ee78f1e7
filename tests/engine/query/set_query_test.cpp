/*
 * Checks distinct, group_by and join against small tables written to disk for each test. The
 * fixture writes the rows through the table layer and closes the tables, then each test reopens
 * them as work areas of one session, runs a query and compares the result with rows flattened to
 * text. Results are work areas too, so one query's output can feed the next. Expected rows are
 * compared in order, so the tests pin the order of the results as well as their content.
 */
#include "engine/query/set_query.h"

#include "engine/table/index_structural.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::engine::query;

namespace {

class SetQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep test processes running side by side out of each other's
        // folders.
        dir_ = fs::temp_directory_path() /
               ("zorp_query_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        auto orders =
            table::Table::create((dir_ / "orders.dbf").string(),
                                 {{"CUST", 'C', 4}, {"GRP", 'C', 2}, {"AMOUNT", 'N', 8, 2}});
        struct Row {
            const char *cust, *grp;
            double amount;
        } rows[] = {{"C1", "A", 10}, {"C2", "B", 5},   {"C1", "A", 2.5},
                    {"C3", "B", 7},  {"C9", "A", 100}, {"C2", "A", 1}};
        for (const Row& r : rows) {
            std::string image = orders.blank_record();
            orders.put(image.data(), 0, Value::character(r.cust));
            orders.put(image.data(), 1, Value::character(r.grp));
            orders.put(image.data(), 2, Value::numeric(r.amount, 8, 2));
            orders.append_record(image.data());
        }
        orders.set_deleted(5, true);  // C9: hidden under SET DELETED
        // ID is six wide while CUST in orders is four, so the join has to match keys padded to
        // different lengths.
        auto customers = table::Table::create((dir_ / "customers.dbf").string(),
                                              {{"ID", 'C', 6}, {"NAME", 'C', 10}});
        for (const char* id : {"C1", "C2", "C3"}) {
            std::string image = customers.blank_record();
            customers.put(image.data(), 0, Value::character(id));
            customers.put(image.data(), 1, Value::character(std::string("name ") + id));
            customers.append_record(image.data());
        }
        customers.close();
        orders.close();
        // Queries and row walks in this session are expected to pass over the deleted C9 row.
        s_.settings().deleted = true;
    }
    void TearDown() override {
        // The work areas hold files in dir_, so they are closed before the folder goes.
        s_.close_all();
        fs::remove_all(dir_);
    }
    WorkArea& use(const char* name) { return s_.use((dir_ / name).string()); }
    // Every row of a result as text: its fields right-trimmed, joined by '|'.
    static std::vector<std::string> rows(WorkArea& a) {
        std::vector<std::string> out;
        for (a.go_top(); !a.eof(); a.skip(1)) {
            std::string line;
            for (int f = 0; f < a.table().field_count(); ++f) {
                const Value v = a.get(f);
                std::string t = v.is_null()     ? "NULL"
                                : v.is_text()   ? std::string(v.text())
                                : v.is_number() ? std::to_string(v.as_number())
                                                : "?";
                // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so
                // the text becomes empty.
                line += (f ? "|" : "") + t.substr(0, t.find_last_not_of(' ') + 1);
            }
            out.push_back(line);
        }
        return out;
    }

    fs::path dir_;
    Session s_;
};

TEST_F(SetQueryTest, DistinctAndGroupedAggregates) {
    WorkArea& o = use("orders.dbf");
    EXPECT_EQ(rows(distinct(s_, o, {1}, "grps")), (std::vector<std::string>{"A", "B"}));
    auto big = [](WorkArea& a) { return a.get(2).as_number() > 4; };
    // Amounts 2.5 and 1 fail the filter, which removes the only C2|A row; without the filter that
    // pair would appear too.
    EXPECT_EQ(rows(distinct(s_, o, {0, 1}, "pairs", big)),
              (std::vector<std::string>{"C1|A", "C2|B", "C3|B"}));
    using K = Aggregate::Kind;
    // Group A adds 10 + 2.5 + 1 = 13.5 over three rows, and B adds 5 + 7 = 12 over two; C9's 100
    // would show in A's sum if the deleted row were counted. Count reads no column, hence the -1.
    WorkArea& g = group_by(s_, o, {1},
                           {{K::Sum, 2, "TOTAL"}, {K::Count, -1, "N"}, {K::Max, 0, "TOP"}}, "sums");
    EXPECT_EQ(rows(g),
              (std::vector<std::string>{"A|13.500000|3.000000|C2", "B|12.000000|2.000000|C3"}));
    // The result becomes the session's current work area.
    EXPECT_EQ(s_.current(), &g);
}

// The same join with a tag on the inner key (seeks) and without (a hash of the inner rows);
// an outer row without a match is left out. A third table joins the result.
TEST_F(SetQueryTest, JoinsWithAndWithoutATag) {
    std::vector<std::string> expected = {"C1|A|name C1", "C2|B|name C2", "C1|A|name C1",
                                         "C3|B|name C3", "C2|A|name C2"};
    // The untagged pass must come first: the tag is stored with the table on disk and would still
    // be there for a later pass.
    for (bool with_tag : {false, true}) {
        SCOPED_TRACE(with_tag ? "tag" : "hash");
        if (with_tag) {
            auto t = table::Table::open((dir_ / "customers.dbf").string());
            table::TagSpec id;
            id.name = id.key = "ID";
            table::create_tag(t, id);
        }
        WorkArea& o = use("orders.dbf");
        WorkArea& c = use("customers.dbf");
        // In each output column the flag picks the side, false for outer and true for inner, and
        // the number is the field there: CUST, GRP, then NAME.
        WorkArea& j = join(s_, o, 0, c, 0, {{false, 0}, {false, 1}, {true, 1}}, "joined");
        EXPECT_EQ(rows(j), expected);

        auto regions =
            table::Table::create_cursor("regions", {{"GRP", 'C', 2}, {"REGION", 'C', 5}});
        for (const char* g : {"A", "B"}) {
            std::string image = regions.blank_record();
            regions.put(image.data(), 0, Value::character(g));
            regions.put(image.data(), 1, Value::character(std::string("reg") + g));
            regions.append_record(image.data());
        }
        WorkArea& r = s_.use_cursor(std::move(regions), "regions");
        // Field 1 of the first result is GRP, matched to the cursor's GRP; the output keeps NAME
        // and REGION.
        WorkArea& three = join(s_, j, 1, r, 0, {{false, 2}, {true, 1}}, "three");
        // Index 3 is the fourth joined row, C3|B|name C3, whose group B maps to regB.
        EXPECT_EQ(rows(three)[3], "name C3|regB");
        // Frees the files and the result names, which the next pass uses again.
        s_.close_all();
    }
}

}  // namespace
