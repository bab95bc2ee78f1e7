// Seeds of the table, expression and statement targets.
#include "fuzz_seeds.h"
#include "fuzz_support.h"

#include "engine/session/session.h"
#include "engine/statements/executor.h"

#include <filesystem>

namespace zorp::fuzz {
namespace {

namespace fs = std::filesystem;
using engine::session::Session;
using engine::statements::Executor;

// The table's three files joined as the table targets read them.
std::string table_input(const std::string& name) {
    // A file that was not created becomes an empty part instead of being left out, since the
    // reader knows the parts only by their position.
    auto part = [&](const char* ext) {
        const std::string p = scratch_path(name + ext);
        return fs::exists(p) ? slurp(p) : std::string();
    };
    // The order is table, memo, index, and it must match the order in which the targets cut their
    // input.
    return join({part(".dbf"), part(".fpt"), part(".cdx")});
}

// Creates the tables in the scratch folder through real statements and returns their bytes. Both
// table targets call it, and the CREATE statements can run again because the seed program empties
// that folder before each target.
std::vector<std::string> tables() {
    Session session;
    Executor run(session, nullptr, scratch(), {true});
    run.run(
        "CREATE TABLE every (name C(12) NULL, amount N(12,2), rate F(10,4), day D NULL, "
        "stamp T, paid L, qty I, ratio B(3), price Y, notes M NULL)");
    // 7 and 40 have no common factor, so i * 7 % 40 gives each name from n0 to n39 once, out of
    // order, and the index has sorting to do. Amounts run from -100 to 387.5, so both signs occur,
    // and the notes grow from 0 to 195 characters in steps of 5.
    for (int i = 0; i < 40; ++i)
        run.run("INSERT INTO every (name, amount, day, paid, qty, notes) VALUES ('n" +
                std::to_string(i * 7 % 40) + "', " + std::to_string(i * 12.5 - 100) +
                ", {^2024-01-" + std::to_string(i % 28 + 1) + "}, .T., " + std::to_string(i) +
                ", '" + std::string(static_cast<std::size_t>(i * 5), 'x') + "')");
    run.run("USE every");
    run.run("INDEX ON name TAG name");
    run.run("INDEX ON amount TAG amount DESCENDING");
    run.run("INDEX ON DTOS(day) + name TAG day FOR paid");
    // Comes after the tags are built, so the seed holds a deletion made while indexes exist.
    run.run("DELETE FROM every WHERE qty = 3");
    run.run("CREATE TABLE small (code C(4), memo M)");
    run.run("INSERT INTO small (code, memo) VALUES ('a', 'one')");
    run.run("USE small");
    run.run("INDEX ON code TAG code CANDIDATE");
    // Enough keys for a tree of two levels.
    run.run("CREATE TABLE deep (k C(20))");
    // 7919 and 1000 have no common factor, so the 300 keys are all different and arrive out of
    // order: 0, 919, 838 and so on.
    for (int i = 0; i < 300; ++i)
        run.run("INSERT INTO deep (k) VALUES ('key" + std::to_string(i * 7919 % 1000) + "')");
    run.run("USE deep");
    run.run("INDEX ON k TAG k");
    // The tables are closed before their files are read back, so the seeds are taken from finished
    // files.
    session.close_all();
    return {table_input("every"), table_input("small"), table_input("deep")};
}

const RegisterSeeds read_seeds("table_read", tables);
// Registration only stores the function; the tables are made when the seed program calls it.
const RegisterSeeds write_seeds("table_write", [] {
    std::vector<std::string> out;
    // Commands: replace, append, delete, recall, seek, transactions, pack.
    const std::string ops(
        "\x00\x05\x01\x01\x02\x03\x02\x07\x00\x04\x01\x02\x05\x00\x00"
        "\x00\x09\x09\x07\x00\x00\x03\x07\x00\x08\x00\x00",
        27);
    // Each table input already has three parts, so the commands become the fourth. They contain
    // zero bytes, which is why ops is built with its length of 27: without it the string would end
    // at the first byte.
    for (const std::string& t : tables()) out.push_back(t + std::string(kSeparator) + ops);
    return out;
});

// The names must be fields of the cursor in the expression target, or compiling would stop at the
// unknown name and the functions would never be evaluated. The prefix "rows" is the alias used
// there. Each text is well below the 512 bytes that target reads.
const RegisterSeeds expr_seeds("expr", [] {
    return std::vector<std::string>{
        "UPPER(ALLTRIM(name)) + STR(amount, 12, 2)",
        "IIF(paid AND qty > 3, DTOS(day), SPACE(8))",
        "ROUND(amount * rate / MAX(qty, 1), 2) >= -1000.5",
        "SUBSTR(name, 2, 3) $ 'abc' OR EMPTY(notes) OR ISNULL(day)",
        "TTOC(stamp) + DTOC(CTOD('12/31/2024')) + TRANSFORM(price, '@!')",
        "PADL(LTRIM(STR(INT(ratio))), 20, '0') == REPLICATE('0', 20)",
        "BETWEEN(qty, 1, 10) AND INLIST(name, 'a', 'b') AND NVL(paid, .F.)",
        "VAL('1e5') + MOD(qty, 7) + CEILING(rate) + FLOOR(-rate) + SIGN(amount)",
        "STRTRAN(name, 'a', 'bb') + CHR(ASC(name)) + LEFT(name, 3) + RIGHT(name, 2)",
        "rows.amount + rows.qty * 2 - RECNO() + YEAR(day) + MONTH(stamp)",
        "OCCURS('a', name) + AT('b', name) + LEN(notes) + DAY(DATE())",
        "EVL(name, 'none') + PADC(name, 30, '*') + BINTOC(qty)",
    };
});

// One seed holds several statements, a line each. They are only text here and nothing runs them
// while the seeds are made, so the tables they name need not exist.
const RegisterSeeds statement_seeds("statement_parse", [] {
    return std::vector<std::string>{
        "CREATE TABLE t (a C(10) NOT NULL DEFAULT 'x', b N(10,2) NULL, c M, d D)\n"
        "INSERT INTO t (a, b) VALUES ('one', 1.5)\n"
        "UPDATE t SET b = b * 2 WHERE a = 'one'\n"
        "DELETE FROM t WHERE b > 100\n",
        "SELECT a, SUM(b) FROM t WHERE d >= {^2024-01-01} GROUP BY a ORDER BY a DESC\n"
        "SELECT DISTINCT a FROM t JOIN u ON t.a = u.a\n",
        "ALTER TABLE t ADD COLUMN e I\nALTER TABLE t ALTER COLUMN b N(12,4)\n"
        "ALTER TABLE t DROP COLUMN c\nALTER TABLE t ADD PRIMARY KEY a TAG a\n",
        "INDEX ON UPPER(a) TAG ua FOR !DELETED() DESCENDING\nDELETE TAG ua\nPACK\nREINDEX\nZAP\n",
        "BEGIN TRANSACTION\nINSERT INTO t (a) VALUES ('two');\nROLLBACK\nEND TRANSACTION\n",
        "SET EXACT ON\nSET DELETED OFF\nSET REPROCESS TO 2 SECONDS\nVALIDATE DATABASE RECOVER\n",
        "CREATE TRIGGER ON t FOR INSERT AS !EMPTY(a)\nDELETE TRIGGER ON t FOR INSERT\n"
        "APPEND FROM other\nDROP TABLE t\n",
    };
});

}  // namespace
}  // namespace zorp::fuzz
