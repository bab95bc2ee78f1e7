// Injected I/O errors (io/fault.h) at every write, sync, rename, unlink and truncate of a
// workload: each run reports the failure or succeeds, and a clean opening afterwards finds the
// state before or after it, every tag and memo sound, and no file left behind. The faulty run
// is a forked child, so that whatever it holds ends with it as with a real process.
#include "engine/io/fault.h"
#include "crash_fixture.h"
#include "engine/dbc/database.h"
#include "engine/session/journal.h"
#include "engine/statements/executor.h"
#include "platform/error.h"
#include "power_loss.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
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
               const std::function<std::string()>& state, int min_trials = 20) {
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
        EXPECT_GE(trials, min_trials);
    }

    // Kills the workload at every write, sync, rename and unlink in turn: after each kill a
    // clean opening finds the state before or after it (`done` says which), and where it
    // was before, running the workload again succeeds and leaves the state after; nothing is
    // left behind.
    void kill_sweep(const std::string& pristine, const std::function<void()>& work,
                    const std::function<std::string()>& state, const std::function<bool()>& done,
                    int min_trials = 20) {
        int trials = 0;
        for (Op op : {Op::Write, Op::Sync, Op::Rename, Op::Unlink}) {
            fresh(pristine);
            const long calls = calls_of(work, op);
            for (long n = 1; n <= calls; ++n) {
                fresh(pristine);
                const int status = run_child(work, op, n, io::fault::kKill);
                const std::string where = std::string("kill at ") + op_name(op) + " " +
                                          std::to_string(n) + " of " + std::to_string(calls);
                EXPECT_TRUE(status == 0 || status == io::fault::kKilledStatus)
                    << where << ": status " << status;
                EXPECT_EQ(state(), "") << where;
                if (!done()) {
                    EXPECT_EQ(run_child(work, op, 0, 0), 0) << where << ": the rerun failed";
                    EXPECT_EQ(state(), "") << where << ", after the rerun";
                    EXPECT_TRUE(done()) << where << ", after the rerun";
                }
                EXPECT_EQ(leftovers(work_), std::vector<std::string>{}) << where;
                ++trials;
            }
        }
        EXPECT_GE(trials, min_trials);
    }

    // Power cuts: the workload's disk changes are recorded once, and every state a cut could
    // leave (power_loss.h) must open cleanly as the state before or after it, with nothing
    // left behind.
    void power_sweep(const std::string& pristine, const std::function<void()>& work,
                     const std::function<std::string()>& state, int min_states = 20) {
        fresh(pristine);
        bool ok = false;
        const power_loss::Changes changes = power_loss::record(work, &ok);
        ASSERT_TRUE(ok) << "the recorded run failed";
        int states = 0;
        for (std::size_t at : power_loss::cut_points(changes)) {
            for (int variant = 0; variant < 4; ++variant) {
                fresh(pristine);
                power_loss::cut(changes, at, variant);
                const std::string where = power_loss::describe(changes, at, variant);
                EXPECT_EQ(state(), "") << where;
                EXPECT_EQ(leftovers(work_), std::vector<std::string>{}) << where;
                ++states;
            }
        }
        EXPECT_GE(states, min_states);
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

// Single writes through work areas outside a transaction, shared and exclusive: each is
// atomic, so a failure shows the writes before it, and it before or after.
TEST_F(FaultSweep, SingleWritesOutsideTransactions) {
    const std::string pristine = dir_ / "pristine";
    crash_fixture::create(pristine);
    for (bool exclusive : {false, true}) {
        sweep(
            pristine,
            [&] {
                Session s;
                crash_fixture::run_single_writes(s, work_, exclusive);
            },
            [&] {
                int n = -1;
                return crash_fixture::verify_single_writes(work_, &n);
            });
    }
}

TEST_F(FaultSweep, SingleWritesOutsideTransactionsSurvivePowerCuts) {
    const std::string pristine = dir_ / "pristine";
    crash_fixture::create(pristine);
    for (bool exclusive : {false, true}) {
        power_sweep(
            pristine,
            [&] {
                Session s;
                crash_fixture::run_single_writes(s, work_, exclusive);
            },
            [&] {
                int n = -1;
                return crash_fixture::verify_single_writes(work_, &n);
            });
    }
}

// A database with one member table, indexed and with memos, for the data definition sweeps.
class DefinitionSweep : public FaultSweep {
  protected:
    static constexpr std::uint32_t kRows = 30;
    void SetUp() override {
        fs::create_directories(pristine_);
        dbc::Database db = dbc::Database::create(pristine_ + "/shop.dbc");
        Session s;
        statements::Executor e(s, &db, "", statements::ExecOptions{true});
        e.run("CREATE TABLE items (code C(10), note M)");
        e.run("USE items EXCLUSIVE");
        e.run("INDEX ON code TAG code");
        for (std::uint32_t r = 1; r <= kRows; ++r)
            e.run("INSERT INTO items (code, note) VALUES ('R" + std::to_string(r) +
                  "', 'memo of R" + std::to_string(r) + "')");
    }
    // Runs `statement` over the work folder's database, opened shared as users open it.
    std::function<void()> statement(std::string text) {
        return [this, text] {
            Session s;
            dbc::OpenDatabaseOptions o;
            o.exclusive = false;
            dbc::Database db = dbc::Database::open(work_ + "/shop.dbc", o);
            statements::Executor e(s, &db, "");
            e.run(text);
        };
    }
    // "" when the database and its member agree and the member is sound; the member's column
    // count in *columns (0: it is not there).
    std::string state(int* columns) {
        *columns = 0;
        Session s;
        dbc::Database db = dbc::Database::open(work_ + "/shop.dbc");
        statements::Executor e(s, &db, "", statements::ExecOptions{true});
        for (const std::string& m : e.run("VALIDATE DATABASE").messages) return m;
        const bool member = db.contains("items");
        if (member != fs::exists(work_ + "/items.dbf"))
            return member ? "the member's file is gone" : "the dropped table's file is left";
        if (!member) return "";
        WorkArea& a = s.use(work_ + "/items.dbf");
        for (const std::string& p : a.table().check()) return p;
        *columns = a.table().field_count();
        if (db.fields("items").size() != static_cast<std::size_t>(*columns))
            return "the container lists " + std::to_string(db.fields("items").size()) +
                   " columns, the table has " + std::to_string(*columns);
        if (a.record_count() != kRows) return std::to_string(a.record_count()) + " rows";
        for (std::uint32_t r = 1; r <= kRows; ++r) {
            a.go(r);
            if (a.get("note").text() != "memo of R" + std::to_string(r))
                return "row " + std::to_string(r) + " lost its memo";
            if (*columns == 3 && !a.get("extra").is_null())
                return "row " + std::to_string(r) + ": the new column is not null";
        }
        a.set_order("code");
        std::uint32_t seen = 0;
        for (a.go_top(); !a.eof(); a.skip()) ++seen;
        if (seen != kRows) return "the code tag holds " + std::to_string(seen) + " rows";
        return "";
    }
    std::string pristine_ = dir_ / "pristine";
};

TEST_F(DefinitionSweep, AddColumnChangesTableAndContainerTogether) {
    auto columns_before_or_after = [&]() -> std::string {
        int columns = 0;
        std::string problem = state(&columns);
        if (problem.empty() && columns != 2 && columns != 3)
            problem = std::to_string(columns) + " columns";
        return problem;
    };
    const auto add = statement("ALTER TABLE items ADD COLUMN extra I NULL");
    sweep(pristine_, add, columns_before_or_after);
    power_sweep(pristine_, add, columns_before_or_after);
}

TEST_F(DefinitionSweep, DropTableRemovesEntryAndFilesTogether) {
    const auto drop = statement("DROP TABLE items");
    auto dropped_or_not = [&]() -> std::string {
        int columns = 0;
        std::string problem = state(&columns);
        if (problem.empty() && columns != 0 && columns != 2)
            problem = std::to_string(columns) + " columns";
        if (problem.empty() && columns == 0 &&
            (fs::exists(work_ + "/items.fpt") || fs::exists(work_ + "/items.cdx")))
            problem = "the dropped table's memo or index is left";
        return problem;
    };
    sweep(pristine_, drop, dropped_or_not);
    power_sweep(pristine_, drop, dropped_or_not);
}

// CREATE TABLE in a database: the new files and the container's entry appear together, so a
// failure or a kill at any point leaves neither (and the rerun creates the table) or both.
TEST_F(DefinitionSweep, CreateTableAddsFilesAndEntryTogether) {
    auto created = [&]() -> std::string {
        int columns = 0;
        std::string problem = state(&columns);
        if (!problem.empty()) return problem;
        Session s;
        dbc::Database db = dbc::Database::open(work_ + "/shop.dbc");
        const bool member = db.contains("extra");
        const bool files = fs::exists(work_ + "/extra.dbf") || fs::exists(work_ + "/extra.fpt");
        if (member != files)
            return member ? "the container lists a table without files" : "a stray new file";
        if (!member) return "";
        WorkArea& a = s.use(work_ + "/extra.dbf");
        for (const std::string& p : a.table().check()) return p;
        if (db.fields("extra").size() != 2 || a.table().field_count() != 2)
            return "the new table has the wrong columns";
        return "";
    };
    const auto create = statement("CREATE TABLE extra (code C(10), note M)");
    sweep(pristine_, create, created);
    kill_sweep(pristine_, create, created, [&] { return fs::exists(work_ + "/extra.dbf"); });
    power_sweep(pristine_, create, created);
}

// The first tag of a member without an index file: the index file is built aside and put in
// place with the container's index entry, never left empty or half written.
TEST_F(DefinitionSweep, FirstTagOfATableWithoutIndexIsWholeOrAbsent) {
    const std::string bare = dir_ / "bare";
    fresh(pristine_);
    {
        Session s;
        dbc::Database db = dbc::Database::open(work_ + "/shop.dbc");
        statements::Executor e(s, &db, "", statements::ExecOptions{true});
        e.run("CREATE TABLE plain (code C(10), note M)");
        for (std::uint32_t r = 1; r <= kRows; ++r)
            e.run("INSERT INTO plain (code, note) VALUES ('P" + std::to_string(r) + "', 'n')");
    }
    fs::rename(work_, bare);
    auto work = [&] {
        Session s;
        dbc::Database db = dbc::Database::open(work_ + "/shop.dbc", {false, false});
        statements::Executor e(s, &db, "");
        e.run("USE plain EXCLUSIVE");
        e.run("INDEX ON code TAG code");
    };
    auto indexed = [&]() -> std::string {
        int columns = 0;
        std::string problem = state(&columns);
        if (!problem.empty()) return problem;
        Session s;
        dbc::Database db = dbc::Database::open(work_ + "/shop.dbc");
        WorkArea& a = s.use(work_ + "/plain.dbf");
        for (const std::string& p : a.table().check()) return p;
        const bool file = fs::exists(work_ + "/plain.cdx");
        if (file != !db.indexes("plain").empty())
            return file ? "the container lists no tag of the index file"
                        : "the container lists a tag without an index file";
        if (!file) return "";
        a.set_order("code");
        std::uint32_t seen = 0;
        for (a.go_top(); !a.eof(); a.skip()) ++seen;
        if (seen != kRows) return "the new tag holds " + std::to_string(seen) + " rows";
        return "";
    };
    sweep(bare, work, indexed);
    kill_sweep(bare, work, indexed, [&] { return fs::exists(work_ + "/plain.cdx"); });
    power_sweep(bare, work, indexed);
}

// The machine's clock, telling through a pipe when a lock wait first pauses.
class SignallingClock final : public zorp::Clock {
  public:
    explicit SignallingClock(int fd) : fd_(fd) {}
    zorp::LocalDateTime now() override { return zorp::real_clock().now(); }
    std::int64_t monotonic_ms() override { return zorp::real_clock().monotonic_ms(); }
    void sleep_for(std::chrono::milliseconds d) override {
        if (fd_ >= 0 && ::write(fd_, "w", 1) == 1) fd_ = -1;
        zorp::real_clock().sleep_for(d);
    }

  private:
    int fd_;
};

// DROP TABLE keeps its exclusive use until the files are gone: a process that opened the
// table meanwhile and waits for the use finds the table gone rather than reading its
// deleted files.
TEST_F(DefinitionSweep, AnOpeningWaitingThroughADropFindsNoTable) {
    fresh(pristine_);
    Session owner;
    dbc::Database db = dbc::Database::open(work_ + "/shop.dbc", {false, false});
    statements::Executor e(owner, &db, "", statements::ExecOptions{true});
    e.run("USE items EXCLUSIVE");
    int waiting[2];
    ASSERT_EQ(::pipe(waiting), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        SignallingClock clock(waiting[1]);
        int code = 0;
        try {
            Session s;
            s.settings().reprocess = io::LockWait::timed(std::chrono::seconds(20));
            s.settings().reprocess.clock = &clock;
            UseOptions o;
            o.mode = OpenMode::Shared;
            s.use(work_ + "/items.dbf", o);
        } catch (const zorp::Error& err) {
            code = err.number() == zorp::err::kFileNotFound ? 1 : 2;
        } catch (...) {
            code = 3;
        }
        std::_Exit(code);
    }
    char c = 0;
    ASSERT_EQ(::read(waiting[0], &c, 1), 1);  // the other process waits for the use
    e.run("DROP TABLE items");
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: it opened the dropped table";
    ::close(waiting[0]);
    ::close(waiting[1]);
}

TEST_F(FaultSweep, ReindexOfAnIndexedTableWithMemos) {
    const std::string pristine = dir_ / "pristine";
    crash_fixture::create(pristine);
    sweep(
        pristine,
        [&] {
            Session s;
            UseOptions o;
            o.mode = OpenMode::Exclusive;
            table::reindex(s.use(crash_fixture::table_path(work_, "alpha"), o).table());
        },
        [&]() -> std::string {
            int k = -1;
            return crash_fixture::verify(work_, &k);
        },
        5);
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
