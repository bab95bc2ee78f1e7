#include "engine/statements/executor.h"
#include "engine/statements/open_database.h"

#include "engine/dbc/ddl.h"
#include "engine/dbc/ri.h"
#include "engine/dbc/tags.h"
#include "engine/statements/parser.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace zorp::engine::statements {
namespace {

namespace fs = std::filesystem;

class ExecutorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_.emplace(dbc::Database::create((dir_ / "zorp.dbc").string()));
        exec_.emplace(session_, &*db_, "", ExecOptions{true});
    }
    void TearDown() override {
        exec_.reset();
        session_.close_all();
        db_.reset();
    }

    Outcome run(std::string_view s) { return exec_->run(s); }
    void run_all(std::string_view script) {
        for (const ScriptLine& l : split_script(script)) run(l.text);
    }
    int error_of(std::string_view s) {
        try {
            run(s);
        } catch (const Error& e) {
            return e.number();
        }
        return 0;
    }
    // One column of a SELECT, right-trimmed texts and numbers as text.
    std::vector<std::string> column(std::string_view select, std::size_t col = 0) {
        Outcome o = run(select);
        std::vector<std::string> out;
        for (const auto& row : o.result->rows) {
            const Value& v = row[col];
            if (v.is_null())
                out.push_back("NULL");
            else if (v.is_text())
                out.push_back(std::string(v.text().substr(0, v.text().find_last_not_of(' ') + 1)));
            else
                out.push_back(std::to_string(static_cast<long long>(v.as_number())));
        }
        return out;
    }

    void make_parent_child(std::string_view riinfo) {
        run_all(
            "CREATE TABLE padre (codigo C(6) NOT NULL, nombre C(20) NULL DEFAULT 'sin nombre')\n"
            "CREATE TABLE hijo (id I NOT NULL, codigo C(6) NOT NULL, monto N(10,2) NOT NULL "
            "DEFAULT 1.5)\n"
            "ALTER TABLE padre ADD PRIMARY KEY codigo TAG codigo\n"
            "ALTER TABLE hijo ADD FOREIGN KEY codigo TAG codigo REFERENCES padre\n"
            "CREATE TRIGGER ON hijo FOR INSERT AS __RI_INSERT_hijo()\n"
            "CREATE TRIGGER ON hijo FOR UPDATE AS __RI_UPDATE_hijo()\n"
            "CREATE TRIGGER ON padre FOR DELETE AS __RI_DELETE_padre()\n"
            "CREATE TRIGGER ON padre FOR UPDATE AS __RI_UPDATE_padre()\n"
            "INSERT INTO padre (codigo) VALUES ('A1')\n"
            "INSERT INTO padre (codigo, nombre) VALUES ('B2', 'segundo')\n"
            "INSERT INTO hijo (id, codigo) VALUES (1, 'A1')\n"
            "INSERT INTO hijo (id, codigo) VALUES (2, 'A1')\n"
            "INSERT INTO hijo (id, codigo) VALUES (3, 'B2')\n");
        db_->set_riinfo(db_->relations().at(0).id, riinfo);
    }

    session::WorkArea& area(std::string_view alias) { return session_.area(alias); }

    zorp::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    session::Session session_;
    std::optional<dbc::Database> db_;
    std::optional<Executor> exec_;
};

TEST_F(ExecutorTest, CreatesMembersWithKeysRelationsAndDefaults) {
    make_parent_child("RRR   ");
    auto padre = db_->table("PADRE");
    ASSERT_TRUE(padre.has_value());
    EXPECT_EQ(padre->path, "padre.dbf");
    EXPECT_EQ(padre->primary_tag, "codigo");
    EXPECT_EQ(padre->triggers[2], "__RI_DELETE_padre()");
    ASSERT_EQ(db_->relations().size(), 1u);
    dbc::Relation r = db_->relations()[0];
    EXPECT_EQ(r.child, "hijo");
    EXPECT_EQ(r.parent, "padre");
    EXPECT_EQ(r.parent_tag, "codigo");
    EXPECT_EQ(db_->field_default("hijo", "monto"), "1.5");
    // Defaults fill what INSERT leaves out; SELECT orders and filters.
    EXPECT_EQ(column("SELECT nombre FROM padre ORDER BY codigo"),
              (std::vector<std::string>{"sin nombre", "segundo"}));
    EXPECT_EQ(column("SELECT id FROM hijo WHERE codigo = 'A1' ORDER BY id DESC"),
              (std::vector<std::string>{"2", "1"}));
    Outcome o = run("SELECT monto FROM hijo WHERE id = 1");
    EXPECT_DOUBLE_EQ(o.result->rows.at(0).at(0).as_number(), 1.5);
}

TEST_F(ExecutorTest, RefusedChangesLeaveNoTrace) {
    make_parent_child("RRR   ");
    db_->set_rule("hijo", "monto", {"monto >= 0", ""});
    struct Case {
        const char* statement;
        int error;
    } cases[] = {
        {"INSERT INTO hijo (id, codigo) VALUES (9, 'ZZ')", err::kTriggerFailed},
        {"INSERT INTO hijo (id, codigo) VALUES (.NULL., 'A1')", err::kFieldNullNotAllowed},
        {"INSERT INTO padre (codigo) VALUES ('A1')", err::kUniqueViolation},
        {"UPDATE hijo SET codigo = 'QQ' WHERE id = 3", err::kTriggerFailed},
        {"DELETE FROM padre WHERE codigo = 'A1'", err::kTriggerFailed},
        {"UPDATE hijo SET monto = -1 WHERE id = 1", err::kFieldRuleViolated},
        {"INSERT INTO hijo (id, codigo, monto) VALUES (8, 'A1', -2)", err::kFieldRuleViolated},
        {"UPDATE padre SET codigo = 'C3' WHERE codigo = 'B2'", err::kTriggerFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.statement), c.error) << c.statement;
    EXPECT_EQ(column("SELECT codigo FROM padre ORDER BY codigo"),
              (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(column("SELECT codigo FROM hijo ORDER BY id"),
              (std::vector<std::string>{"A1", "A1", "B2"}));
    run("SET DELETED OFF");
    EXPECT_EQ(column("SELECT id FROM hijo").size(), 3u);
}

// A trigger that is an expression refuses the change when it is not true; one that does not
// compile is refused when it is created.
TEST_F(ExecutorTest, ExpressionTriggers) {
    make_parent_child("RRR   ");
    run("CREATE TRIGGER ON padre FOR INSERT AS !EMPTY(nombre)");
    EXPECT_EQ(error_of("INSERT INTO padre (codigo, nombre) VALUES ('C3', '')"),
              err::kTriggerFailed);
    run("INSERT INTO padre (codigo, nombre) VALUES ('C3', 'tercero')");
    EXPECT_EQ(column("SELECT codigo FROM padre").size(), 3u);
    EXPECT_NE(error_of("CREATE TRIGGER ON padre FOR UPDATE AS no_such_field > 1"), 0);
    EXPECT_EQ(db_->table("padre")->triggers[1], "__RI_UPDATE_padre()");
    run("DELETE TRIGGER ON padre FOR INSERT");
    EXPECT_EQ(db_->table("padre")->triggers[0], "");
}

TEST_F(ExecutorTest, CascadesDeletesAndKeyUpdates) {
    make_parent_child("CCR   ");
    EXPECT_EQ(run("UPDATE padre SET codigo = 'Z9' WHERE codigo = 'A1'").rows_affected, 1u);
    EXPECT_EQ(column("SELECT codigo FROM hijo ORDER BY id"),
              (std::vector<std::string>{"Z9", "Z9", "B2"}));
    run("SET DELETED ON");
    EXPECT_EQ(run("DELETE FROM padre WHERE codigo = 'B2'").rows_affected, 1u);
    EXPECT_EQ(column("SELECT id FROM hijo ORDER BY id"), (std::vector<std::string>{"1", "2"}));
    // Ignore: the parent goes, the children stay.
    db_->set_riinfo(db_->relations().at(0).id, "III   ");
    run("DELETE FROM padre");
    EXPECT_EQ(column("SELECT id FROM hijo").size(), 2u);
}

// SET REPROCESS sets the session's lock wait, which every later lock of the session follows.
TEST_F(ExecutorTest, SetReprocessChoosesTheLockWait) {
    using Kind = io::LockWait::Kind;
    const io::LockWait& wait = session_.settings().reprocess;
    EXPECT_EQ(wait.kind, Kind::Timed);  // a bounded wait unless told otherwise
    run("SET REPROCESS TO 3");
    EXPECT_EQ(wait.kind, Kind::Tries);
    EXPECT_EQ(wait.tries, 3);
    run("set reprocess to 2 seconds");
    EXPECT_EQ(wait.kind, Kind::Timed);
    EXPECT_EQ(wait.limit, std::chrono::milliseconds(2000));
    run("SET REPROCESS TO AUTOMATIC");
    EXPECT_EQ(wait.kind, Kind::Automatic);
    for (const char* bad : {"SET REPROCESS 3", "SET REPROCESS TO", "SET REPROCESS TO -1",
                            "SET REPROCESS TO 3 MINUTES"})
        EXPECT_EQ(error_of(bad), err::kInvalidExpression) << bad;
}

TEST_F(ExecutorTest, TransactionsRollBack) {
    make_parent_child("RRR   ");
    run_all(
        "BEGIN TRANSACTION\n"
        "INSERT INTO padre (codigo) VALUES ('T1')\n"
        "UPDATE hijo SET monto = 99\n"
        "ROLLBACK\n");
    EXPECT_EQ(column("SELECT codigo FROM padre").size(), 2u);
    EXPECT_EQ(column("SELECT monto FROM hijo"), (std::vector<std::string>{"1", "1", "1"}));
    EXPECT_EQ(error_of("BEGIN TRANSACTION"), 0);
    EXPECT_NE(error_of("CREATE TABLE otra (a C(1))"), 0);
    run("END TRANSACTION");
}

TEST_F(ExecutorTest, AltersStructureKeepingData) {
    make_parent_child("RRR   ");
    run_all(
        "ALTER TABLE hijo ADD COLUMN nota M NULL\n"
        "UPDATE hijo SET nota = 'larga nota' WHERE id = 2\n"
        "ALTER TABLE hijo ADD COLUMN fecha_de_alta D NULL\n"
        "ALTER TABLE hijo ALTER COLUMN monto C(8)\n"
        "UPDATE hijo SET fecha_de_alta = {^2006-08-01} WHERE id = 2\n");
    EXPECT_EQ(column("SELECT monto FROM hijo ORDER BY id"),
              (std::vector<std::string>{"1.50", "1.50", "1.50"}));
    EXPECT_EQ(column("SELECT nota FROM hijo WHERE id = 2"),
              (std::vector<std::string>{"larga nota"}));
    EXPECT_EQ(column("SELECT nota FROM hijo ORDER BY id"),
              (std::vector<std::string>{"NULL", "larga nota", "NULL"}));
    std::vector<dbc::FieldMeta> fields = db_->fields("hijo");
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[4].name, "fecha_de_alta");
    // A tag that uses the column refuses the drop, naming the tag.
    try {
        run("ALTER TABLE hijo DROP COLUMN codigo");
        FAIL() << "dropped a column a tag uses";
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("codigo"), std::string::npos) << e.message();
    }
    run("ALTER TABLE hijo DROP COLUMN nota");
    EXPECT_EQ(db_->fields("hijo").size(), 4u);
    EXPECT_EQ(column("SELECT id FROM hijo").size(), 3u);
}

TEST_F(ExecutorTest, TagsAndMaintenanceOnTheTableInUse) {
    make_parent_child("RRR   ");
    run_all(
        "USE hijo EXCLUSIVE\n"
        "INDEX ON STR(id,5)+codigo TAG mixto DESCENDING\n"
        "DELETE FROM hijo WHERE id = 1\n"
        "PACK\n"
        "REINDEX\n");
    std::vector<table::TagInfo> tags = dbc::tags::list(session_.current()->table());
    ASSERT_NE(dbc::tags::find(tags, "mixto"), nullptr);
    EXPECT_TRUE(dbc::tags::find(tags, "mixto")->descending);
    std::vector<dbc::IndexMeta> indexes = db_->indexes("hijo");
    EXPECT_EQ(indexes.size(), 2u);
    EXPECT_EQ(session_.current()->record_count(), 2u);
    EXPECT_TRUE(session_.current()->table().check().empty());
    // Deleting the tag that carries the relation removes the relation.
    run("DELETE TAG codigo");
    EXPECT_TRUE(db_->relations().empty());
    run("DELETE TAG ALL");
    EXPECT_TRUE(db_->indexes("hijo").empty());
    run("ZAP");
    EXPECT_EQ(session_.current()->record_count(), 0u);
}

TEST_F(ExecutorTest, DropsTablesAndValidates) {
    make_parent_child("RRR   ");
    session_.close_all();
    run("DROP TABLE hijo");
    EXPECT_FALSE(db_->contains("hijo"));
    EXPECT_FALSE(fs::exists(dir_ / "hijo.dbf"));
    EXPECT_FALSE(fs::exists(dir_ / "hijo.cdx"));
    EXPECT_TRUE(db_->relations().empty());
    EXPECT_TRUE(run("VALIDATE DATABASE").messages.empty());
    // A member whose backlink names another container is reported and mended.
    session_.close_all();
    dbc::write_backlink((dir_ / "padre.dbf").string(), "otra.dbc");
    std::vector<std::string> found = run("VALIDATE DATABASE").messages;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("padre"), std::string::npos) << found[0];
    run("VALIDATE DATABASE RECOVER");
    EXPECT_TRUE(run("VALIDATE DATABASE").messages.empty());
    // A member changed behind the container's back (a column added by another program):
    // reported, and the Field objects follow the file on RECOVER, keeping the defaults.
    {
        table::Table t = table::Table::open((dir_ / "padre.dbf").string());
        std::vector<table::FieldSpec> specs;
        std::vector<int> map;
        for (int f = 0; f < t.field_count(); ++f) {
            specs.push_back(t.fields()[f].spec());
            map.push_back(f);
        }
        table::FieldSpec extra;
        extra.name = "EXTRA";
        extra.type = 'L';
        specs.push_back(extra);
        map.push_back(-1);
        t.restructure(specs, map);
        t.close();
    }
    ASSERT_EQ(run("VALIDATE DATABASE").messages.size(), 1u);
    run("VALIDATE DATABASE RECOVER");
    std::vector<dbc::FieldMeta> fields = db_->fields("padre");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].default_expr, "'sin nombre'");
    EXPECT_EQ(fields[2].name, "extra");
    EXPECT_TRUE(run("VALIDATE DATABASE").messages.empty());
    // A member whose file vanished is reported, and removed on RECOVER.
    run("CREATE TABLE suelta (a C(2))");
    session_.close_all();
    fs::remove(dir_ / "suelta.dbf");
    EXPECT_EQ(run("VALIDATE DATABASE").messages.size(), 1u);
    EXPECT_TRUE(db_->contains("suelta"));
    run("VALIDATE DATABASE RECOVER");
    EXPECT_FALSE(db_->contains("suelta"));
    EXPECT_TRUE(run("VALIDATE DATABASE").messages.empty());
}

TEST_F(ExecutorTest, AppendsFixedWidthText) {
    run("CREATE TABLE tipo (ano_eje C(4) NOT NULL, monto N(8,2) NOT NULL, fecha D NULL, "
        "activo L NOT NULL, nota M NULL)");
    {
        std::ofstream f(dir_ / "tabla_07_01.txt", std::ios::binary);
        f << "2006   12.5020060801T\r\n"  // C(4) N(8,2) D L; the memo takes no room
             "2007   -3.00        F\r\n";
    }
    run("USE tipo EXCLUSIVE");
    EXPECT_EQ(run("APPEND FROM tabla_07_01.txt SDF").rows_affected, 2u);
    EXPECT_EQ(column("SELECT monto FROM tipo ORDER BY ano_eje", 0),
              (std::vector<std::string>{"12", "-3"}));
    {
        std::ofstream f(dir_ / "mala.txt", std::ios::binary);
        f << "2008   12.5020060801T\r\n"
             "2009   xx.0020060801T\r\n";
    }
    try {
        run("APPEND FROM mala.txt SDF");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("line 2"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("mala.txt"), std::string::npos) << e.message();
    }
    EXPECT_EQ(column("SELECT ano_eje FROM tipo").size(), 2u);
    EXPECT_NE(error_of("APPEND FROM ../fuera.txt SDF"), 0);
}

// INSERT and APPEND FROM write each row once, as it ends up: a candidate tag sees the final
// key, not a blank row first (a blank key is in the tag already).
TEST_F(ExecutorTest, InsertsWriteTheFinalRowOnce) {
    run_all(
        "CREATE TABLE catalogo (code C(4) NOT NULL, monto N(8,2) NOT NULL)\n"
        "USE catalogo EXCLUSIVE\n"
        "INDEX ON code TAG code CANDIDATE\n"
        "INSERT INTO catalogo (monto) VALUES (1)\n"
        "INSERT INTO catalogo (code, monto) VALUES ('X1', 2)\n");
    {
        std::ofstream f(dir_ / "mas.txt", std::ios::binary);
        f << "X2      3.00\r\nX3      4.00\r\n";
    }
    EXPECT_EQ(run("APPEND FROM mas.txt SDF").rows_affected, 2u);
    EXPECT_EQ(column("SELECT code FROM catalogo ORDER BY code"),
              (std::vector<std::string>{"", "X1", "X2", "X3"}));
    EXPECT_EQ(error_of("INSERT INTO catalogo (code, monto) VALUES ('X1', 5)"),
              err::kUniqueViolation);
}

// OPEN DATABASE makes a container of the folder current (its defaults and rules apply to the
// statements' writes); CLOSE DATABASES closes every work area and the database.
TEST(ExecutorDatabases, OpenAndCloseDatabases) {
    const fs::path dir =
        fs::temp_directory_path() / ("zorp_exec_open_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    dbc::Database::create((dir / "gestion.dbc").string()).close();
    session::Session session;
    {
        Executor exec(session, nullptr, dir.string());
        auto error_of = [&](std::string_view st) {
            try {
                exec.run(st);
            } catch (const Error& e) {
                return e.number();
            }
            return 0;
        };
        EXPECT_EQ(error_of("OPEN DATABASE nosuch"), err::kFileNotFound);
        exec.run("OPEN DATABASE gestion");
        ASSERT_NE(exec.catalog().database, nullptr);
        exec.run("CREATE TABLE precio (code C(4) NOT NULL, monto N(8,2) NULL DEFAULT 1)");
        exec.catalog().database->set_rule("precio", "monto", {"monto >= 0", ""});
        exec.run("INSERT INTO precio (code) VALUES ('A1')");
        EXPECT_EQ(error_of("UPDATE precio SET monto = -1"), err::kFieldRuleViolated);
        Outcome o = exec.run("SELECT monto FROM precio");
        EXPECT_DOUBLE_EQ(o.result->rows.at(0).at(0).as_number(), 1);

        exec.run("CLOSE DATABASES");
        EXPECT_EQ(exec.catalog().database, nullptr);
        EXPECT_TRUE(session.areas().empty());
        // The table is a free table of the folder now: no rule holds.
        exec.run("UPDATE precio SET monto = -1");
        EXPECT_EQ(error_of("OPEN DATABASE ../gestion"), err::kInvalidExpression);
    }
    fs::remove_all(dir);
}

// An executor's database rules end with it: the session's writes afterwards take the rules
// the session had before it began.
TEST(ExecutorDatabases, AnEndingExecutorGivesBackTheSessionsRules) {
    zorp::testing::TempDir tmp;
    dbc::Database db = dbc::Database::create(tmp / "zorp.dbc");
    session::Session session;
    int asked = 0;
    session.set_rules([&](const std::string&) -> std::shared_ptr<session::TableRules> {
        ++asked;
        return nullptr;
    });
    {
        Executor exec(session, &db, "");
        exec.run("CREATE TABLE precio (monto N(8,2) NULL)");
        exec.run("INSERT INTO precio (monto) VALUES (1)");
    }
    const int before = asked;
    session::WorkArea& a = session.area("precio");  // left open by the INSERT
    a.append_blank();
    EXPECT_GT(asked, before);
    session.close_all();
}

// Members keep long column names in the container; the DBF has their first ten characters.
// Tags keep their keys as typed. Keys on integer columns relate through their tags.
TEST_F(ExecutorTest, LongColumnNamesAndIntegerKeys) {
    run_all(
        "CREATE TABLE proveedor (proveedor_servicio_id I NOT NULL, razon_social_proveedor "
        "C(30) NULL)\n"
        "ALTER TABLE proveedor ADD PRIMARY KEY proveedor_servicio_id TAG prov\n"
        "CREATE TABLE pago (pago_servicio_id I NOT NULL, proveedor_servicio_id I NULL)\n"
        "ALTER TABLE pago ADD FOREIGN KEY proveedor_servicio_id TAG prov REFERENCES proveedor\n"
        "CREATE TRIGGER ON pago FOR INSERT AS __RI_INSERT_pago()\n"
        "CREATE TRIGGER ON proveedor FOR UPDATE AS __RI_UPDATE_proveedor()\n"
        "INSERT INTO proveedor (proveedor_servicio_id, razon_social_proveedor) VALUES (7, 'Uno')\n"
        "INSERT INTO pago (pago_servicio_id, proveedor_servicio_id) VALUES (1, 7)\n"
        "INSERT INTO pago (pago_servicio_id, proveedor_servicio_id) VALUES (2, .NULL.)\n");
    db_->set_riinfo(db_->relations().at(0).id, "CRR");
    EXPECT_EQ(db_->fields("proveedor")[0].name, "proveedor_servicio_id");
    EXPECT_EQ(dbc::tags::find(dbc::tags::list(area("proveedor").table()), "prov")->key,
              "proveedor_servicio_id");
    EXPECT_EQ(error_of("INSERT INTO pago (pago_servicio_id, proveedor_servicio_id) VALUES (3, 8)"),
              err::kTriggerFailed);
    run("UPDATE proveedor SET proveedor_servicio_id = 70 WHERE razon_social_proveedor = 'Uno'");
    EXPECT_EQ(column("SELECT proveedor_servicio_id FROM pago ORDER BY pago_servicio_id"),
              (std::vector<std::string>{"70", "NULL"}));
}

// Column names learned by earlier statements follow the container: a long name changed
// through the database (not by a statement) is known to the next INSERT.
TEST_F(ExecutorTest, ColumnNamesFollowTheContainerBetweenStatements) {
    run_all(
        "CREATE TABLE cuenta (codigo_de_cuenta C(6) NOT NULL, saldo N(8,2) NULL)\n"
        "INSERT INTO cuenta (codigo_de_cuenta, saldo) VALUES ('A1', 1)\n");
    db_->set_fields("cuenta", {{"codigo_cuenta_nuevo", ""}, {"saldo", ""}});
    run("INSERT INTO cuenta (codigo_cuenta_nuevo, saldo) VALUES ('C3', 3)");
    EXPECT_EQ(column("SELECT codigo_cuenta_nuevo FROM cuenta"),
              (std::vector<std::string>{"A1", "C3"}));
}

// Long names that share their first ten characters: the DBF gets the platform's short names,
// every value stays under its own name through DDL, validation and recovery, tags keep their
// keys as typed, and expressions accept only exact names.
TEST_F(ExecutorTest, LongNamesSharingAPrefixKeepTheirValues) {
    run_all(
        "CREATE TABLE Control_Contable (ano_ctb C(4), indicador_cierre C(1), "
        "indicador_precierre C(1), indicador_cierre_pre C(1))\n"
        "INSERT INTO control_contable (ano_ctb, indicador_cierre, indicador_precierre, "
        "indicador_cierre_pre) VALUES ('2024', 'A', 'B', 'C')\n"
        "ALTER TABLE control_contable ADD COLUMN estado_envio C(1)\n"
        "ALTER TABLE control_contable ADD COLUMN estado_envio2 C(2)\n"
        "UPDATE control_contable SET estado_envio = 'E', estado_envio2 = 'F2'\n"
        "ALTER TABLE control_contable ALTER COLUMN indicador_precierre C(3)\n"
        "USE control_contable\n"
        "INDEX ON indicador_precierre + indicador_cierre_pre TAG ind FOR indicador_cierre_pre = "
        "'C'\n");
    auto dbf_names = [&] {
        std::vector<std::string> out;
        for (const table::Field& f : area("control_contable").table().fields())
            out.push_back(f.name);
        return out;
    };
    EXPECT_EQ(dbf_names(), (std::vector<std::string>{"ANO_CTB", "INDICADOR_", "INDICADOR2",
                                                     "INDICADOR3", "ESTADO_ENV", "ESTADO_EN2"}));
    const std::vector<table::TagInfo> tags = dbc::tags::list(area("control_contable").table());
    const table::TagInfo* tag = dbc::tags::find(tags, "ind");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->key, "indicador_precierre + indicador_cierre_pre");
    EXPECT_EQ(tag->for_clause, "indicador_cierre_pre = 'C'");

    auto values = [&] {
        std::vector<std::string> out;
        for (const char* c : {"indicador_cierre", "indicador_precierre", "indicador_cierre_pre",
                              "estado_envio", "estado_envio2"}) {
            std::vector<std::string> v =
                column(std::string("SELECT ") + c + " FROM control_contable");
            out.push_back(v.empty() ? "-" : v[0]);
        }
        return out;
    };
    const std::vector<std::string> expected{"A", "B", "C", "E", "F2"};
    EXPECT_EQ(values(), expected);
    EXPECT_TRUE(run("VALIDATE DATABASE").messages.empty());
    run("VALIDATE DATABASE RECOVER");
    EXPECT_EQ(values(), expected);

    // The container lost a field row: recovery gives each row back to its own field.
    std::vector<dbc::FieldMeta> fields = db_->fields("control_contable");
    fields.erase(fields.begin() + 4);  // estado_envio
    db_->set_fields("control_contable", fields);
    EXPECT_FALSE(run("VALIDATE DATABASE").messages.empty());
    run("VALIDATE DATABASE RECOVER");
    EXPECT_EQ(column("SELECT estado_envio2 FROM control_contable"),
              (std::vector<std::string>{"F2"}));
    EXPECT_EQ(column("SELECT estado_env FROM control_contable"), (std::vector<std::string>{"E"}));

    run("ALTER TABLE control_contable DROP COLUMN indicador_cierre");
    run("ALTER TABLE control_contable ADD COLUMN indicador_cierre_fin C(1)");
    EXPECT_EQ(dbf_names()[5], "INDICADOR_");
    EXPECT_EQ(column("SELECT indicador_precierre FROM control_contable WHERE "
                     "indicador_cierre_pre = 'C'"),
              (std::vector<std::string>{"B"}));
    EXPECT_EQ(error_of("SELECT ano_ctb FROM control_contable WHERE indicador_precierre_x = 'B'"),
              err::kVariableNotFound);
}

// Numbers keep every digit: currency goes through $ literals and arithmetic in its units, and
// an N value that a statement leaves as it was keeps its bytes (N(20,4) holds more digits
// than a double).
TEST_F(ExecutorTest, NumbersKeepEveryDigit) {
    run_all(
        "CREATE TABLE p (k I, n N(20,4), y Y)\n"
        "INSERT INTO p (k, n, y) VALUES (1, 0, $922337203685.4775)\n"
        "INSERT INTO p (k, n, y) VALUES (2, 0, $-922337203685477.5808)\n"
        "UPDATE p SET y = y + $0.0001 WHERE k = 1\n");
    Outcome o = run("SELECT y FROM p ORDER BY k");
    ASSERT_EQ(o.result->rows.size(), 2u);
    EXPECT_EQ(o.result->rows[0][0].currency_units(), 9223372036854776);
    EXPECT_EQ(o.result->rows[1][0].currency_units(), std::numeric_limits<std::int64_t>::min());

    table::Table& t = area("p").table();
    const table::Field& n = t.fields()[1];
    std::string image = t.read_record(1);
    image.replace(n.offset, 20, "123456789012345.1234");
    t.write_record(1, image.data());
    run("UPDATE p SET n = n, k = k + 10");
    EXPECT_EQ(t.read_record(1).substr(n.offset, 20), "123456789012345.1234");
    run("UPDATE p SET n = n + 1 WHERE k = 11");
    EXPECT_NE(t.read_record(1).substr(n.offset, 20), "123456789012345.1234");
}

// ALTER COLUMN keeps the stored default unless it gives one; SET DEFAULT and DROP DEFAULT
// change the default alone.
TEST_F(ExecutorTest, AlterColumnKeepsTheDefault) {
    run_all(
        "CREATE TABLE d (k I, a C(3) DEFAULT 'x')\n"
        "ALTER TABLE d ALTER COLUMN a C(5)\n"
        "INSERT INTO d (k) VALUES (1)\n"
        "ALTER TABLE d ALTER COLUMN a SET DEFAULT 'y' + 'z'\n"
        "INSERT INTO d (k) VALUES (2)\n"
        "ALTER TABLE d ALTER COLUMN a DROP DEFAULT\n"
        "INSERT INTO d (k) VALUES (3)\n"
        "ALTER TABLE d ALTER COLUMN a C(5) DEFAULT 'w'\n"
        "INSERT INTO d (k) VALUES (4)\n");
    EXPECT_EQ(column("SELECT a FROM d ORDER BY k"), (std::vector<std::string>{"x", "yz", "", "w"}));
    EXPECT_EQ(error_of("ALTER TABLE d ALTER COLUMN nosuch DROP DEFAULT"), err::kFieldNotFound);
    EXPECT_EQ(error_of("ALTER TABLE d ALTER COLUMN a SET DEFAULT"), err::kInvalidExpression);
}

// A memo rewritten by UPDATE with a value of the same size goes back into its own blocks.
TEST_F(ExecutorTest, MemoUpdatesReuseTheirBlocks) {
    run_all(
        "CREATE TABLE m (k I, notes M)\n"
        "INSERT INTO m (k, notes) VALUES (1, 'first version of the note')\n"
        "UPDATE m SET notes = 'other version of the note'\n");
    const auto size = fs::file_size(dir_ / "m.fpt");
    for (int i = 0; i < 20; ++i)
        run("UPDATE m SET notes = 'version " + std::to_string(10 + i) + " of the note'");
    EXPECT_EQ(fs::file_size(dir_ / "m.fpt"), size);
    EXPECT_EQ(column("SELECT notes FROM m"), (std::vector<std::string>{"version 29 of the note"}));
    // A longer value moves to new blocks; a rolled-back rewrite leaves the old text.
    run("UPDATE m SET notes = REPLICATE('x', 300)");
    EXPECT_GT(fs::file_size(dir_ / "m.fpt"), size);
    run_all(
        "BEGIN TRANSACTION\n"
        "UPDATE m SET notes = REPLICATE('y', 300)\n"
        "ROLLBACK\n");
    EXPECT_EQ(column("SELECT notes FROM m"), (std::vector<std::string>{std::string(300, 'x')}));
}

// Exclusive use of a database is claimed between openers (each its own open file, as in two
// processes): 108 while it is in use, shared openers side by side.
TEST_F(ExecutorTest, DatabaseUseIsClaimed) {
    const std::string path = (dir_ / "zorp.dbc").string();
    db_.reset();
    session::Session a, b, c;
    for (session::Session* s : {&a, &b, &c}) s->settings().reprocess = io::LockWait::extra_tries(0);
    {
        OpenDatabase shared1(a, path, false);
        OpenDatabase shared2(b, path, false);
        try {
            OpenDatabase excl(c, path, true);
            FAIL() << "opened exclusively while in use";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kFileInUse);
        }
    }
    OpenDatabase excl(a, path, true);
    EXPECT_THROW(OpenDatabase(b, path, false), Error);
    excl.close();
    OpenDatabase again(b, path, false);
    db_.emplace(dbc::Database::open(path));
}

// The maintenance steps close the database, open the container itself as a table under an
// alias, change its rows, and open the database again.
TEST_F(ExecutorTest, ContainerOpensAsATableThroughTheSession) {
    make_parent_child("CRI   ");
    const std::string path = (dir_ / "zorp.dbc").string();
    exec_.reset();
    session_.close_all();
    db_.reset();
    Databases dbs(session_);
    dbs.open(path, session::OpenMode::Exclusive);
    EXPECT_EQ(&dbs.open(path), dbs.current());
    dbs.close_all();
    EXPECT_EQ(dbs.current(), nullptr);

    session::UseOptions o;
    o.alias = "ZORP";
    o.mode = session::OpenMode::Exclusive;
    session::WorkArea& zorp = session_.use(path, o);
    int changed = 0;
    for (zorp.go_top(); !zorp.eof(); zorp.skip()) {
        if (text::rtrim(zorp.get("objecttype").text()) == "Relation") {
            zorp.replace("riinfo", Value::character("RRR   "));
            ++changed;
        }
    }
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(zorp.table().check().empty());
    session_.close("ZORP");

    dbc::Database& db = dbs.open(path);
    EXPECT_EQ(db.relations().at(0).riinfo, "RRR   ");
    dbs.close_all();
    db_.emplace(dbc::Database::open(path));
    exec_.emplace(session_, &*db_, "", ExecOptions{true});
}

TEST_F(ExecutorTest, FreeTablesBesideTheDatabase) {
    session::Session s;
    Executor free(s, nullptr, dir_.string(), ExecOptions{false});
    free.run("CREATE TABLE libre (a C(3) NOT NULL, b N(3))");
    EXPECT_FALSE(db_->contains("libre"));
    free.run("INSERT INTO libre VALUES ('x', 1)");
    // The statement opened it shared; ALTER takes it exclusively for the change and gives the
    // area back.
    free.run("ALTER TABLE libre ADD COLUMN c N(2) NULL");
    ASSERT_NE(s.find("libre"), nullptr);
    EXPECT_FALSE(s.find("libre")->exclusive());
    free.run("INSERT INTO libre VALUES ('y', 2, 3)");
    free.run("INSERT INTO libre VALUES ('z', 3, 4)");
    // Maintenance of the table in use works on a shared area the same way.
    free.run("USE libre");
    free.run("INDEX ON a TAG a DESCENDING");
    free.run("DELETE FROM libre WHERE a = 'z'");
    free.run("PACK");
    EXPECT_EQ(s.current()->alias(), "libre");
    EXPECT_EQ(s.current()->record_count(), 2u);
    EXPECT_EQ(dbc::tags::list(s.current()->table()).size(), 1u);
    EXPECT_THROW(free.run("CREATE TABLE otra (a C(3) DEFAULT 'x')"), Error);
    EXPECT_THROW(free.run("ALTER TABLE libre ADD PRIMARY KEY a TAG a"), Error);
    s.close_all();
    // The database's executor finds the free table in its folder.
    EXPECT_EQ(column("SELECT a FROM libre"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(column("SELECT c FROM libre", 0), (std::vector<std::string>{"NULL", "3"}));
}

// DATE() in statements and the header date of the tables they change read the session's
// clock, not the machine's.
TEST_F(ExecutorTest, DatesComeFromTheSessionsClock) {
    FixedClock clock(LocalDateTime{CivilDate{2031, 5, 17}, 10, 20, 30, 0});
    session::Session s(clock);
    Executor x(s, nullptr, dir_.string());
    x.run("CREATE TABLE fechas (d D NULL, n N(3))");
    x.run("INSERT INTO fechas (d, n) VALUES (DATE(), 1)");
    Outcome o = x.run("SELECT d FROM fechas");
    ASSERT_EQ(o.result->rows.size(), 1u);
    EXPECT_EQ(o.result->rows[0][0].as_date().jdn, to_jdn(CivilDate{2031, 5, 17}));
    s.close_all();
    table::Table t = table::Table::open((dir_ / "fechas.dbf").string(),
                                        table::OpenOptions{io::OpenMode::ReadOnly, false});
    EXPECT_EQ(t.header().update_year, 2031);
    EXPECT_EQ(t.header().update_month, 5);
    EXPECT_EQ(t.header().update_day, 17);
}

}  // namespace
}  // namespace zorp::engine::statements
