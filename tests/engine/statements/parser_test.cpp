/*
 * Feeds statement text to parse() and checks which type the returned variant holds and what its
 * fields contain. Nearly all checks go through parse_as, which notes a failure and hands back an
 * empty result when another type came out. Expressions inside statements are compared as source
 * text, not as values, so spacing and quotes count. Refusals are checked as thrown Errors, and
 * split_script is tested apart, on the text and starting line of each statement. The tests share
 * no state and can run in any order.
 */
#include "engine/statements/parser.h"

#include "platform/error.h"

#include <gtest/gtest.h>

namespace zorp::engine::statements {
namespace {

// T has to be default-constructible, for the empty result after a mismatch, and copyable, because
// get_if points into the local variant, which dies on return. The check is EXPECT because ASSERT
// works only in functions returning void.
template <class T>
T parse_as(std::string_view text) {
    Statement s = parse(text);
    const T* t = std::get_if<T>(&s);
    EXPECT_NE(t, nullptr) << text;
    return t ? *t : T{};
}

// The DDL the dictionary maintenance builds: every type, NULL / NOT NULL, defaults that are
// themselves expressions with commas and parentheses.
TEST(StatementParser, CreateTableInDictionaryForm) {
    // The last default holds commas and nested parentheses and is followed directly by the one
    // that closes the column list, so the parser has to count depth to know where the expression
    // ends.
    auto ct = parse_as<CreateTable>(
        "CREATE TABLE Expediente_Secuencia (ano_eje C(4) NOT NULL DEFAULT '2006', "
        "monto N(14,2) NULL, tasa F(8,3) NOT NULL, fecha D NULL, momento T NOT NULL, "
        "activo L(1) NOT NULL DEFAULT .T., notas M(4) NULL, cuenta I(4) NOT NULL DEFAULT 0, "
        "factor B(8) NOT NULL, importe Y(8) NOT NULL DEFAULT PADL(ALLTRIM(STR(1,3)), 4, '0'))");
    EXPECT_EQ(ct.table, "Expediente_Secuencia");
    // Must stop the test on a mismatch: the loop below runs over ct.columns and would index past
    // the end of want.
    ASSERT_EQ(ct.columns.size(), 10u);
    // Holds what the parser should report, which can differ from what was written; an empty def
    // stands for a column without a DEFAULT clause.
    struct Want {
        const char* name;
        char type;
        int width, decimals;
        bool nullable;
        const char* def;
    };
    // Some sizes come from the type alone: fecha D is written without a width and gives 8, factor
    // B(8) gives 8 decimals, and importe Y(8) gives 4.
    const Want want[] = {
        {"ano_eje", 'C', 4, 0, false, "'2006'"},
        {"monto", 'N', 14, 2, true, ""},
        {"tasa", 'F', 8, 3, false, ""},
        {"fecha", 'D', 8, 0, true, ""},
        {"momento", 'T', 8, 0, false, ""},
        {"activo", 'L', 1, 0, false, ".T."},
        {"notas", 'M', 4, 0, true, ""},
        {"cuenta", 'I', 4, 0, false, "0"},
        {"factor", 'B', 8, 8, false, ""},
        {"importe", 'Y', 8, 4, false, "PADL(ALLTRIM(STR(1,3)), 4, '0')"},
    };
    for (std::size_t i = 0; i < ct.columns.size(); ++i) {
        const auto& c = ct.columns[i];
        EXPECT_EQ(c.name, want[i].name);
        EXPECT_EQ(c.type, want[i].type) << c.name;
        EXPECT_EQ(c.width, want[i].width) << c.name;
        EXPECT_EQ(c.decimals, want[i].decimals) << c.name;
        EXPECT_EQ(c.nullable, want[i].nullable) << c.name;
        EXPECT_EQ(c.default_expr, want[i].def) << c.name;
    }
}

TEST(StatementParser, AlterTableForms) {
    auto add = parse_as<AddColumn>("alter table t add column nuevo N(10,2) null");
    EXPECT_EQ(add.table, "t");
    EXPECT_EQ(add.column.name, "nuevo");
    EXPECT_TRUE(add.column.nullable);
    auto alt = parse_as<AlterColumn>("ALTER TABLE t ALTER COLUMN c C(20)");
    EXPECT_EQ(alt.column.width, 20);
    EXPECT_EQ(parse_as<DropColumn>("ALTER TABLE t DROP COLUMN c").column, "c");

    // The key runs up to the word TAG; the comma inside STR(n,5) belongs to it.
    auto pk = parse_as<AddPrimaryKey>("ALTER TABLE t ADD PRIMARY KEY ano_eje+STR(n,5) TAG pk");
    EXPECT_EQ(pk.key.text, "ano_eje+STR(n,5)");
    EXPECT_EQ(pk.tag, "pk");
    // Here the type is the whole check: parse_as fails the test when the variant holds anything
    // else.
    parse_as<DropPrimaryKey>("ALTER TABLE t DROP PRIMARY KEY");

    auto fk = parse_as<AddForeignKey>(
        "ALTER TABLE hijo ADD FOREIGN KEY ano_eje+codigo TAG fk_padre REFERENCES padre TAG pk");
    EXPECT_EQ(fk.table, "hijo");
    EXPECT_EQ(fk.key.text, "ano_eje+codigo");
    EXPECT_EQ(fk.parent, "padre");
    EXPECT_EQ(fk.parent_tag, "pk");
    // A REFERENCES clause without its own TAG leaves parent_tag empty instead of failing or
    // reusing the child's tag f.
    EXPECT_EQ(
        parse_as<AddForeignKey>("ALTER TABLE h ADD FOREIGN KEY c TAG f REFERENCES p").parent_tag,
        "");
    EXPECT_EQ(parse_as<DropForeignKey>("ALTER TABLE h DROP FOREIGN KEY TAG f").tag, "f");
}

TEST(StatementParser, IndexTagsAndTriggers) {
    // Two expressions end at keywords here: the key at TAG, and the filter at DESCENDING, although
    // its text has no delimiter of its own.
    auto ix = parse_as<IndexOn>(
        "INDEX ON ano_eje+DTOS(fecha) TAG inx1 FOR !DELETED() DESCENDING CANDIDATE");
    EXPECT_EQ(ix.key.text, "ano_eje+DTOS(fecha)");
    EXPECT_EQ(ix.tag, "inx1");
    ASSERT_TRUE(ix.filter.has_value());
    EXPECT_EQ(ix.filter->text, "!DELETED()");
    EXPECT_TRUE(ix.descending);
    EXPECT_TRUE(ix.candidate);
    EXPECT_TRUE(parse_as<DeleteTag>("DELETE TAG ALL").all);
    EXPECT_EQ(parse_as<DeleteTag>("delete tag inx1").tag, "inx1");

    // DELETE occurs twice: after FOR it sets the kind, while inside the procedure name it has to
    // stay part of the expression.
    auto tr = parse_as<CreateTrigger>("CREATE TRIGGER ON users FOR DELETE AS __RI_DELETE_users()");
    EXPECT_EQ(tr.table, "users");
    EXPECT_EQ(tr.kind, TriggerKind::Delete);
    EXPECT_EQ(tr.expression.text, "__RI_DELETE_users()");
    EXPECT_EQ(parse_as<DeleteTrigger>("DELETE TRIGGER ON users FOR UPDATE").kind,
              TriggerKind::Update);
}

TEST(StatementParser, DataStatements) {
    // Commas separate values only outside parentheses: cutting at each one would give four pieces
    // here, not two.
    auto ins = parse_as<Insert>(
        "INSERT INTO par_ope (ano_proceso, mes_proceso) VALUES ('2006', "
        "PADL('1', 2, '0'))");
    ASSERT_EQ(ins.values.size(), 2u);
    EXPECT_EQ(ins.values[1].text, "PADL('1', 2, '0')");

    // Separators and keywords inside quotes are plain text: the comma in 'x, y' starts no new
    // assignment, and the string 'WHERE' neither starts nor ends a clause.
    auto up = parse_as<Update>(
        "UPDATE t SET a = 'x, y', b = IIF(c > 1, 2, 3) WHERE a = 'WHERE' AND b # 0");
    ASSERT_EQ(up.assignments.size(), 2u);
    EXPECT_EQ(up.assignments[0].value.text, "'x, y'");
    EXPECT_EQ(up.assignments[1].value.text, "IIF(c > 1, 2, 3)");
    EXPECT_EQ(up.where->text, "a = 'WHERE' AND b # 0");

    auto del = parse_as<Delete>("DELETE FROM t WHERE fecha < {^2006-08-01}");
    EXPECT_EQ(del.where->text, "fecha < {^2006-08-01}");

    auto sel = parse_as<Select>("SELECT a, b FROM t WHERE a > 'm' ORDER BY b DESC, a");
    EXPECT_EQ(sel.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sel.where->text, "a > 'm'");
    ASSERT_EQ(sel.order_by.size(), 2u);
    EXPECT_TRUE(sel.order_by[0].descending);
    EXPECT_FALSE(sel.order_by[1].descending);
    // A star is reported as an empty column list, so code using Select has to read empty as all
    // columns.
    EXPECT_TRUE(parse_as<Select>("select * from t").columns.empty());

    auto use = parse_as<Use>("USE users ALIAS u EXCLUSIVE ORDER TAG user_id");
    EXPECT_EQ(use.alias, "u");
    EXPECT_EQ(use.exclusive, true);
    EXPECT_EQ(use.order, "user_id");
    // USE with no name is valid and is told apart by its empty table.
    EXPECT_TRUE(parse_as<Use>("USE").table.empty());

    EXPECT_TRUE(parse_as<SetOption>("set deleted on").on);
    EXPECT_EQ(parse_as<SetOption>("SET EXACT OFF").option, "EXACT");
    EXPECT_TRUE(parse_as<ValidateDatabase>("VALIDATE DATABASE RECOVER").recover);
    parse_as<BeginTransaction>("begin transaction");
    parse_as<EndTransaction>("END TRANSACTION");
    parse_as<Rollback>("ROLLBACK");
    // A bare file name keeps its extension, and quotes, needed for a name with a blank, are
    // stripped. SDF is accepted with or without TYPE.
    EXPECT_EQ(parse_as<AppendFrom>("APPEND FROM tabla_07_01.txt SDF").file, "tabla_07_01.txt");
    EXPECT_EQ(parse_as<AppendFrom>("APPEND FROM 'a b.txt' TYPE SDF").file, "a b.txt");
    // The .dbf extension is dropped from a table name; another one, as in USE x.cdx below, is
    // refused.
    EXPECT_EQ(parse_as<DropTable>("DROP TABLE orders.dbf").table, "orders");
}

// Errors name what was expected; table names are names, never paths.
// The ascending words may be written out; they are consumed and leave the order ascending.
TEST(StatementParser, OrderByTakesWrittenOutDirections) {
    auto sel = parse_as<Select>("SELECT * FROM t ORDER BY a ASC, b DESCENDING, c ASCENDING, d");
    ASSERT_EQ(sel.order_by.size(), 4u);
    EXPECT_EQ(sel.order_by[0].column, "a");
    EXPECT_FALSE(sel.order_by[0].descending);
    EXPECT_TRUE(sel.order_by[1].descending);
    EXPECT_EQ(sel.order_by[2].column, "c");
    EXPECT_FALSE(sel.order_by[2].descending);
    EXPECT_EQ(sel.order_by[3].column, "d");
    // One direction per column: after ASC is consumed, DESC is neither a comma nor the end of the
    // statement.
    EXPECT_THROW(parse("SELECT * FROM t ORDER BY a ASC DESC"), Error);
}

TEST(StatementParser, RefusesBadStatements) {
    const char* bad[] = {
        "CREATE TABLE t (a C(300))",
        "CREATE TABLE t (a N(5,5))",
        "CREATE TABLE t (a X(3))",
        "CREATE TABLE t (a C)",
        "CREATE TABLE DATA\\t (a C(3))",
        "DROP TABLE ../etc/passwd",
        "USE /tmp/x",
        "USE x.cdx",
        "INSERT INTO t (a, b) VALUES (1)",
        "UPDATE t SET a = ",
        "SELECT FROM t",
        "SET NEAR ON",
        "INDEX ON TAG x",
        "FROB t",
        "SELECT * FROM t WHERE a = 'open",
        "PACK extra",
    };
    // ADD_FAILURE lets the loop go on, so one run lists every statement wrongly accepted. Syntax
    // errors, bad widths and path-like table names all have to carry the same error number.
    for (const char* s : bad) {
        try {
            parse(s);
            ADD_FAILURE() << "accepted: " << s;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kInvalidExpression) << s;
            EXPECT_FALSE(e.message().empty());
        }
    }
    try {
        parse("ALTER TABLE t ADD COLUMN c C(300)");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("column c"), std::string::npos) << e.message();
    }
}

TEST(StatementParser, SplitsScripts) {
    // A semicolon at the end of a line joins the next one to it, whose indentation shrinks to a
    // single blank. Blank lines and lines starting with *, && or -- give no statement, and both
    // line endings are accepted.
    auto lines = split_script(
        "* a comment\r\n"
        "CREATE TABLE t (a C(3),;\r\n"
        "   b N(5))\r\n"
        "\r\n"
        "  && another\n"
        "INSERT INTO t VALUES ('x', 1)\n"
        "-- last\n"
        "SELECT * FROM t");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "CREATE TABLE t (a C(3), b N(5))");
    // Lines count from 1 in the script as written, skipped lines included, and a joined statement
    // reports its first line: CREATE spans 2 and 3 and gives 2.
    EXPECT_EQ(lines[0].line, 2);
    EXPECT_EQ(lines[1].line, 6);
    EXPECT_EQ(lines[2].text, "SELECT * FROM t");
    EXPECT_EQ(lines[2].line, 8);
}

}  // namespace
}  // namespace zorp::engine::statements
