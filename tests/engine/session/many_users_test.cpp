// Many `zorp db exec` processes over one shared folder at once: appenders of single
// statements, and a bank whose transfers run in transactions while some processes are
// killed. The sizes are scaled down for the sanitizer build; ZORP_STRESS_ROWS sets the rows
// (or transfers) per process for a full run (10000 for the appenders).
#include "engine/session/journal.h"
#include "platform/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ZORP_BINARY_DIR must be a string literal, since it is joined to the path at compile time.
const std::string kZorp = ZORP_BINARY_DIR "/src/cli/zorp";

// The environment variable overrides both sizes, whichever build is running. Otherwise
// AddressSanitizer builds, where the compiler defines __SANITIZE_ADDRESS__, take the smaller
// count.
int per_process(int sanitized, int plain) {
    if (const char* env = std::getenv("ZORP_STRESS_ROWS")) return std::atoi(env);
#if defined(__SANITIZE_ADDRESS__)
    (void)plain;
    return sanitized;
#else
    (void)sanitized;
    return plain;
#endif
}

class ManyUsers : public ::testing::Test {
  protected:
    // Skipping here in SetUp also keeps the test body from running, so a missing program is
    // reported as a skip and not as a failure.
    void SetUp() override {
        if (!fs::exists(kZorp)) GTEST_SKIP() << "program zorp not built";
    }
    // Runs zorp with `args` in the folder; returns its exit status and its output.
    std::pair<int, std::string> zorp(std::vector<std::string> args) {
        const std::string out = dir_ / "out.txt";
        // The shell line names its arguments by position only, so the parentheses, quotes and
        // spaces of a statement reach zorp unparsed. For {"db", "check"} it is "$0" "$1" "$2"
        // followed by the redirections.
        std::string line = "\"$0\"";
        for (std::size_t i = 0; i < args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
        // Each insertion goes to the front, so they run in reverse of the final order: -c, the
        // line, kZorp, then the arguments. sh gives the first word after the line to $0, which
        // makes kZorp the program.
        args.insert(args.begin(), kZorp);
        args.insert(args.begin(), line + " > \"" + out + "\" 2>&1");
        args.insert(args.begin(), "-c");
        zorp::StartedProcess p = zorp::start_program("/bin/sh", args, dir_.path());
        // The output file is complete only once the process has ended. Each call overwrites the
        // same file, so calls must not overlap.
        const int status = p.wait();
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return {status, text.str()};
    }
    // Returns without waiting, so that several scripts run at once; the caller waits on the
    // returned process.
    zorp::StartedProcess start_script(const std::string& script,
                                      std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"db", "exec", "--dir", dir_.path(), "--file", script};
        args.insert(args.end(), options.begin(), options.end());
        return zorp::start_program(kZorp, args, dir_.path());
    }
    std::string write_script(const std::string& name, const std::string& text) {
        const std::string path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the text is on file before
        // a process is given the path.
        std::ofstream(path) << text;
        return path;
    }
    void appenders(bool in_transactions) {
        // Transactions: several per process, so that each waits for the others' in turn.
        const int rows = per_process(in_transactions ? 300 : 60, 1000), processes = 8;
        // The key has fixed widths, so it sorts by process and then by row: p 3, i 7 gives " 3
        // 7". Six places hold row numbers up to 999999.
        ASSERT_EQ(zorp({"db", "exec", "--dir", dir_.path(), "CREATE TABLE t (p I, i I, note M)",
                        "USE t EXCLUSIVE", "INDEX ON STR(p,2)+STR(i,6) TAG k", "USE"})
                      .first,
                  0);
        std::vector<zorp::StartedProcess> children;
        for (int p = 0; p < processes; ++p) {
            std::string text;
            for (int i = 0; i < rows; ++i) {
                if (in_transactions && i % 100 == 0) text += "BEGIN TRANSACTION\n";
                text += "INSERT INTO t (p, i, note) VALUES (" + std::to_string(p) + ", " +
                        std::to_string(i) + ", 'row " + std::to_string(p) + " " +
                        std::to_string(i) + "')\n";
                // The second condition closes a last, shorter batch: 250 rows begin at 0, 100 and
                // 200 and end at 99, 199 and 249.
                if (in_transactions && (i % 100 == 99 || i == rows - 1))
                    text += "END TRANSACTION\n";
            }
            // Each process starts as soon as its script is written, so early ones already append
            // while later scripts are being made.
            children.push_back(start_script(write_script("p" + std::to_string(p) + ".txt", text)));
        }
        for (auto& c : children) EXPECT_EQ(c.wait(), 0);
        auto [status, out] =
            zorp({"db", "exec", "--dir", dir_.path(), "--json", "SELECT p, i, note FROM t"});
        ASSERT_EQ(status, 0) << out;
        std::set<std::string> seen;
        std::istringstream lines(out);
        int count = 0;
        // One line is expected per row. The line count shows lost rows and the set shows repeated
        // ones; error output is in the same text, so a stray message would upset the count too.
        for (std::string line; std::getline(lines, line); ++count) seen.insert(line);
        EXPECT_EQ(count, processes * rows);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(processes * rows));  // each once
        // Checks one row's exact text; it exists only when each process writes at least 8 rows.
        EXPECT_EQ(seen.count("{\"p\": 3, \"i\": 7, \"note\": \"row 3 7\"}"), 1u);
        auto check = zorp({"db", "check", dir_ / "t.dbf"});
        EXPECT_EQ(check.first, 0) << check.second;
    }

    zorp::testing::TempDir dir_;
};

TEST_F(ManyUsers, EightAppendersOfSingleStatementsLoseNothing) {
    appenders(false);
}

TEST_F(ManyUsers, EightAppendersInTransactionsOf100RowsLoseNothing) {
    appenders(true);
}

// Transfers between two accounts, each inside a transaction, locking the lower account first.
// Some processes are killed at random moments: the total stays, the table and tag are sound.
TEST_F(ManyUsers, BankTransfersKeepTheTotalWhenWritersAreKilled) {
    const int accounts = 8, start_balance = 1000, processes = 8;
    const int transfers = per_process(40, 150);
    std::string setup =
        "CREATE TABLE acc (id I, bal N(10,0))\nUSE acc EXCLUSIVE\nINDEX ON id TAG id\nUSE\n";
    for (int a = 1; a <= accounts; ++a)
        setup += "INSERT INTO acc (id, bal) VALUES (" + std::to_string(a) + ", " +
                 std::to_string(start_balance) + ")\n";
    ASSERT_EQ(zorp({"db", "exec", "--dir", dir_.path(), "--file", write_script("setup.txt", setup)})
                  .first,
              0);
    // A fixed seed repeats the same transfers and delays with a given C library, though where a
    // kill lands still depends on scheduling.
    std::srand(20261221);
    std::vector<zorp::StartedProcess> children;
    for (int p = 0; p < processes; ++p) {
        std::string text;
        for (int t = 0; t < transfers; ++t) {
            int from = 1 + std::rand() % accounts, to = 1 + std::rand() % accounts;
            // Moves to the next account, wrapping round: 3 and 3 become 3 and 4, 8 and 8 become 8
            // and 1. This comes before the ordering below, which then turns 8 and 1 into 1 and 8.
            if (from == to) to = from % accounts + 1;
            int amount = 1 + std::rand() % 50;
            // Swapping the accounts and negating the amount keeps the transfer the same: 30 from 5
            // to 2 becomes -30 from 2 to 5. With every script updating the lower account first,
            // two transfers cannot each hold the account the other waits for.
            if (from > to) {
                std::swap(from, to);
                amount = -amount;
            }
            text += "BEGIN TRANSACTION\nUPDATE acc SET bal = bal - " + std::to_string(amount) +
                    " WHERE id = " + std::to_string(from) + "\nUPDATE acc SET bal = bal + " +
                    std::to_string(amount) + " WHERE id = " + std::to_string(to) +
                    "\nEND TRANSACTION\n";
        }
        children.push_back(start_script(write_script("b" + std::to_string(p) + ".txt", text)));
    }
    // Every other process is killed after a while, wherever it is.
    for (int p = 1; p < processes; p += 2) {
        // The delays add up: process 1 is killed after 30 to 149 ms, process 3 after as much
        // again, and so on.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + std::rand() % 120));
        children[static_cast<std::size_t>(p)].kill(SIGKILL);
    }
    for (int p = 0; p < processes; ++p) {
        const int status = children[static_cast<std::size_t>(p)].wait();
        if (p % 2 == 0) {
            EXPECT_EQ(status, 0) << "process " << p;
        } else {
            // A process may finish before its kill arrives, so 0 is accepted beside 137 (128 + 9),
            // the status for death by SIGKILL.
            EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << "process " << p;
        }
    }
    auto [status, out] =
        zorp({"db", "exec", "--dir", dir_.path(), "--json", "SELECT bal FROM acc"});
    ASSERT_EQ(status, 0) << out;
    long total = 0;
    std::istringstream lines(out);
    // A line such as {"bal": 970} is cut after the colon, and atol stops at the brace.
    for (std::string line; std::getline(lines, line);)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
    // Each transfer takes from one account what it gives the other, so however many were committed
    // the sum stays 8 * 1000 = 8000. Half a transfer would show here.
    EXPECT_EQ(total, static_cast<long>(accounts) * start_balance);
    auto check = zorp({"db", "check", dir_ / "acc.dbf"});
    EXPECT_EQ(check.first, 0) << check.second;
    EXPECT_FALSE(zorp::engine::session::journal::any_journal(dir_.path()));
}

}  // namespace
