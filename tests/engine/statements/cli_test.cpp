// `zorp db create / tables / exec` as a user runs them: exit status, messages, all-or-nothing.
#include "engine/table/table.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// status is the program's exit code, or -1 when popen failed or the command did not exit normally;
// tests compare it with 0 or 1, so -1 matches neither.
struct Outcome {
    int status;
    std::string out;  // stdout and stderr
};

std::string zorp_binary() {
    // ZORP_CLI, when set, replaces the binary of the build tree.
    if (const char* env = std::getenv("ZORP_CLI")) return env;
    return std::string(ZORP_BINARY_DIR) + "/src/cli/zorp";
}

// args is pasted unescaped into a shell command line, so callers quote each statement and escape
// what the shell would expand. 2>&1 puts error messages in the same text as results.
Outcome run_zorp(const std::string& args) {
    Outcome r{-1, {}};
    FILE* p = ::popen((zorp_binary() + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose comes after reading to end of file, so the child cannot stall on a full pipe. It
    // returns a packed wait status, which the next line decodes.
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class DbCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp and keeps the test body from running, so db_ being still
        // empty does no harm.
        if (!fs::exists(zorp_binary())) GTEST_SKIP() << "program zorp not built: " << zorp_binary();
        db_ = (dir_ / "zorp.dbc").string();
    }
    // Must stay declared before dir_, whose initialiser calls tmp_.path(): members are built in
    // declaration order.
    zorp::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    std::string db_;
};

TEST_F(DbCommands, ScriptsCommitAllOrNothing) {
    ASSERT_EQ(run_zorp("db create " + db_).status, 0);
    {
        std::ofstream s(dir_ / "crear.txt");
        s << "* tablas\n"
             "CREATE TABLE users (cuser_id C(8) NOT NULL, nombre C(20) NULL)\n"
             "ALTER TABLE users ADD PRIMARY KEY cuser_id TAG user_id\n"
             "INSERT INTO users (cuser_id, nombre) VALUES ('GXDRCNRU', 'administrador')\n";
    }
    Outcome ok = run_zorp("db exec --database " + db_ + " --exclusive --file " +
                          (dir_ / "crear.txt").string());
    ASSERT_EQ(ok.status, 0) << ok.out;

    {
        std::ofstream s(dir_ / "mal.txt");
        s << "BEGIN TRANSACTION\n"
             "INSERT INTO users (cuser_id) VALUES ('NUEVO')\n"
             "INSERT INTO users (cuser_id) VALUES ('GXDRCNRU')\n"
             "END TRANSACTION\n";
    }
    Outcome bad = run_zorp("db exec --database " + db_ + " --file " + (dir_ / "mal.txt").string());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("line 3"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("INSERT INTO users (cuser_id) VALUES ('GXDRCNRU')"), std::string::npos)
        << bad.out;
    EXPECT_NE(bad.out.find("1884"), std::string::npos) << bad.out;

    Outcome sel = run_zorp("db exec --database " + db_ + " --json \"SELECT cuser_id FROM users\"");
    EXPECT_EQ(sel.status, 0);
    // The exact comparison proves the rollback: a kept 'NUEVO' would print a second row.
    EXPECT_EQ(sel.out, "{\"cuser_id\": \"GXDRCNRU\"}\n");

    // A script that ends inside its transaction keeps nothing of it.
    Outcome open =
        run_zorp("db exec --database " + db_ + " \"BEGIN TRANSACTION\" \"DELETE FROM users\"");
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(run_zorp("db exec --database " + db_ + " --json \"SELECT cuser_id FROM users\"").out,
              "{\"cuser_id\": \"GXDRCNRU\"}\n");

    Outcome tables = run_zorp("db tables " + db_ + " --json");
    EXPECT_EQ(tables.status, 0);
    // "primary" gives the tag's name, user_id, not the column cuser_id it indexes.
    EXPECT_EQ(tables.out,
              "{\"name\": \"users\", \"file\": \"users.dbf\", \"primary\": \"user_id\", "
              "\"triggers\": {\"insert\": null, \"update\": null, \"delete\": null}, "
              "\"relations\": []}\n");
}

// db dump --json names a member's fields as SELECT does: by their long names; currency keeps
// every digit in both.
TEST_F(DbCommands, DumpAndSelectShowTheSameLongNames) {
    ASSERT_EQ(run_zorp("db create " + db_).status, 0);
    // Both column names begin with the same ten characters, "indicador_", so a name cut to ten
    // could not tell them apart. The backslash reaches the shell as \$; without it, "$9" inside
    // double quotes would expand as a positional parameter and the amount would lose its first
    // digit.
    Outcome made =
        run_zorp("db exec --database " + db_ +
                 " \"CREATE TABLE control (indicador_cierre C(1), indicador_precierre Y)\""
                 " \"INSERT INTO control (indicador_cierre, indicador_precierre) VALUES ('A', "
                 "\\$922337203685.4775)\"");
    ASSERT_EQ(made.status, 0) << made.out;
    // Doubles of this size lie about 0.00012 apart, wider than the 0.0001 step of the amount, so a
    // trip through a double could change the last digit.
    const std::string row =
        "{\"indicador_cierre\": \"A\", \"indicador_precierre\": 922337203685.4775}\n";
    EXPECT_EQ(run_zorp("db exec --database " + db_ + " --json \"SELECT * FROM control\"").out, row);
    EXPECT_EQ(run_zorp("db dump " + (dir_ / "control.dbf").string() + " --json").out, row);
}

TEST_F(DbCommands, NamesNeverReachOutsideTheFolder) {
    ASSERT_EQ(run_zorp("db create " + db_).status, 0);
    // The backslashes are halved twice, by C++ and then by the shell's double quotes, so the
    // program receives ..\x.
    for (const char* statement : {"SELECT * FROM ../etc/passwd", "USE /etc/passwd",
                                  "DROP TABLE ..\\\\x", "CREATE TABLE sub/t (a C(1))"}) {
        Outcome r = run_zorp("db exec --database " + db_ + " \"" + statement + "\"");
        EXPECT_EQ(r.status, 1) << statement;
        EXPECT_NE(r.out.find("error"), std::string::npos) << r.out;
    }
    Outcome missing = run_zorp("db exec --dir " + dir_.string() + " \"SELECT * FROM nada\"");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("nada"), std::string::npos) << missing.out;
}

}  // namespace

// A lock another process holds: the statement waits for --lock-timeout (or SET REPROCESS), then
// fails with 109 naming the table.
TEST_F(DbCommands, LockWaitsEndInErrorsNamingTheTable) {
    const std::string dir = "db exec --dir " + dir_.string() + " ";
    ASSERT_EQ(run_zorp(dir + "\"CREATE TABLE t (a C(5))\"").status, 0);
    // The test process holds the lock itself while run_zorp starts another process, so the
    // contention is between two real processes.
    auto held = zorp::engine::table::Table::open((dir_ / "t.dbf").string(),
                                                 {zorp::engine::io::OpenMode::ReadWrite, true});
    ASSERT_TRUE(held.try_lock_header());
    for (const std::string& run :
         {dir + "--lock-timeout 0.2 \"INSERT INTO t (a) VALUES ('x')\"",
          dir + "\"SET REPROCESS TO 2\" \"INSERT INTO t (a) VALUES ('x')\""}) {
        Outcome o = run_zorp(run);
        EXPECT_EQ(o.status, 1) << run;
        EXPECT_NE(o.out.find("error 109"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("t.dbf"), std::string::npos) << o.out;
    }
    // With the lock released, a timeout of 0 must still succeed: it forbids waiting, not locking.
    held.unlock_header();
    EXPECT_EQ(run_zorp(dir + "--lock-timeout 0 \"INSERT INTO t (a) VALUES ('x')\"").status, 0);
    EXPECT_NE(run_zorp(dir + "--lock-timeout -1 \"SELECT * FROM t\"").status, 0);
}

// Processes adding to one row at once: each UPDATE locks the row before it reads it, so no
// addition is lost.
TEST_F(DbCommands, ConcurrentUpdatesOfOneRowLoseNothing) {
    const std::string dir = "db exec --dir " + dir_.string() + " ";
    ASSERT_EQ(run_zorp(dir + "\"CREATE TABLE t (id I, n N(8,0))\" "
                             "\"INSERT INTO t (id, n) VALUES (1, 0)\"")
                  .status,
              0);
    constexpr int kProcesses = 3, kUpdates = 100;
    {
        std::ofstream s(dir_ / "add.txt");
        // Each line is a read and a write: if two processes both read 5, both would write 6 and
        // one addition would vanish.
        for (int i = 0; i < kUpdates; ++i) s << "UPDATE t SET n = n + 1 WHERE id = 1\n";
    }
    std::string line;
    // Each process runs in a background subshell that saves its exit code in its own file, status0
    // to status2.
    for (int p = 0; p < kProcesses; ++p)
        line += "(\"" + zorp_binary() + "\" " + dir + "--file " + (dir_ / "add.txt").string() +
                "; echo $? > " + (dir_ / ("status" + std::to_string(p))).string() + ") & ";
    // The single quotes leave $? for the inner shell; the outer one would expand it before any
    // process had run. A plain wait returns 0 whatever the jobs returned, hence the status files.
    ASSERT_EQ(std::system(("/bin/sh -c '" + line + "wait'").c_str()), 0);
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(dir_ / ("status" + std::to_string(p)));
        // Stays -1 if the file is missing or empty, so a process that left no exit code fails the
        // check.
        int status = -1;
        in >> status;
        EXPECT_EQ(status, 0) << "process " << p;
    }
    // 3 processes times 100 updates, starting from 0, must give exactly 300.
    EXPECT_EQ(run_zorp(dir + "--json \"SELECT n FROM t\"").out,
              "{\"n\": " + std::to_string(kProcesses * kUpdates) + "}\n");
}
