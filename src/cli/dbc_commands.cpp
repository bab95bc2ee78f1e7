// `zorp db create`, `zorp db tables` and `zorp db exec`: database containers and the statement
// language from the command line.
#include "cli/command.h"
#include "cli/lock_timeout.h"
#include "cli/row_output.h"
#include "engine/dbc/database.h"
#include "engine/session/session.h"
#include "engine/statements/executor.h"
#include "engine/statements/open_database.h"
#include "engine/statements/parser.h"
#include "engine/value/convert.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

namespace zorp::cli {
namespace {

using engine::Type;
using engine::Value;
namespace dbc = engine::dbc;
namespace statements = engine::statements;

// Creates database containers, lists their tables and runs statements over a database or a folder
// of free tables. For statements, run_exec first checks the arguments, settles on one code page
// for all the text and opens the session. It then passes the statements one at a time to the
// executor, and result rows are printed as soon as each statement is done. The first error rolls
// back the open transactions and ends the run with status 1. The commands join the same group `db`
// as those for single tables.
void print_result(const statements::ResultSet& rs, bool json) {
    const RowPrinter printer(rs.columns, json);
    if (!json) std::cout << printer.header() << "\n";
    // Record numbers, deleted marks and rows are three lists read with one index, so they must be
    // equally long.
    for (std::size_t r = 0; r < rs.rows.size(); ++r)
        std::cout << printer.row(rs.recnos[r], rs.deleted[r], rs.rows[r]) << "\n";
}

int run_create(const std::string& file) {
    dbc::Database db = dbc::Database::create(file);
    // Prints the path the database reports rather than the argument, which may lack the .dbc
    // ending.
    std::cout << "database " << db.path() << " created\n";
    db.close();
    return 0;
}

int run_tables(const std::string& file, bool json) {
    dbc::Database db = dbc::Database::open(file, {false, true});
    for (const dbc::MemberTable& t : db.tables()) {
        // Relations are looked up from the child's side: each appears under the table that holds
        // the foreign key, and the parent's entry does not repeat it.
        std::vector<dbc::Relation> rels = db.relations_of_child(t.name);
        if (json) {
            // The trigger slots are in the order insert, update, delete. A missing tag or trigger
            // becomes null.
            std::string o = "{\"name\": " + json_string(t.name) +
                            ", \"file\": " + json_string(t.path) +
                            ", \"primary\": " + json_or_null(t.primary_tag) +
                            ", \"triggers\": {\"insert\": " + json_or_null(t.triggers[0]) +
                            ", \"update\": " + json_or_null(t.triggers[1]) +
                            ", \"delete\": " + json_or_null(t.triggers[2]) + "}, \"relations\": [";
            // The explicit std::string is needed: the separator and the text after it are both
            // plain character pointers, which cannot be added.
            for (std::size_t i = 0; i < rels.size(); ++i)
                o += (i ? ", " : "") + std::string("{\"tag\": ") + json_string(rels[i].child_tag) +
                     ", \"parent\": " + json_string(rels[i].parent) +
                     ", \"parent_tag\": " + json_string(rels[i].parent_tag) +
                     ", \"riinfo\": " + json_string(text::rtrim(rels[i].riinfo)) + "}";
            std::cout << o << "]}\n";
            // Each table is one object on its own line, not an element of an array, and the text
            // form below is skipped.
            continue;
        }
        // Columns are separated by tabs, and an empty value keeps its label, so every table line
        // has the same seven columns. Its relations follow on lines that begin with a tab.
        std::cout << text::utf8(t.name) << "\t" << text::utf8(t.path)
                  << "\tprimary=" << text::utf8(t.primary_tag)
                  << "\tinsert=" << text::utf8(t.triggers[0])
                  << "\tupdate=" << text::utf8(t.triggers[1])
                  << "\tdelete=" << text::utf8(t.triggers[2]) << "\n";
        for (const dbc::Relation& r : rels)
            std::cout << "\trelation " << text::utf8(r.child_tag) << " -> " << text::utf8(r.parent)
                      << "." << text::utf8(r.parent_tag) << " rules=\""
                      << text::utf8(text::rtrim(r.riinfo)) << "\"\n";
    }
    return 0;
}

// Statement text in the first code page that holds all of it (cp1252 unless it has letters
// that page lacks), and that page. Text that is not UTF-8 is taken as cp1252 bytes.
std::pair<std::string, int> statement_bytes(const std::string& utf8_text) {
    // 0 stands for no page found, which can mean two things: good UTF-8 with letters from several
    // pages, or bytes that are not UTF-8 at all. The loop below tells them apart.
    const int cp = text::code_page_holding(utf8_text);
    std::string bytes;
    if (cp == 0 || !text::from_utf8(utf8_text, cp, bytes)) {
        bool utf8 = true;
        // The loop has no step of its own: decode_utf8 moves the position on. It ends at the first
        // malformed sequence or at the end of the text.
        for (std::size_t i = 0; i < utf8_text.size() && utf8;)
            utf8 = text::decode_utf8(utf8_text, i) != text::kMalformedUtf8;
        if (utf8)
            throw Error(err::kGeneric, "the statements hold letters that no single code page has");
        // The bytes are kept unchanged. A lone byte E9 before a space, for example, is not valid
        // UTF-8 and is therefore read as the cp1252 letter é.
        return {utf8_text, text::kEngineCodePage};
    }
    return {bytes, cp};
}

// Filled by the command line parser and read by the callback. The struct does not enforce which
// members go together; run_exec checks that before it opens anything.
struct ExecArgs {
    std::string database;
    std::string dir;
    bool exclusive = false;
    std::vector<std::string> statements;
    std::string file;
    bool json = false;
    std::optional<double> lock_timeout;  // seconds; unset: the session's default wait
};

// Returns 0 only when every statement ran and no transaction was left open. Wrong arguments are
// thrown as errors, while a failing statement is reported here and gives 1.
int run_exec(const ExecArgs& a) {
    if (!a.database.empty() && !a.dir.empty())
        throw Error(err::kGeneric, "give either --database or --dir, not both");
    // The two sides are equal when both sources are missing or both are given, so this single test
    // refuses either case and lets exactly one through.
    if (a.statements.empty() == a.file.empty())
        throw Error(err::kGeneric, "give statements or --file SCRIPT (one of the two)");
    std::vector<statements::ScriptLine> lines;
    int code_page = text::kEngineCodePage;
    if (!a.file.empty()) {
        // The page is chosen from the whole script before it is split, so all its lines share one
        // page.
        auto [bytes, cp] = statement_bytes(files::read(path::resolve(a.file)));
        lines = statements::split_script(bytes);
        code_page = cp;
    } else {
        // The executor takes a single code page, so the statements are joined just to find one
        // that holds them all. The joined bytes are dropped; each statement is converted
        // separately below.
        std::string all;
        for (const std::string& s : a.statements) all += s + "\n";
        code_page = statement_bytes(all).second;
        int n = 0;
        for (const std::string& s : a.statements) {
            // "SELECT * FROM t;" as typed at a shell: the final ';' ends the statement.
            std::string bytes;
            // A statement that cannot be converted keeps its bytes as they were typed.
            if (!text::from_utf8(s, code_page, bytes)) bytes = s;
            // Blanks at the end go first, so that a semicolon followed by a space is found as
            // well: "USE t; " becomes "USE t". Only one semicolon is taken off.
            std::string st(text::rtrim(bytes));
            if (!st.empty() && st.back() == ';') st.pop_back();
            // The number is the statement's position counted from 1, used in the error message.
            // For a script the same member holds the line in the file.
            lines.push_back(statements::ScriptLine{st, ++n});
        }
    }

    // Declared before the database and the executor, which both work on it: locals are destroyed
    // in reverse order, so the session goes last.
    engine::session::Session session;
    session.settings().exclusive = a.exclusive;
    // Set before anything is opened, so the chosen wait is in force from the first lock on.
    if (a.lock_timeout) session.settings().reprocess = lock_wait_of_seconds(*a.lock_timeout);
    std::optional<statements::OpenDatabase> db;
    std::string folder;
    if (!a.database.empty()) {
        db.emplace(session, path::resolve(a.database), a.exclusive);
        folder = db->database().folder();
    } else {
        folder = path::resolve(a.dir.empty() ? "." : a.dir);
        // Checked up front, so a mistyped folder is reported as such and not as a missing table in
        // the first statement.
        if (!path::is_dir(folder))
            throw Error(err::kFileNotFound, "folder " + folder + " does not exist");
    }
    if (!db) session.set_database_folder(folder);
    // A null database means the statements work on free tables only. The executor gets a pointer
    // into `db`, which must stay in place until the last statement has run.
    statements::Executor exec(session, db ? &db->database() : nullptr, folder,
                              {a.exclusive, code_page});

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const statements::ScriptLine& l = lines[i];
        try {
            // Rows come before messages, and both are printed at once, so the output of earlier
            // statements stands even if a later one fails.
            statements::Outcome o = exec.run(l.text);
            if (o.result) print_result(*o.result, a.json);
            for (const std::string& m : o.messages) std::cout << text::utf8(m) << "\n";
        } catch (const Unwind&) {
            // Leaves at once, without being reported as a failed statement.
            throw;
        } catch (const Error& e) {
            // Undoes the open transactions at every level before the report is written. Changes
            // made outside a transaction, or in one already ended, are not part of this.
            session.rollback_all();
            std::string where = a.file.empty() ? "statement " + std::to_string(l.line)
                                               : a.file + ", line " + std::to_string(l.line);
            // The statement is converted back from the page chosen for the run, while the engine's
            // messages are always cp1252.
            std::cerr << "zorp: " << where << ": " << text::utf8_of(l.text, code_page)
                      << "\n  error " << e.number() << ": " << text::utf8(e.message());
            if (!e.details().empty()) std::cerr << " (" << text::utf8(e.details()) << ")";
            std::cerr << "\n";
            // The hint appears only when something was left to run: a failure in the last of three
            // statements has i = 2, and 3 < 3 is false.
            if (session.level() == 0 && i + 1 < lines.size())
                std::cerr << "  the statements after it were not run\n";
            return 1;
        }
    }
    // Every statement succeeded, but without END TRANSACTION the work counts as unfinished: it is
    // undone and the status is 1.
    if (session.level() > 0) {
        session.rollback_all();
        std::cerr << "zorp: the script ended inside a transaction: rolled back\n";
        return 1;
    }
    session.close_all();
    return 0;
}

void register_dbc(CLI::App& app, int& exit_code) {
    // Gives back the group if another command family has already created it; the help text of
    // whichever registers first is the one kept.
    CLI::App& db = group(app, "db", "look into and change xBase tables and databases");

    auto create_file = std::make_shared<std::string>();
    CLI::App* create = db.add_subcommand(
        "create", "Create an empty database container (FILE.dbc with its .dct and .dcx)");
    create->add_option("FILE", *create_file, "The container to create (.dbc added when missing)")
        ->required();
    create->callback([&exit_code, create_file] { exit_code = run_create(*create_file); });

    auto tables_file = std::make_shared<std::string>();
    auto tables_json = std::make_shared<bool>(false);
    CLI::App* tables = db.add_subcommand(
        "tables", "List a database's tables with file, primary tag, triggers and relations");
    tables->add_option("FILE", *tables_file, "The database container (.dbc)")->required();
    tables->add_flag("--json", *tables_json, "One JSON object per table");
    tables->callback([&exit_code, tables_file, tables_json] {
        exit_code = run_tables(*tables_file, *tables_json);
    });

    // One shared object holds all the options, because the parser writes into its members and the
    // callback reads them after this function has returned. The lock timeout stays unset when its
    // option is not given, which keeps the session's own wait.
    auto args = std::make_shared<ExecArgs>();
    CLI::App* exec = db.add_subcommand(
        "exec",
        "Run statements over a database or a folder of tables; the first failing statement "
        "stops the run (status 1) and nothing of an open transaction is kept");
    exec->footer(
        "Statements (keywords in any case; names are table names, never paths):\n"
        "  CREATE TABLE t (col C(n)|N(n,d)|F(n,d)|D|T|L|M|I|B|Y [NULL|NOT NULL] [DEFAULT expr], "
        "...)\n"
        "  ALTER TABLE t ADD COLUMN col type | ALTER COLUMN col type | DROP COLUMN col\n"
        "  ALTER TABLE t ADD PRIMARY KEY expr TAG tag | DROP PRIMARY KEY\n"
        "  ALTER TABLE t ADD FOREIGN KEY expr TAG tag REFERENCES parent [TAG ptag]\n"
        "  ALTER TABLE t DROP FOREIGN KEY TAG tag        DROP TABLE t\n"
        "  CREATE TRIGGER ON t FOR INSERT|UPDATE|DELETE AS expr   DELETE TRIGGER ON t FOR ...\n"
        "  USE t [ALIAS a] [EXCLUSIVE|SHARED] [ORDER tag]    USE\n"
        "  INDEX ON expr TAG tag [FOR cond] [DESCENDING] [CANDIDATE|UNIQUE]\n"
        "  DELETE TAG tag | ALL    PACK    REINDEX    ZAP    APPEND FROM file SDF\n"
        "  INSERT INTO t [(cols)] VALUES (exprs)   UPDATE t SET col = expr, ... [WHERE cond]\n"
        "  DELETE FROM t [WHERE cond]   SELECT *|cols FROM t [WHERE cond] [ORDER BY col [DESC], "
        "...]\n"
        "  BEGIN TRANSACTION   END TRANSACTION   ROLLBACK   SET DELETED|EXACT ON|OFF\n"
        "  SET REPROCESS TO n [SECONDS] | AUTOMATIC   VALIDATE DATABASE [RECOVER]");
    exec->add_option("--database", args->database,
                     "The database whose members the statements name (free tables of its folder "
                     "are found too)");
    exec->add_option("--dir", args->dir, "Folder of free tables (default: the current folder)");
    exec->add_flag("--exclusive", args->exclusive,
                   "Open the database and tables exclusively (default: shared)");
    exec->add_option("--file", args->file,
                     "A script: one statement per line, ';' at the end of "
                     "a line continues it, '*' or '--' starts a comment");
    exec->add_flag("--json", args->json, "Print SELECT rows as JSON lines (as db dump --json)");
    exec->add_option("--lock-timeout", args->lock_timeout,
                     "Seconds a refused lock is tried again before the statement fails with "
                     "error 109 or 108 (default 5; SET REPROCESS changes it for the script)");
    exec->add_option("STATEMENT", args->statements, "Statements to run, in order");
    exec->callback([&exit_code, args] { exit_code = run_exec(*args); });
}

ZORP_CLI_COMMANDS(register_dbc);

}  // namespace
}  // namespace zorp::cli
