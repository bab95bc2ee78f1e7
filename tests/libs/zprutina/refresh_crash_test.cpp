// The unit data refresh killed at writes and renames spread over its whole run: every table it
// left opens and checks clean, and the next refresh over what is left ends where an
// uninterrupted one ends.
#include "libs/zprutina/refresh.h"

#include "../../support/temp_dir.h"
#include "engine/io/fault.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace zorp::zprutina {
namespace {

namespace fault = engine::io::fault;

// The clock and free space are fixed, so the reference run, the killed child and the rerun all
// work under the same conditions and their tables can be compared. The runtime gets its pointers
// to both objects before the configuration is loaded and the refresh starts.
void refresh(const std::string& root) {
    FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    ui::ScriptedUi ui{&clock};
    ui.allow_ok_messages();
    FixedDisk disk{kMinimumFreeSpace};
    runtime::Runtime rt{clock, ui, root};
    ZorpRutina rutina{rt, disk};
    zpcorreo::CorreoUE correoue{rt};
    rt.oZorpRutina = &rutina;
    rt.oCorreoUE = &correoue;
    correoue.load_configuration();
    rutina.upd_severalprocesses("2");
    rutina.closetable();
    rt.close_database();
}

void copy_tree(const std::string& from, const std::string& to) {
    files::make_dirs(to);
    // The target folder exists before its entries are copied; each subfolder is made by its own
    // recursive call.
    for (const path::Entry& e : path::list(from)) {
        if (e.is_dir)
            copy_tree(e.path, to + "/" + e.name);
        else
            files::copy(e.path, to + "/" + e.name);
    }
}

// Every table of Data after a clean opening (which completes or drops the journal of a writer
// that died): its rows with their marks, sorted, and the problems its files have.
std::string tables_of(const std::string& root, std::string& problems) {
    std::string s;
    engine::session::Session session;
    const std::string data = root + "/Data";
    session.set_database_folder(data);
    std::vector<std::string> names;
    for (const path::Entry& e : path::files_in(data))
        if (text::iequal(path::extension(e.name), ".dbf")) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        engine::table::Table& t = session.use(data + "/" + name).table();
        for (const std::string& p : t.check()) problems += name + ": " + p + "\n";
        std::vector<std::string> rows;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            // The deletion mark opens the row, so a deleted row never equals a live one with the
            // same values.
            std::string row = t.is_deleted(r) ? "*" : " ";
            for (int f = 0; f < t.field_count(); ++f) {
                const engine::Value v = t.get(r, f);
                // Text is trimmed and numbers are written in full; a value of another type leaves
                // only its bar, which keeps the later fields in place.
                if (v.is_text()) row += std::string(text::trim(v.text()));
                if (v.is_number()) row += std::to_string(v.as_number());
                row += "|";
            }
            rows.push_back(row);
        }
        // Sorting takes record order out of the comparison, while a duplicated or lost row still
        // shows.
        std::sort(rows.begin(), rows.end());
        s += name + ":\n";
        for (const std::string& r : rows) s += "  " + r + "\n";
    }
    return s;
}

// One uninterrupted run supplies both the expected rows and the numbers of writes and renames from
// which the kill points are chosen.
TEST(RefreshCrash, AKilledRefreshLeavesCleanTablesAndTheNextRunEndsAsAnUninterruptedOne) {
    testing::TempDir dir;
    refinst::Options o;
    o.tables = refinst::Tables::All;
    o.tipo_unidad = "M";  // a local government: the pliego level and the old statement lines
    o.dictionary_types = {"M"};
    refinst::make_installation(dir / "pristine", o);

    const std::string reference = dir / "reference";
    copy_tree(dir / "pristine", reference);
    fault::reset();
    refresh(reference);
    // Read before tables_of opens the reference folder, so the totals cover the refresh alone.
    const long writes = fault::count(fault::Op::Write), renames = fault::count(fault::Op::Rename);
    fault::reset();
    std::string problems;
    const std::string after = tables_of(reference, problems);
    ASSERT_EQ(problems, "");
    ASSERT_GT(writes, 0);

    struct Point {
        fault::Op op;
        long nth;
    };
    std::vector<Point> points;
    constexpr long kSpread = 4;
    // Multiplying before dividing spreads the points evenly: 1000 writes give calls 1, 251, 501
    // and 751. No point lies beyond the last write.
    for (long p = 0; p < kSpread; ++p)
        points.push_back({fault::Op::Write, 1 + p * writes / kSpread});
    // Ten renames give calls 1 and 6, seven give 1, 4 and 7, none gives no point. The minimum step
    // of 1 keeps a single rename from looping forever.
    for (long n = 1; n <= renames; n += std::max(1L, renames / 2))
        points.push_back({fault::Op::Rename, n});
    int killed = 0;
    for (const Point& point : points) {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(point.op)) + " call " +
                     std::to_string(point.nth));
        const std::string work =
            dir / ("run" + std::to_string(killed) + "_" + std::to_string(point.nth));
        copy_tree(dir / "pristine", work);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Armed after the fork, so the fault exists only in the child and the parent's later
            // rerun is not interrupted.
            fault::arm(point.op, point.nth, fault::kKill);
            // An exception ends the child with 3 and a completed refresh with 0, so neither passes
            // for the injected kill. Leaving through _exit also keeps the child from running the
            // rest of the test or removing the shared temporary folder.
            try {
                refresh(work);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), fault::kKilledStatus);
        // A point that did not kill has nothing to recover; it stays uncounted, so the final
        // comparison with the number of points fails too.
        if (WEXITSTATUS(status) != fault::kKilledStatus) continue;
        ++killed;
        std::string left_problems;
        // The rows are ignored because they depend on where the run died; only the files' problems
        // count here.
        tables_of(work, left_problems);
        EXPECT_EQ(left_problems, "");
        refresh(work);
        std::string rerun_problems;
        EXPECT_EQ(tables_of(work, rerun_problems), after);
        EXPECT_EQ(rerun_problems, "");
        files::deltree(work);
    }
    EXPECT_EQ(killed, static_cast<int>(points.size()));
}

}  // namespace
}  // namespace zorp::zprutina
