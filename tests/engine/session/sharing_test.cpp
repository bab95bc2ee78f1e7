// Several processes over one table, and processes killed inside commits. The other processes
// are session_helper (built beside this test).
#include "crash_fixture.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "engine/table/index_structural.h"
#include "platform/error.h"
#include "platform/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::engine::session;

namespace {

const std::string kHelper = ZORP_BINARY_DIR "/tests/engine/session/session_helper";
const std::string kZorp = ZORP_BINARY_DIR "/src/cli/zorp";

// `zorp db check` on every table of the crash fixture, when the program is built: the exit
// status of each (0 = nothing wrong), or an empty list without the program.
std::vector<int> zorp_db_check(const std::string& folder) {
    std::vector<int> codes;
    if (!fs::exists(kZorp)) return codes;
    for (const char* name : crash_fixture::kTables) {
        zorp::StartedProcess p =
            zorp::start_program("/bin/sh",
                                {"-c", "\"$0\" db check \"$1\" > /dev/null", kZorp,
                                 crash_fixture::table_path(folder, name)},
                                folder);
        codes.push_back(p.wait());
    }
    return codes;
}

class SharingTest : public ::testing::Test {
  protected:
    void SetUp() override {}
    void TearDown() override {
        for (auto& p : children_)
            if (!p.finished()) {
                p.kill(SIGKILL);
                p.wait();
            }
    }

    std::string make_table(const std::string& name, int rows) {
        const std::string path = (dir_ / name).string();
        auto t = table::Table::create(path, {{"CODE", 'C', 12}, {"QTY", 'N', 8, 0}});
        for (int i = 0; i < rows; ++i) t.append_blank();
        table::create_tag(t, crash_fixture::tag_spec("CODE", "CODE"));
        t.close();
        return path;
    }
    zorp::StartedProcess& start(const std::vector<std::string>& args) {
        children_.push_back(zorp::start_program(kHelper, args, dir_.string()));
        return children_.back();
    }
    // Starts a helper that creates `ready` when it holds what it was asked to hold.
    void start_holding(const std::vector<std::string>& args, const std::string& ready) {
        zorp::StartedProcess& p = start(args);
        for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
            ASSERT_FALSE(p.finished()) << "helper ended early: " << p.exit_code();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(fs::exists(ready));
    }
    void kill_children() {
        for (auto& p : children_)
            if (!p.finished()) {
                p.kill(SIGKILL);
                p.wait();
            }
        children_.clear();
    }
    static int open_error(const std::string& path, OpenMode mode) {
        Session s;
        s.settings().reprocess = zorp::engine::io::LockWait::extra_tries(0);
        UseOptions o;
        o.mode = mode;
        try {
            s.use(path, o);
            return 0;
        } catch (const zorp::Error& e) {
            return e.number();
        }
    }

    zorp::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    std::vector<zorp::StartedProcess> children_;
};

TEST_F(SharingTest, ExclusiveUseExcludesOtherProcesses) {
    const std::string path = make_table("t.dbf", 3);
    start_holding({"hold", path, "exclusive", (dir_ / "r1").string()}, (dir_ / "r1").string());
    EXPECT_EQ(open_error(path, OpenMode::Shared), zorp::err::kFileInUse);
    EXPECT_EQ(open_error(path, OpenMode::Exclusive), zorp::err::kFileInUse);
    kill_children();  // a dead holder's use ends with it
    EXPECT_EQ(open_error(path, OpenMode::Exclusive), 0);

    start_holding({"hold", path, "shared", (dir_ / "r2").string()}, (dir_ / "r2").string());
    EXPECT_EQ(open_error(path, OpenMode::Shared), 0);
    EXPECT_EQ(open_error(path, OpenMode::Exclusive), zorp::err::kFileInUse);
}

TEST_F(SharingTest, LockHeldByAnotherProcessFailsWith109AfterRetries) {
    const std::string path = make_table("t.dbf", 5);
    start_holding({"lock", path, "3", (dir_ / "r").string()}, (dir_ / "r").string());
    Session s;
    s.settings().reprocess = zorp::engine::io::LockWait::extra_tries(3);
    UseOptions o;
    o.mode = OpenMode::Shared;
    WorkArea& a = s.use(path, o);
    a.go(3);
    EXPECT_FALSE(a.lock_record());
    EXPECT_FALSE(a.lock_table());
    try {
        a.replace("QTY", Value::numeric(1, 8, 0));
        FAIL() << "changed a row locked by another process";
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kRecordInUse);
    }
    a.go(2);
    EXPECT_NO_THROW(a.replace("QTY", Value::numeric(2, 8, 0)));
    kill_children();
    a.go(3);
    EXPECT_TRUE(a.lock_record());
}

TEST_F(SharingTest, RefusedLockIsGrantedOnceTheHolderReleasesIt) {
    const std::string path = make_table("t.dbf", 5);
    const std::string ready = (dir_ / "r").string(), release = (dir_ / "go").string();
    start_holding({"lock", path, "3", ready, release}, ready);
    Session s;
    UseOptions o;
    o.mode = OpenMode::Shared;
    WorkArea& a = s.use(path, o);
    a.go(3);
    s.settings().reprocess = zorp::engine::io::LockWait::extra_tries(0);
    EXPECT_FALSE(a.lock_record());
    // The default wait outlasts the holder: the lock is granted on a later try, and a write to
    // the row waits the same way instead of failing with 109.
    s.settings() = Settings{};
    std::ofstream(release) << "go\n";
    EXPECT_TRUE(a.lock_record());
    a.unlock();
    EXPECT_NO_THROW(a.replace("QTY", zorp::engine::Value::numeric(7, 8, 0)));
}

// Reading a shared table inside a transaction looks at its index under the index lock; that
// lock is not kept to the transaction's end (a writer holding the memo or header lock would
// wait for it while the reader waits for theirs).
TEST_F(SharingTest, ReadingInsideATransactionKeepsNoIndexLock) {
    const std::string path = make_table("read.dbf", 3);
    UseOptions o;
    o.mode = OpenMode::Shared;
    Session reader, writer;
    writer.settings().reprocess = io::LockWait::extra_tries(0);
    WorkArea& r = reader.use(path, o);
    WorkArea& w = writer.use(path, o);
    reader.begin_transaction();
    r.set_order("CODE");
    r.go_top();
    w.go(2);
    EXPECT_NO_THROW(w.replace("CODE", Value::character("written")));
    reader.end_transaction();
}

TEST_F(SharingTest, FourProcessesAppendingLoseNothing) {
    // Each append is an atomic write of its own, synced to disk: the same race with fewer rows
    // by default; ZORP_STRESS_ROWS sets the rows per process (10000 for a full run).
#if defined(__SANITIZE_ADDRESS__)
    int per_process = 150;
#else
    int per_process = 1000;
#endif
    if (const char* env = std::getenv("ZORP_STRESS_ROWS")) per_process = std::atoi(env);
    const std::string path = make_table("shared.dbf", 0);
    const std::string prefixes[] = {"A", "B", "C", "D"};
    for (const std::string& p : prefixes) start({"append", path, std::to_string(per_process), p});
    for (auto& p : children_) EXPECT_EQ(p.wait(), 0);
    children_.clear();

    Session s;
    UseOptions o;
    o.mode = OpenMode::Exclusive;
    WorkArea& a = s.use(path, o);
    EXPECT_TRUE(a.table().check().empty());
    ASSERT_EQ(a.record_count(), static_cast<std::uint32_t>(4 * per_process));
    std::set<std::string> codes;
    for (a.go_top(); !a.eof(); a.skip()) {
        std::string c = a.get("CODE").text();
        codes.insert(c.substr(0, c.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(4 * per_process));  // none blank, none lost
    EXPECT_EQ(codes.count(""), 0u);
    // The tag holds every row, in key order (check() above compared it with the rows).
    a.set_order("CODE");
    std::string previous;
    std::size_t in_order = 0;
    for (a.go_top(); !a.eof(); a.skip(), ++in_order) {
        std::string c = a.get("CODE").text();
        EXPECT_LE(previous, c);
        previous = c;
    }
    EXPECT_EQ(in_order, codes.size());
}

TEST_F(SharingTest, KilledAtEveryCommitStepLeavesBeforeOrAfter) {
    const std::string pristine = (dir_ / "pristine").string(), work = (dir_ / "work").string();
    crash_fixture::create(pristine);
    auto fresh_copy = [&] {
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
    };
    // A run without a crash tells how many steps a commit has.
    fresh_copy();
    {
        std::string out = (dir_ / "points.txt").string();
        zorp::StartedProcess p = zorp::start_program(
            "/bin/sh", {"-c", "\"$0\" crash \"$1\" 0 > \"$2\"", kHelper, work, out}, dir_.string());
        ASSERT_EQ(p.wait(), 0);
        std::ifstream in(out);
        std::string word;
        long points = 0;
        in >> word >> points;
        ASSERT_GT(points, 10) << "commit steps seen";
        int tried = 0, survived = 0, before = 0, after = 0;
        for (long point = 1; point <= points; ++point) {
            fresh_copy();
            zorp::StartedProcess c =
                zorp::start_program(kHelper, {"crash", work, std::to_string(point)}, dir_.string());
            ASSERT_EQ(c.wait(), 128 + SIGKILL) << "point " << point;
            ++tried;
            int k = -1;
            const std::string problem = crash_fixture::verify(work, &k);
            EXPECT_EQ(problem, "") << "crash at step " << point;
            if (problem.empty() && (k == 0 || k == 1)) ++survived;
            (k == 0 ? before : after) += 1;
            EXPECT_FALSE(journal::any_journal(work));
        }
        std::cout << "[ crash points ] tried " << tried << ", survived " << survived << " (before "
                  << before << ", after " << after << ")\n";
        RecordProperty("crash_points_tried", tried);
        RecordProperty("crash_points_survived", survived);
        EXPECT_EQ(survived, tried);
        EXPECT_GT(before, 0);
        EXPECT_GT(after, 0);
    }
}

// Single writes through work areas (a row's value and memo with its keys, an append with a
// memo, a delete), killed at every step of their commits: the table shows the writes before
// the killed one, that one before or after, and passes the check, without any repair.
TEST_F(SharingTest, SingleWritesKilledAtEveryCommitStepLeaveBeforeOrAfter) {
    const std::string pristine = (dir_ / "pristine").string(), work = (dir_ / "work").string();
    crash_fixture::create(pristine);
    for (const char* mode : {"shared", "exclusive"}) {
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
        const std::string out = (dir_ / "points.txt").string();
        zorp::StartedProcess p = zorp::start_program(
            "/bin/sh", {"-c", "\"$0\" single \"$1\" 0 \"$2\" > \"$3\"", kHelper, work, mode, out},
            dir_.string());
        ASSERT_EQ(p.wait(), 0) << mode;
        std::ifstream in(out);
        std::string word;
        long points = 0;
        in >> word >> points;
        ASSERT_GT(points, 10) << mode;
        std::set<int> seen;
        for (long point = 1; point <= points; ++point) {
            fs::remove_all(work);
            fs::copy(pristine, work, fs::copy_options::recursive);
            zorp::StartedProcess c = zorp::start_program(
                kHelper, {"single", work, std::to_string(point), mode}, dir_.string());
            ASSERT_EQ(c.wait(), 128 + SIGKILL) << mode << " point " << point;
            int n = -1;
            EXPECT_EQ(crash_fixture::verify_single_writes(work, &n), "")
                << mode << ": killed at step " << point;
            seen.insert(n);
            EXPECT_FALSE(journal::any_journal(work));
        }
        EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3})) << mode << ": kills in each write";
    }
}

// A reader that starts while a committer is halfway through writing its files waits for the
// commit; when the committer is killed there, the reader finishes the commit and reads the
// state after it (never the half-written one).
TEST_F(SharingTest, AReaderStartedDuringAnApplyThatIsKilledReadsTheAfterState) {
    const std::string work = (dir_ / "work").string(), ready = (dir_ / "ready").string();
    crash_fixture::create(work);
    start_holding({"stall", work, ready}, ready);
    int waiting[2];
    ASSERT_EQ(::pipe(waiting), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        // The machine's clock, telling the test when the reader first pauses for the journal.
        struct Telling final : zorp::Clock {
            int fd;
            explicit Telling(int f) : fd(f) {}
            zorp::LocalDateTime now() override { return zorp::real_clock().now(); }
            std::int64_t monotonic_ms() override { return zorp::real_clock().monotonic_ms(); }
            void sleep_for(std::chrono::milliseconds d) override {
                if (fd >= 0 && ::write(fd, "w", 1) == 1) fd = -1;
                zorp::real_clock().sleep_for(d);
            }
        } clock(waiting[1]);
        int code = 1;
        try {
            Session s;
            s.settings().reprocess = io::LockWait::timed(std::chrono::seconds(30));
            s.settings().reprocess.clock = &clock;
            s.set_database_folder(work);  // waits for the committer, then finishes its journal
            int k = -1;
            code = crash_fixture::verify(work, &k) == "" && k == 1 ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        std::_Exit(code);
    }
    ::close(waiting[1]);
    char c = 0;
    const bool paused = ::read(waiting[0], &c, 1) == 1;  // the reader waits for the journal
    ::close(waiting[0]);
    kill_children();
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(paused) << "the reader did not wait for the commit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
    int k = -1;
    EXPECT_EQ(crash_fixture::verify(work, &k), "");
    EXPECT_EQ(k, 1);
}

TEST_F(SharingTest, AWriterFinishesADeadProcessCommitBeforeWriting) {
    const std::string work = (dir_ / "work").string();
    crash_fixture::create(work);
    Session s;  // has the tables open, shared, before and after the other process dies
    WorkArea& alpha = crash_fixture::area(s, work, "alpha");
    crash_fixture::area(s, work, "beta");
    // Killed while applying its journal: the files hold half of its commit.
    zorp::StartedProcess c = zorp::start_program(kHelper, {"crash", work, "40"}, dir_.string());
    ASSERT_EQ(c.wait(), 128 + SIGKILL);
    ASSERT_TRUE(journal::any_journal(work));
    alpha.go(2);
    alpha.replace("QTY", Value::numeric(0, 10, 0));  // its lock first finishes the dead commit
    EXPECT_FALSE(journal::any_journal(work));
    s.close_all();
    int k = -1;
    EXPECT_EQ(crash_fixture::verify(work, &k), "");
    EXPECT_EQ(k, 1);
}

// The session has committed (its own journals came and went) before the other process dies:
// its next lock still finds the dead commit and finishes it first.
TEST_F(SharingTest, AWriterThatCommittedFinishesALaterDeadCommitBeforeWriting) {
    const std::string work = (dir_ / "work").string();
    crash_fixture::create(work);
    Session s;
    WorkArea& alpha = crash_fixture::area(s, work, "alpha");
    crash_fixture::area(s, work, "beta");
    alpha.go(2);
    alpha.replace("QTY", Value::numeric(0, 10, 0));
    zorp::StartedProcess c = zorp::start_program(kHelper, {"crash", work, "40"}, dir_.string());
    ASSERT_EQ(c.wait(), 128 + SIGKILL);
    ASSERT_TRUE(journal::any_journal(work));
    alpha.go(2);
    alpha.replace("QTY", Value::numeric(0, 10, 0));
    EXPECT_FALSE(journal::any_journal(work));
    s.close_all();
    int k = -1;
    EXPECT_EQ(crash_fixture::verify(work, &k), "");
    EXPECT_EQ(k, 1);
}

// A copy of a folder with a pending journal replays into the copy, never into the original;
// `zorp db check` (a reader) finishes it before it reads.
TEST_F(SharingTest, PendingJournalsReplayWhereTheyLieBeforeAnyRead) {
    const std::string work = (dir_ / "work").string(), copy = (dir_ / "copy").string();
    crash_fixture::create(work);
    zorp::StartedProcess c = zorp::start_program(kHelper, {"crash", work, "40"}, dir_.string());
    ASSERT_EQ(c.wait(), 128 + SIGKILL);
    ASSERT_TRUE(journal::any_journal(work));
    fs::copy(work, copy, fs::copy_options::recursive);
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string original = bytes(crash_fixture::table_path(work, "alpha"));
    int k = -1;
    EXPECT_EQ(crash_fixture::verify(copy, &k), "");
    EXPECT_EQ(k, 1);
    EXPECT_EQ(bytes(crash_fixture::table_path(work, "alpha")), original);
    EXPECT_TRUE(journal::any_journal(work));
    if (!fs::exists(kZorp)) GTEST_SKIP() << "program zorp not built";
    EXPECT_EQ(zorp_db_check(work), (std::vector<int>{0, 0}));
    EXPECT_FALSE(journal::any_journal(work));
}

TEST_F(SharingTest, KilledAtRandomMomentsLeavesACommittedState) {
    const std::string work = (dir_ / "work").string();
    crash_fixture::create(work);
    std::mt19937 rng(12345);
    const std::string progress = (dir_ / "progress").string();
    // How many transactions the helper reports committed in this round (0 before the first).
    auto committed = [&] {
        long n = 0;
        std::ifstream(progress) >> n;
        return n;
    };
    int tried = 0, survived = 0, last_k = 0, inside_commit = 0;
    for (int round = 0; round < 25; ++round) {
        fs::remove(progress);
        zorp::StartedProcess c =
            zorp::start_program(kHelper, {"loop", work, progress}, dir_.string());
        // The kill waits for 1 to 3 commits of this round, then lands somewhere in a later one.
        const long wanted = 1 + static_cast<long>(rng() % 3);
        for (int i = 0; i < 6000 && committed() < wanted; ++i) {
            ASSERT_FALSE(c.finished()) << "helper ended early: " << c.exit_code();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(committed(), wanted) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        c.kill(SIGKILL);
        c.wait();
        ++tried;
        if (journal::any_journal(work)) ++inside_commit;  // killed between journal and its removal
        int k = -1;
        const std::string problem = crash_fixture::verify(work, &k);
        EXPECT_EQ(problem, "") << "round " << round;
        if (round % 5 == 4) {  // the command-line check too, now and then (it is slow to start)
            for (int code : zorp_db_check(work)) {
                EXPECT_EQ(code, 0) << "zorp db check, round " << round;
            }
        }
        EXPECT_GE(k, last_k + wanted) << "round " << round;
        if (problem.empty()) ++survived;
        last_k = std::max(last_k, k);
    }
    std::cout << "[ random kills ] tried " << tried << ", survived " << survived
              << ", killed with a journal on disk " << inside_commit << ", transactions committed "
              << last_k << "\n";
    RecordProperty("random_kills_tried", tried);
    RecordProperty("random_kills_survived", survived);
    EXPECT_EQ(survived, tried);
}

}  // namespace
