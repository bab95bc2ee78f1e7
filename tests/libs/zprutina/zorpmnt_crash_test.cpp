// The maintenance killed at many points: a child process runs it and is ended at the Nth
// write, sync, rename, unlink or truncate (before the call runs); the maintenance run again
// over what the child left must end with the database of an uninterrupted run, every table
// checking clean and nothing of the interrupted work left behind.
#include "libs/zprutina/zorpmnt.h"

#include "libs/zpcorreo/correoue.h"

#include "../../support/temp_dir.h"
#include "engine/io/fault.h"
#include "platform/error_report.h"
#include "tools/refinst/refinst.h"
#include "zorpmnt_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zorp::zprutina {
namespace {

namespace fault = engine::io::fault;

// Answers OK to every message and keeps the error reports.
class Collecting final : public ui::Ui {
  public:
    std::string errors;
    ui::Answer message(const ui::Message& m) override {
        if (m.title == kErrorReportTitle) errors += text::utf8(m.text);
        return ui::Answer::Ok;
    }
    void status(std::string_view, ui::Wait, std::chrono::milliseconds) override {}
    void clear_status() override {}
    std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                           std::string_view) override {
        return std::nullopt;
    }
    void pause(std::chrono::milliseconds, bool) override {}
    void clear_screen() override {}
};

// Runs the maintenance over the installation at `root`; the error reports it showed.
std::string maintain(const std::string& root) {
    FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    Collecting ui;
    FixedDisk disk{kMinimumFreeSpace};
    runtime::Runtime rt{clock, ui, root};
    ZorpRutina rutina{rt, disk};
    zpcorreo::CorreoUE correoue{rt};
    rt.oZorpRutina = &rutina;
    rt.oCorreoUE = &correoue;
    correoue.load_configuration();
    rutina.admin_password = [] { return std::string("inicial"); };
    rutina.opendbc("1");
    rutina.zorpmnt("1", "1");
    rutina.closetable();
    rt.close_database();
    return ui.errors;
}

void copy_tree(const std::string& from, const std::string& to) {
    files::make_dirs(to);
    for (const path::Entry& e : path::list(from)) {
        if (e.is_dir)
            copy_tree(e.path, to + "/" + e.name);
        else
            files::copy(e.path, to + "/" + e.name);
    }
}

// Problems `zorp db check` would report for any member, and files an interrupted change left.
std::string problems(const std::string& root) {
    std::string out;
    auto db = engine::dbc::Database::open(*path::find(root, "DATA/ZORP.DBC"), {false, true});
    for (const engine::dbc::MemberTable& m : db.tables()) {
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        try {
            auto t = engine::table::Table::open(db.table_file(m), o);
            for (const std::string& p : t.check()) out += m.name + ": " + p + "\n";
        } catch (const Error& e) {
            out += m.name + ": " + e.message() + "\n";
        }
    }
    for (const path::Entry& e : path::list(*path::find(root, "DATA")))
        if (e.name[0] == '.' || path::match_mask("*.replacing", e.name) ||
            path::match_mask("*.new", e.name) || path::match_mask("*.tmp", e.name))
            out += "left behind: " + e.name + "\n";
    return out;
}

TEST(ZorpmntCrash, AKilledRunFinishesOnTheNextRun) {
    testing::TempDir dir;
    const std::string pristine = dir / "pristine";
    refinst::make_installation(pristine);
    const std::string reference = dir / "reference";
    copy_tree(pristine, reference);
    fault::reset();
    ASSERT_EQ(maintain(reference), "");
    const fault::Op ops[] = {fault::Op::Write, fault::Op::Sync, fault::Op::Rename,
                             fault::Op::Unlink, fault::Op::Truncate};
    long calls[5];
    for (int i = 0; i < 5; ++i) calls[i] = fault::count(ops[i]);
    fault::reset();
    const std::string expected = fixture::dump(reference);
    ASSERT_EQ(problems(reference), "");

    // A sample of kill points spread evenly over the whole run for each kind of call; with
    // ZORP_CRASH_SWEEP=full, every call of every kind.
    const char* sweep = std::getenv("ZORP_CRASH_SWEEP");
    const bool full = sweep && std::string(sweep) == "full";
    constexpr long kSpread = 8;
    int killed = 0;
    for (int i = 0; i < 5; ++i) {
        const long total = calls[i];
        const long points = full ? total : std::min(total, kSpread);
        for (long p = 0; p < points; ++p) {
            const long nth = points == total ? p + 1 : 1 + p * total / points;
            SCOPED_TRACE("op " + std::to_string(i) + " call " + std::to_string(nth) + " of " +
                         std::to_string(total));
            const std::string work = dir / ("run_" + std::to_string(i) + "_" + std::to_string(nth));
            copy_tree(pristine, work);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                fault::arm(ops[i], nth, fault::kKill);
                try {
                    maintain(work);
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), fault::kKilledStatus);
            ++killed;
            EXPECT_EQ(maintain(work), "");
            EXPECT_EQ(problems(work), "");
            std::string after;
            try {
                after = fixture::dump(work);
            } catch (const Error& e) {
                after = e.message();
            }
            EXPECT_EQ(after, expected);
            files::deltree(work);
        }
    }
    EXPECT_GE(killed, full ? 100 : 30);
}

}  // namespace
}  // namespace zorp::zprutina
