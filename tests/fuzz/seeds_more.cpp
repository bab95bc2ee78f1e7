// Seeds of the container, TXT import and statement execution targets.
#include "fuzz_seeds.h"
#include "fuzz_support.h"

#include "engine/dbc/database.h"
#include "engine/dbc/txt_import.h"
#include "engine/session/session.h"
#include "engine/statements/executor.h"
#include "engine/table/table.h"

#include <filesystem>

namespace zorp::fuzz {
namespace {

namespace fs = std::filesystem;
using engine::Date;
using engine::DateTime;
using engine::Value;

// Supplies starting inputs for three targets: scripts as plain text, a database container built by
// running real statements, and text lines made by the library's own formatter. Scripts are handed
// over as they stand, while the container is written to scratch files, closed, and read back as
// joined parts. The text lines depend on a field list that has to match the one the import target
// declares.
const char* const kScripts[] = {
    "CREATE TABLE t (a C(10) NOT NULL DEFAULT 'x', b N(10,2) NULL, c M, d D)\n"
    "INSERT INTO t (a, b, c) VALUES ('one', 1.5, 'memo one')\n"
    "INSERT INTO t (a, b, d) VALUES ('two', -3, {^2024-02-29})\n"
    "USE t\nINDEX ON a TAG a\nINDEX ON STR(b, 10, 2) TAG b DESCENDING\n"
    "UPDATE t SET b = b * 2, c = 'longer memo ' + a WHERE a = 'one'\n"
    "DELETE FROM t WHERE b > 100\nPACK\nSELECT a, b FROM t ORDER BY a\n",
    "CREATE TABLE p (id I NOT NULL, name C(20) NULL, price Y, stamp T, ok L)\n"
    "INSERT INTO p (id, name, price, ok) VALUES (1, 'first', 12.5, .T.)\n"
    "INSERT INTO p (id, name) VALUES (2, NULL)\n"
    "BEGIN TRANSACTION\nUPDATE p SET name = 'changed' WHERE id = 1\nROLLBACK\n"
    "ALTER TABLE p ADD COLUMN extra C(5)\nALTER TABLE p ALTER COLUMN name C(30)\n"
    "ALTER TABLE p DROP COLUMN ok\nSELECT DISTINCT name FROM p\n",
    "CREATE TABLE m (k C(4), v M)\nINSERT INTO m (k, v) VALUES ('a', 'x')\n"
    "UPDATE m SET v = v + v\nUPDATE m SET v = v + v\nUSE m\nINDEX ON k TAG k CANDIDATE\n"
    "INSERT INTO m (k, v) VALUES ('a', 'dup')\nZAP\nREINDEX\n",
};

const RegisterSeeds exec_seeds("statement_exec", [] {
    return std::vector<std::string>(std::begin(kScripts), std::end(kScripts));
});

const RegisterSeeds container_seeds("container", [] {
    {
        engine::dbc::Database db = engine::dbc::Database::create(scratch_path("zorp.dbc"));
        engine::session::Session session;
        engine::statements::Executor run(session, &db, "", {true});
        // Order matters: both tables come before the keys, and the primary key on padre before the
        // foreign key that refers to it. The last row leaves out nombre, so its declared default
        // applies.
        for (const char* s :
             {"CREATE TABLE padre (codigo C(6) NOT NULL, nombre C(20) NULL DEFAULT 'sin nombre')",
              "CREATE TABLE hijo (id I NOT NULL, codigo C(6) NOT NULL, monto N(10,2) DEFAULT 1.5)",
              "ALTER TABLE padre ADD PRIMARY KEY codigo TAG codigo",
              "ALTER TABLE hijo ADD FOREIGN KEY codigo TAG codigo REFERENCES padre",
              "CREATE TRIGGER ON hijo FOR INSERT AS __RI_INSERT_hijo()",
              "CREATE TRIGGER ON padre FOR DELETE AS __RI_DELETE_padre()",
              "INSERT INTO padre (codigo) VALUES ('A1')"})
            run.run(s);
        // Tables are closed before the database that owns them, and both before the files are read
        // back below, so that the seed holds finished files.
        session.close_all();
        db.close();
    }
    return std::vector<std::string>{
        join({slurp(scratch_path("zorp.dbc")), slurp(scratch_path("zorp.dct")),
              slurp(scratch_path("zorp.dcx"))})};
});

const RegisterSeeds txt_seeds("txt_import", [] {
    // Same names, types and widths as txt_fields() in the import target. The lines carry no field
    // names, so a change on one side only would make the seeds stop fitting.
    std::vector<engine::table::FieldSpec> specs = {
        {"name", 'C', 10}, {"amount", 'N', 12, 2}, {"rate", 'F', 8, 3}, {"day", 'D'},
        {"stamp", 'T'},    {"paid", 'L'},          {"qty", 'I'},        {"ratio", 'B', 0, 2},
        {"price", 'Y'},    {"notes", 'M'}};
    // The cursor only lends its field descriptions to the formatter; no row is ever added to it.
    engine::table::Table t = engine::table::Table::create_cursor("rows", specs);
    std::string file;
    // The rows vary sign and fraction: for i = 0, 1, 2 the amount is -7, 3.25 and 13.5, the rate
    // 0, 0.125 and 0.25, and paid is false, true, false.
    for (int i = 0; i < 3; ++i)
        file += engine::dbc::format_txt_line(
                    t.fields(),
                    {Value::character("row " + std::to_string(i)), Value::numeric(i * 10.25 - 7),
                     Value::numeric(0.125 * i), Value::date(Date{2460000 + i}),
                     Value::datetime(DateTime{2460000 + i, i * 3600000}), Value::logical(i % 2),
                     Value::integer(-i), Value::dbl(i * 1.5), Value::currency_units(i * 12345),
                     Value::memo("")}) +
                "\r\n";
    // The same lines without and with a closing Ctrl-Z, the old DOS end-of-file mark, and then an
    // empty file.
    return std::vector<std::string>{file, file + "\x1A", ""};
});

}  // namespace
}  // namespace zorp::fuzz
