// A container's rules as every work area applies them: defaults of a new row, field and row
// rules on the row as written (unbuffered or at commit), triggers that undo a refused change.
#include "engine/session/container_rules.h"

#include "engine/dbc/ddl.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::engine::session;

namespace {

class ContainerRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zorp_rules_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_.emplace(dbc::Database::create((dir_ / "zorp.dbc").string()));
        dbc::Catalog cat{&*db_, dir_.string()};
        path_ = dbc::create_table(cat, "products",
                                  {{"code", 'C', 4, 0, false, {}},
                                   {"unitprice", 'N', 8, 2, false, {}},
                                   {"estado_registro", 'C', 1, 0, false, "'A'"}});
        db_->set_rule("products", "unitprice", {"unitprice >= 0", ""});
        db_->set_rule("products", "", {"code <> 'ZZ'", "code ZZ is reserved"});
        db_->set_trigger("products", dbc::TriggerKind::Delete, "unitprice = 0");
        session_.set_rules(container_rules(session_, *db_, ctx_));
        UseOptions o;
        o.mode = OpenMode::Shared;
        area_ = &session_.use(path_, o);
    }
    void TearDown() override {
        session_.close_all();
        session_.set_rules({});
        db_.reset();
        fs::remove_all(dir_);
    }
    int error_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const zorp::Error& e) {
            return e.number();
        }
        return 0;
    }
    double price(std::uint32_t recno) { return area_->table().get(recno, 1).as_number(); }

    fs::path dir_;
    std::string path_;
    std::optional<dbc::Database> db_;
    expr::BasicContext ctx_;
    Session session_;
    WorkArea* area_ = nullptr;
};

TEST_F(ContainerRulesTest, EveryWriteKeepsTheRules) {
    WorkArea& a = *area_;
    a.insert({{0, Value::character("A1")}, {1, Value::numeric(5, 8, 2)}});
    EXPECT_EQ(a.get(2).text(), "A");  // the default of a column not given
    // Columns by their container names, longer than the DBF's ten characters.
    EXPECT_EQ(a.field("ESTADO_REGISTRO"), 2);
    a.replace("estado_registro", Value::character("B"));
    EXPECT_EQ(a.get("estado_registro").text(), "B");
    const Value negative = Value::numeric(-1, 8, 2);
    EXPECT_EQ(error_of([&] {
                  a.insert({{0, Value::character("B1")}, {1, negative}});
              }),
              zorp::err::kFieldRuleViolated);
    EXPECT_EQ(error_of([&] {
                  a.insert({{0, Value::character("ZZ")}});
              }),
              zorp::err::kRowRuleViolated);
    EXPECT_EQ(a.table().record_count(), 1u);

    a.go(1);
    EXPECT_EQ(error_of([&] { a.replace(1, negative); }), zorp::err::kFieldRuleViolated);
    EXPECT_EQ(price(1), 5);

    // Buffered: the rule is checked at commit, on the row as it ends up; nothing is written.
    a.set_buffering(Buffering::TableOptimistic);
    a.replace(1, negative);
    a.insert({{0, Value::character("C1")}, {1, Value::numeric(2, 8, 2)}});
    EXPECT_EQ(error_of([&] { a.commit(); }), zorp::err::kFieldRuleViolated);
    EXPECT_EQ(a.table().record_count(), 1u);
    EXPECT_EQ(price(1), 5);
    a.go(1);
    a.replace(1, Value::numeric(0, 8, 2));  // the pending row is mended: the commit passes
    EXPECT_TRUE(a.commit());
    EXPECT_EQ(a.table().record_count(), 2u);
    a.set_buffering(Buffering::None);

    // The delete trigger refuses row 2 (price 2): the deletion is rolled back; row 1 goes.
    a.go(2);
    EXPECT_EQ(error_of([&] { a.delete_record(); }), zorp::err::kTriggerFailed);
    EXPECT_FALSE(a.table().is_deleted(2));
    a.go(1);
    a.delete_record();
    EXPECT_TRUE(a.table().is_deleted(1));
}

// What the session learned of the container is read again once the container changes: a new
// field rule, a row rule removed, another default, a trigger removed all apply from the next
// write on.
TEST_F(ContainerRulesTest, RulesChangedInTheContainerApplyFromTheNextWrite) {
    WorkArea& a = *area_;
    a.insert({{0, Value::character("A1")}, {1, Value::numeric(5, 8, 2)}});
    EXPECT_EQ(a.get(2).text(), "A");

    db_->set_rule("products", "unitprice", {"unitprice >= 10", ""});
    EXPECT_EQ(error_of([&] {
                  a.insert({{0, Value::character("B1")}, {1, Value::numeric(5, 8, 2)}});
              }),
              zorp::err::kFieldRuleViolated);
    db_->set_rule("products", "", {"", ""});
    db_->set_fields("products", {{"code", ""}, {"unitprice", ""}, {"estado_registro", "'B'"}});
    a.insert({{0, Value::character("ZZ")}, {1, Value::numeric(10, 8, 2)}});
    EXPECT_EQ(a.get(0).text(), "ZZ  ");
    EXPECT_EQ(a.get(2).text(), "B");

    db_->set_trigger("products", dbc::TriggerKind::Delete, "");
    a.delete_record();  // price 10: the removed trigger would have refused it
    EXPECT_TRUE(a.table().is_deleted(a.recno()));
}

// Another user's change to the container reaches this session's rules once the container is
// read again (as any change of ours does under its lock), never a rule set read before.
TEST_F(ContainerRulesTest, AnotherUsersRuleAppliesOnceTheContainerIsReadAgain) {
    session_.close_all();
    session_.set_rules({});
    const std::string file = db_->path();
    db_.reset();
    db_.emplace(dbc::Database::open(file, {false, false, nullptr, nullptr}));
    session_.set_rules(container_rules(session_, *db_, ctx_));
    UseOptions o;
    o.mode = OpenMode::Shared;
    WorkArea& a = session_.use(path_, o);
    a.insert({{0, Value::character("A1")}, {1, Value::numeric(5, 8, 2)}});  // rules now cached

    dbc::Database other = dbc::Database::open(file, {false, false, nullptr, nullptr});
    other.set_rule("products", "unitprice", {"unitprice >= 10", ""});
    other.set_fields("products", {{"code", ""}, {"unitprice", ""}, {"estado_registro", "'C'"}});
    db_->reload();
    EXPECT_EQ(error_of([&] {
                  a.insert({{0, Value::character("B1")}, {1, Value::numeric(5, 8, 2)}});
              }),
              zorp::err::kFieldRuleViolated);
    a.insert({{0, Value::character("C1")}, {1, Value::numeric(10, 8, 2)}});
    EXPECT_EQ(a.get(2).text(), "C");
}

}  // namespace
