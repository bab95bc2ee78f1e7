// Injected I/O errors (io/fault.h) at every write, sync, rename, unlink and truncate of a
// workload: each run reports the failure or succeeds, and a clean opening afterwards finds the
// state before or after it, every tag and memo sound, and no file left behind. The faulty run
// is a forked child, so that whatever it holds ends with it as with a real process.
#include "engine/io/fault.h"
#include "crash_fixture.h"
#include "engine/session/journal.h"
#include "platform/error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::engine::session;
using Op = io::fault::Op;

namespace {

const Op kOps[] = {Op::Write, Op::Sync, Op::Rename, Op::Unlink, Op::Truncate};

const char* op_name(Op op) {
    switch (op) {
        case Op::Write:
            return "write";
        case Op::Sync:
            return "sync";
        case Op::Rename:
            return "rename";
        case Op::Unlink:
            return "unlink";
        case Op::Truncate:
            return "truncate";
    }
    return "?";
}

// Runs `work` in a child with the `nth` call of `op` failing (nth 0: nothing fails). Returns the
// child's status: 0 it succeeded, 1 it reported a zorp::Error, anything else is a fault.
int run_child(const std::function<void()>& work, Op op, long nth, int error) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            if (nth > 0) io::fault::arm(op, nth, error);
            work();
        } catch (const zorp::Error&) {
            code = 1;
        } catch (...) {
            code = 3;
        }
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How many calls of `op` the workload makes, counted in this process over a scratch copy.
long calls_of(const std::function<void()>& work, Op op) {
    io::fault::reset();
    work();
    const long n = io::fault::count(op);
    io::fault::reset();
    return n;
}

// Files of `folder` that no table owns: journals, rewrite temporaries and markers.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".new") || name.ends_with(".replacing") || name.ends_with(".tmp") ||
            name.ends_with(".jnl"))
            out.push_back(name);
    }
    return out;
}

class FaultSweep : public ::testing::Test {
  protected:
    void fresh(const std::string& pristine) {
        fs::remove_all(work_);
        fs::copy(pristine, work_, fs::copy_options::recursive);
    }
    // Sweeps every call of every operation; `state` returns "" for the state before or after
    // the workload (after a clean reopening), else what is wrong.
    void sweep(const std::string& pristine, const std::function<void()>& work,
               const std::function<std::string()>& state) {
        int trials = 0;
        for (Op op : kOps) {
            fresh(pristine);
            const long calls = calls_of(work, op);
            for (long n = 1; n <= calls; ++n) {
                fresh(pristine);
                const int error = n % 2 ? EIO : ENOSPC;
                const int status = run_child(work, op, n, error);
                const std::string where = std::string(op_name(op)) + " " + std::to_string(n) +
                                          " of " + std::to_string(calls);
                EXPECT_TRUE(status == 0 || status == 1) << where << ": status " << status;
                EXPECT_EQ(state(), "") << where;
                EXPECT_EQ(leftovers(work_), std::vector<std::string>{}) << where;
                ++trials;
            }
        }
        EXPECT_GT(trials, 20);
    }

    zorp::testing::TempDir dir_;
    std::string work_ = dir_ / "work";
};

TEST_F(FaultSweep, TransactionOverTwoIndexedTablesWithMemos) {
    const std::string pristine = dir_ / "pristine";
    crash_fixture::create(pristine);
    sweep(
        pristine,
        [&] {
            Session s;
            crash_fixture::run_transaction(s, work_);
        },
        [&] {
            int k = -1;
            std::string problem = crash_fixture::verify(work_, &k);
            if (problem.empty() && k != 0 && k != 1) problem = "k is " + std::to_string(k);
            return problem;
        });
}

TEST_F(FaultSweep, PackOfAnIndexedTableWithMemos) {
    const std::string pristine = dir_ / "pristine";
    crash_fixture::create(pristine);
    {
        Session s;
        UseOptions o;
        o.mode = OpenMode::Exclusive;
        WorkArea& a = s.use(crash_fixture::table_path(pristine, "alpha"), o);
        for (std::uint32_t r = 1; r <= crash_fixture::kRows; ++r) {
            a.go(r);
            a.replace("NOTE", Value::memo("memo of R" + std::to_string(r)));
            if (r % 4 == 0) a.delete_record();
        }
    }
    const std::uint32_t before = crash_fixture::kRows, after = before - before / 4;
    sweep(
        pristine,
        [&] {
            Session s;
            UseOptions o;
            o.mode = OpenMode::Exclusive;
            s.use(crash_fixture::table_path(work_, "alpha"), o).table().pack();
        },
        [&]() -> std::string {
            Session s;
            UseOptions o;
            o.mode = OpenMode::Exclusive;
            WorkArea& a = s.use(crash_fixture::table_path(work_, "alpha"), o);
            for (const std::string& p : a.table().check()) return p;
            const std::uint32_t n = a.record_count();
            if (n != before && n != after) return std::to_string(n) + " rows";
            for (std::uint32_t r = 1; r <= n; ++r) {
                a.go(r);
                std::string code = a.get("CODE").text();
                code.erase(code.find_last_not_of(' ') + 1);
                if (a.get("NOTE").text() != "memo of " + code)
                    return "row " + std::to_string(r) + " shows another row's memo";
            }
            a.set_order("CODE");
            std::uint32_t seen = 0;
            for (a.go_top(); !a.eof(); a.skip()) ++seen;
            if (seen != n) return "the CODE tag holds " + std::to_string(seen) + " rows";
            return "";
        });
}

// A journal that outlives its commit (its removal failed) is never replayed over later work.
TEST(JournalRetirement, AFailedRemovalUndoesNothingLater) {
    zorp::testing::TempDir dir;
    const std::string work = dir / "work";
    crash_fixture::create(work);
    {
        Session s;
        s.settings().exclusive = true;
        io::fault::arm(Op::Unlink, 1, EIO);
        EXPECT_THROW(crash_fixture::run_transaction(s, work), zorp::Error);
        io::fault::reset();
        s.rollback_all();  // as a caller does after a failed commit
        // The session goes on: its next commits come after the first.
        crash_fixture::run_transaction(s, work);
        crash_fixture::run_transaction(s, work);
    }
    int k = -1;
    EXPECT_EQ(crash_fixture::verify(work, &k), "");
    EXPECT_EQ(k, 3);
    EXPECT_EQ(leftovers(work), std::vector<std::string>{});
}

}  // namespace

namespace {

void exit_when_committed(const char* point) {
    if (std::string(point) == "journal.committed") std::_Exit(0);
}

}  // namespace

// A committed journal damaged on disk (one byte changed) does not match its checksum: recovery
// drops it and applies nothing, so the tables stay as before.
TEST(JournalReplay, ADamagedJournalIsDroppedUnapplied) {
    zorp::testing::TempDir dir;
    const std::string work = dir / "work";
    crash_fixture::create(work);
    const pid_t pid = ::fork();
    if (pid == 0) {
        journal::set_crash_hook(exit_when_committed);
        Session s;
        crash_fixture::run_transaction(s, work);
        std::_Exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string journal_path;
    for (const auto& e : fs::directory_iterator(work))
        if (e.path().extension() == ".jnl") journal_path = e.path().string();
    ASSERT_FALSE(journal_path.empty());
    {
        std::fstream f(journal_path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const auto middle = static_cast<std::streamoff>(f.tellg()) / 2;
        f.seekg(middle);
        char c = 0;
        f.get(c);
        f.seekp(middle);
        f.put(static_cast<char>(c ^ 0x5A));
    }
    int k = -1;
    EXPECT_EQ(crash_fixture::verify(work, &k), "");
    EXPECT_EQ(k, 0);
    EXPECT_FALSE(journal::any_journal(work));
}
