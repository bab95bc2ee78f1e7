// procesarxml over the reference installation with its reference files, in this process: a
// run killed at any write of a file's merge leaves the tables as before or after that file's
// transaction and the next run loads what is left; another workstation holding the registry
// or a record (a real second process) makes the run load nothing, or leave the file for later.
#include "libs/zprutina/zorp_rutina.h"

#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/master_merge.h"
#include "libs/zpcorreo/procesarxml.h"
#include "libs/zpcorreo/xml.h"

#include "../../support/temp_dir.h"
#include "engine/io/fault.h"
#include "engine/session/session.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/reference_files.h"
#include "tools/refinst/refinst.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace zorp::zprutina {
namespace {

namespace fault = engine::io::fault;

// Answers OK to every message and keeps their titles and texts, and the status lines that
// wait for a key.
class Recording final : public ui::Ui {
  public:
    // One "title: text" line for each message, in the order shown; the tests search this string.
    std::string messages;
    ui::Answer message(const ui::Message& m) override {
        messages += m.title + ": " + m.text + "\n";
        return ui::Answer::Ok;
    }
    void status(std::string_view text, ui::Wait wait, std::chrono::milliseconds) override {
        // The prefix lets a test tell a status line from a message. Status lines that do not wait
        // for a key are dropped.
        if (wait == ui::Wait::Key) messages += "[status] " + std::string(text) + "\n";
    }
    void clear_status() override {}
    std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                           std::string_view) override {
        return std::nullopt;
    }
    void pause(std::chrono::milliseconds, bool) override {}
    void clear_screen() override {}
};

// The run as the process runner makes it: the configuration, then procesarxml. The messages.
std::string load(const std::string& root) {
    // Every run sees the same date and time, so differences between two runs' tables do not come
    // from the clock.
    FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    Recording ui;
    runtime::Runtime rt{clock, ui, root};
    rt.session().settings().reprocess.clock = &clock;
    // These three live on the stack and the runtime gets plain pointers to them, so they must stay
    // in scope until the last call that goes through the runtime. The pointers are set before
    // varmain starts the run.
    ZorpRutina rutina{rt};
    zpcorreo::Xml xml{rt};
    zpcorreo::CorreoUE correoue{rt};
    rt.oZorpRutina = &rutina;
    rt.oCorreoXML = &xml;
    rt.oCorreoUE = &correoue;
    rutina.varmain();
    correoue.load_configuration();
    rutina.procesarxml();
    // The tables are closed here because the tests open the same files again, in sessions of their
    // own, as soon as this returns.
    rt.close_database();
    return ui.messages;
}

// Copies recursively, creating each folder before the entries that go into it.
void copy_tree(const std::string& from, const std::string& to) {
    files::make_dirs(to);
    for (const path::Entry& e : path::list(from)) {
        if (e.is_dir)
            copy_tree(e.path, to + "/" + e.name);
        else
            files::copy(e.path, to + "/" + e.name);
    }
}

// The tables the ordinary reference file changes, every row with its mark, after a clean
// opening (which completes or drops the journal of a writer that died), and the problems
// their files have.
std::string tables_of(const std::string& root, std::string& problems,
                      std::initializer_list<const char*> tables = {
                          "tipo_monto", "tipo_monto_ejec", "entidad_estado", "act_proy_nombre",
                          "tmp_act_proy", "act_proy_x_entidad", "par_ope"}) {
    // Builds one line per table. Each row starts with a blank, plus a star when it is deleted, and
    // each text or number field ends with a bar, so a deleted row holding just the text AB gives "
    // *AB|". Fields of other kinds add nothing to the line.
    std::string s;
    engine::session::Session session;
    const std::string data = *path::find(root, "DATA");
    session.set_database_folder(data);
    for (const char* name : tables) {
        engine::table::Table& t = session.use(data + "/" + name + ".dbf").table();
        // Problems are appended and never cleared, so one string can collect the findings of
        // several calls.
        for (const std::string& p : t.check()) problems += std::string(name) + ": " + p + "\n";
        s += std::string(name) + ":";
        // Record numbers start at 1, field indexes at 0.
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            s += t.is_deleted(r) ? " *" : " ";
            for (int f = 0; f < t.field_count(); ++f) {
                const engine::Value v = t.get(r, f);
                if (v.is_text()) s += std::string(text::trim(v.text())) + "|";
                if (v.is_number()) s += std::to_string(v.as_number()) + "|";
            }
        }
        s += "\n";
    }
    return s;
}

// The state of the ordinary file's registry row ("" when it has none).
std::string registry_state(const std::string& root, const std::string& file) {
    engine::session::Session session;
    const std::string data = *path::find(root, "DATA");
    session.set_database_folder(data);
    engine::table::Table& t = session.use(data + "/control_transmision.dbf").table();
    const int arc = t.field_index("arc_envio"), state = t.field_index("estado_env");
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        const std::string a(text::trim(t.get(r, arc).text()));
        // Only the first 40 characters are compared, on both sides; a shorter name is compared
        // whole. The first matching row in record order decides.
        if (a.substr(0, 40) == file.substr(0, 40))
            return std::string(text::trim(t.get(r, state).text()));
    }
    return {};
}

// The installation is built once for the suite and is never loaded itself. Each test works on a
// full copy, so no test sees the changes of another.
class Procesarxml : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir;
        refinst::Options o;
        o.tables = refinst::Tables::All;
        o.with_reference_files = true;
        options_ = new refinst::Options(o);
        refinst::make_installation(*dir_ / "pristine", o);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete options_;
    }
    // The name must not be in use, or the copy would be mixed with the files of an earlier one.
    // The killed-merge test reuses "run" and therefore deletes the folder after each round.
    std::string fresh(const std::string& name) {
        const std::string work = *dir_ / name;
        copy_tree(*dir_ / "pristine", work);
        return work;
    }
    std::string receive(const std::string& root) const {
        return root + "/" + refinst::kReferenceReceiveFolder;
    }
    // Leaves only the named reference files in the receive folder.
    void keep_only(const std::string& root, const std::vector<std::string>& keep) {
        for (const path::Entry& e : path::files_in(receive(root)))
            if (std::find(keep.begin(), keep.end(), e.name) == keep.end()) files::remove(e.path);
    }
    // Derived from the same options the installation was made with, so the names match the files
    // in it. The options must exist before a test object is built, which SetUpTestSuite ensures.
    const refinst::ReferenceFileNames names = refinst::reference_file_names(*options_);

    static testing::TempDir* dir_;
    static refinst::Options* options_;
};
testing::TempDir* Procesarxml::dir_ = nullptr;
refinst::Options* Procesarxml::options_ = nullptr;

// An undisturbed run gives the final tables and the number of writes and renames. Then, for a
// choice of those calls, a forked child is killed at that call, the tables it left are checked,
// and a second run in this process has to reach the same final tables.
TEST_F(Procesarxml, AKilledMergeLeavesBeforeOrAfterAndTheNextRunLoadsWhatIsLeft) {
    const std::string& file = names.ordinary;
    const std::string before_root = fresh("before");
    keep_only(before_root, {file});
    std::string problems;
    const std::string before = tables_of(before_root, problems);
    const std::string reference = fresh("reference");
    keep_only(reference, {file});
    // The counters are cleared just before the load and read straight after it, so that they cover
    // this load alone and not the opening of tables by the checks.
    fault::reset();
    load(reference);
    const long writes = fault::count(fault::Op::Write), renames = fault::count(fault::Op::Rename);
    fault::reset();
    const std::string after = tables_of(reference, problems);
    ASSERT_EQ(problems, "");
    // If the load changed nothing, "before or after" would hold for any outcome and the rounds
    // below would prove nothing.
    ASSERT_NE(before, after);
    ASSERT_EQ(registry_state(reference, file), "1");

    struct Point {
        fault::Op op;
        long nth;
    };
    std::vector<Point> points;
    // Writes spread over the whole run (the registration, each commit group, the registry,
    // the journal), and the renames (the journal's and the file's own).
    constexpr long kSpread = 14;
    // Calls are counted from 1. With 140 writes the step is 10 and the points are 1, 11, 21 up to
    // 131; with fewer than 14 writes each one is a point.
    for (long p = 0; p < std::min(writes, kSpread); ++p)
        points.push_back({fault::Op::Write, 1 + p * writes / std::min(writes, kSpread)});
    // With 13 renames the step is 13 / 6 = 2, giving 1, 3, 5 up to 13. Below 12 renames the step
    // is 1 and each one is tried.
    for (long n = 1; n <= renames; n += std::max(1L, renames / 6))
        points.push_back({fault::Op::Rename, n});
    int killed = 0, as_after = 0;
    for (const Point& point : points) {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(point.op)) + " call " +
                     std::to_string(point.nth));
        const std::string work = fresh("run");
        keep_only(work, {file});
        // A real process is needed because the kill ends the process, as a crash would. The child
        // works on the same folder, but its memory is its own.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Armed in the child only, so the second load in the parent runs without a fault.
            fault::arm(point.op, point.nth, fault::kKill);
            // An exception must not travel up into the child's copy of the test runner, which
            // would go on running tests. The child leaves through _exit on each path, so no exit
            // handlers or static destructors run in it.
            try {
                load(work);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        // The child must be gone before its tables are opened, or it could still be writing to
        // them or holding locks.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // A child that ended in another way than by the armed fault skips these checks but still
        // has to pass those of the second run.
        if (WEXITSTATUS(status) == fault::kKilledStatus) {
            ++killed;
            std::string left_problems;
            const std::string left = tables_of(work, left_problems);
            EXPECT_EQ(left_problems, "");
            EXPECT_TRUE(left == before || left == after) << left;
            // Loaded and committed, or still pending for the next run.
            if (left == after) {
                ++as_after;
                EXPECT_EQ(registry_state(work, file), "1");
            } else {
                // The state may also be empty here: a kill before the registration leaves no row
                // for the file.
                EXPECT_NE(registry_state(work, file), "1");
            }
        }
        // This covers two cases: a file still pending must be loaded now, and one already
        // committed must not be merged a second time. Both have to end in the same tables.
        load(work);
        std::string rerun_problems;
        EXPECT_EQ(tables_of(work, rerun_problems), after);
        EXPECT_EQ(rerun_problems, "");
        EXPECT_EQ(registry_state(work, file), "1");
        // A finished file is renamed to the first 40 characters of its name plus .XMQ.
        EXPECT_TRUE(path::exists(receive(work) + "/" + file.substr(0, 40) + ".XMQ"));
        files::deltree(work);
    }
    EXPECT_GT(killed, 10);
    // At least one kill has to land after the commit, so that the "after" branch above was really
    // taken.
    EXPECT_GT(as_after, 0);
}

// A second workstation: a child process holds a lock until the parent is done.
class Holder {
  public:
    // Opens `table` of the installation shared and locks it whole (`recno` 0) or one row.
    Holder(const std::string& root, const std::string& table, std::uint32_t recno) {
        // Over `ready` the child sends one byte, y or n, once it has tried the lock. Over `done`
        // the parent tells it to let go. Each side closes the ends it does not use, so that a read
        // ends when the other process dies.
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            // Stays n when opening the table or locking it throws, so the parent gets an answer in
            // that case too.
            char ok = 'n';
            try {
                engine::session::Session session;
                const std::string data = *path::find(root, "DATA");
                session.set_database_folder(data);
                engine::session::UseOptions o;
                o.mode = engine::session::OpenMode::Shared;
                engine::session::WorkArea& wa = session.use(data + "/" + table + ".dbf", o);
                bool locked = false;
                if (recno == 0) {
                    locked = wa.lock_table();
                } else {
                    // The lock applies to the current row, so the work area has to be moved to it
                    // first.
                    wa.go(recno);
                    locked = wa.lock_record();
                }
                ok = locked ? 'y' : 'n';
                (void)!::write(ready[1], &ok, 1);
                // Blocks until release() writes its byte, or until the parent's end of the pipe is
                // closed. The session stays open meanwhile, and the lock with it.
                char c;
                (void)!::read(done[0], &c, 1);
            } catch (...) {
                (void)!::write(ready[1], &ok, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        // The constructor returns only after the child has answered, so a test can start its load
        // at once. If the child dies without writing, the read ends and the n set here stands.
        char c = 'n';
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        locked_ = c == 'y';
    }
    ~Holder() { release(); }
    bool locked() const { return locked_; }
    // Waits for the child to exit, so the lock is gone when this returns. It may be called more
    // than once: the pid is reset to -1, and the destructor then does nothing.
    void release() {
        if (pid_ <= 0) return;
        (void)!::write(done_, "x", 1);
        ::close(done_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool locked_ = false;
};

TEST_F(Procesarxml, TheRegistryHeldByAnotherWorkstationLoadsNothing) {
    const std::string work = fresh("registry_held");
    std::string problems;
    // Read before the other process takes its lock, as this opens the tables of the installation
    // itself.
    const std::string before = tables_of(work, problems);
    Holder other(work, "control_transmision", 0);
    ASSERT_TRUE(other.locked());
    const std::string messages = load(work);
    // Let go before the tables are compared, so that the checks do not run against the lock.
    other.release();
    EXPECT_NE(messages.find(std::string(zpcorreo::kRegistryBusyTitle) + ": " +
                            std::string(zpcorreo::kRegistryBusyText)),
              std::string::npos)
        << messages;
    EXPECT_EQ(tables_of(work, problems), before);
    // Both files are still there under their own names, so a later run can pick them up.
    EXPECT_TRUE(path::exists(receive(work) + "/" + names.ordinary));
    EXPECT_TRUE(path::exists(receive(work) + "/" + names.full_sync));
}

TEST_F(Procesarxml, ARecordHeldByAnotherWorkstationLeavesItsFileForTheNextRun) {
    const std::string work = fresh("record_held");
    // One file runs into the lock and the other does not, which shows that a busy record holds up
    // its own file only.
    keep_only(work, {names.full_sync, names.ordinary});
    // The full synchronisation marks every sector of the year inactive: row 1 among them.
    Holder other(work, "sector", 1);
    ASSERT_TRUE(other.locked());
    const std::string messages = load(work);
    // The text is in cp1252, where \xE1 is the accented a.
    EXPECT_NE(messages.find("El Registro est\xE1 en Uso - Tabla Sector"), std::string::npos)
        << messages;
    EXPECT_TRUE(path::exists(receive(work) + "/" + names.full_sync));
    // State 0 means here that the file has its registry row but is not loaded; the second run
    // below turns it into 1.
    EXPECT_EQ(registry_state(work, names.full_sync), "0");
    // The other file was not held up.
    EXPECT_TRUE(path::exists(receive(work) + "/" + names.ordinary.substr(0, 40) + ".XMQ"));
    // Without this the second load would meet the same lock and leave the file again.
    other.release();
    load(work);
    EXPECT_TRUE(path::exists(receive(work) + "/" + names.full_sync.substr(0, 40) + ".XMQ"));
    EXPECT_EQ(registry_state(work, names.full_sync), "1");
}

// The loaders a regional unit's formulation file starts, failing after the file's commit.
class FormulationLoaders : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir;
        refinst::Options o;
        o.tables = refinst::Tables::All;
        o.with_reference_files = true;
        // The unit type has to be set before both the names and the installation are made from
        // these options.
        o.tipo_unidad = "R";
        names_ = new refinst::ReferenceFileNames(refinst::reference_file_names(o));
        refinst::make_installation(*dir_ / "pristine", o);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete names_;
    }
    void TearDown() override {
        // The tests replace a member of this shared set of rules, so it is put back after each
        // one. The fault is cleared too, in case a loader threw between arming and resetting it.
        zpcorreo::formulation_rules() = zpcorreo::formulation_merge_rules();
        fault::reset();
    }
    // A copy with only the formulation file, loaded with `loaders` in place of the real ones.
    std::string run(
        const std::string& name,
        const std::function<void(runtime::Runtime&, const zpcorreo::FormulationKeys&)>& loaders,
        std::string* messages = nullptr, const char* held = nullptr) {
        // Each call needs a name of its own, because the copies stay in place for comparison until
        // the suite ends.
        const std::string work = *dir_ / name;
        copy_tree(*dir_ / "pristine", work);
        const std::string folder = work + "/" + refinst::kReferenceReceiveFolder;
        for (const path::Entry& e : path::files_in(folder))
            if (e.name != names_->formulation) files::remove(e.path);
        // Must be in place before load(), which runs in this process and calls it after the merge.
        zpcorreo::formulation_rules().accumulate = loaders;
        // Lives until run() returns, so the table is held during the whole load and is free again
        // when the caller reads the tables.
        std::optional<Holder> other;
        if (held) {
            other.emplace(work, held, 0);
            EXPECT_TRUE(other->locked());
        }
        const std::string shown = load(work);
        if (messages) *messages = shown;
        // Checked for every kind of loader, including those that fail: the file itself must still
        // count as merged.
        EXPECT_TRUE(path::exists(folder + "/" + names_->formulation.substr(0, 40) + ".XMQ"))
            << shown;
        EXPECT_EQ(registry_state(work, names_->formulation), "1");
        return work;
    }
    static std::string ceilings(const std::string& root) {
        std::string problems;
        const std::string s = tables_of(root, problems, {"pp_formulacion", "pp_formulacion_tap"});
        // Checked here, so each comparison of ceilings also requires that the table files have no
        // problems after the failure.
        EXPECT_EQ(problems, "");
        return s;
    }
    static std::string sheets(const std::string& root) {
        std::string problems;
        const std::string s = tables_of(
            root, problems,
            {"pp_proy_comp_cab", "pp_proy_comp_fte", "pp_proy_comp_det", "pp_proy_entidad_cab",
             "pp_proy_entidad_det", "pp_resultado_cab", "pp_resultado_obj", "pp_resultado_ind"});
        EXPECT_EQ(problems, "");
        return s;
    }

    static testing::TempDir* dir_;
    static refinst::ReferenceFileNames* names_;
};
testing::TempDir* FormulationLoaders::dir_ = nullptr;
refinst::ReferenceFileNames* FormulationLoaders::names_ = nullptr;

TEST_F(FormulationLoaders, AFailureAfterTheCommitLeavesTheFileMergedAndTheLoadersTablesAsBefore) {
    // Taken from the function that supplies the original rules, not from the shared set, whose
    // loader run() overwrites.
    const auto real = zpcorreo::formulation_merge_rules().accumulate;
    // A loader that does nothing gives the state after the merge alone; the real one gives the
    // state after a full load. The failing runs are compared with these two.
    const std::string without = run("without", [](runtime::Runtime&, const auto&) {});
    const std::string with = run("with", real);
    // The loaders must change both groups of tables, or the comparisons below could not tell a
    // rollback from a success.
    ASSERT_NE(ceilings(without), ceilings(with));
    ASSERT_NE(sheets(without), sheets(with));

    // The journal of the accumulation cannot be written: the error is reported, its ceilings
    // stay as the merge left them, the sheets are carried all the same.
    std::string messages;
    const std::string broken_write = run(
        "broken_write",
        [&](runtime::Runtime& rt, const zpcorreo::FormulationKeys& keys) {
            // Armed inside the loader, so the merge's own writes have already gone through and the
            // first write of the accumulation is the one that gets EIO.
            fault::arm(fault::Op::Write, 1, EIO);
            zpcorreo::CorreoUE(rt).acumula_mfp(keys.follow_on);
            // Cleared before the sheets are carried, whose writes are to succeed.
            fault::reset();
            zpcorreo::CorreoUE(rt).carga_fichas(keys.unit);
        },
        &messages);
    EXPECT_NE(messages.find("acumula_mfp"), std::string::npos) << messages;
    EXPECT_EQ(ceilings(broken_write), ceilings(without));
    EXPECT_EQ(sheets(broken_write), sheets(with));

    // Another workstation holds a sheet table: the sheets committed before it are rolled back.
    const std::string held = run("held", real, &messages, "pp_proy_comp_det");
    // The prefix shows that this came as a status line that waits for a key, not as a message.
    EXPECT_NE(messages.find("[status] ERROR AL GRABAR en la Tabla : pp_comp_det"),
              std::string::npos)
        << messages;
    // Sheets and ceilings stand or fall apart from each other: the sheets are back to the merge's
    // state while the ceilings keep the full result.
    EXPECT_EQ(sheets(held), sheets(without));
    EXPECT_EQ(ceilings(held), ceilings(with));

    // An error inside a loader goes to the transmission object's handler.
    const std::string bad_key = run(
        "bad_key",
        [&](runtime::Runtime& rt, const zpcorreo::FormulationKeys& keys) {
            // Eight characters are fewer than the 14 the loader asks for. The error ends up among
            // the messages and load() returns normally, so the checks in run() still apply.
            zpcorreo::CorreoUE(rt).carga_fichas(keys.unit.substr(0, 8));
        },
        &messages);
    EXPECT_NE(messages.find("shorter than 14 characters"), std::string::npos) << messages;
    EXPECT_EQ(sheets(bad_key), sheets(without));
}

// The sheets are carried once: a second load with the same key adds nothing, and a key no
// sheet has changes nothing.
TEST_F(FormulationLoaders, SheetsAreCarriedOnceAndOnlyForTheirKey) {
    const auto real = zpcorreo::formulation_merge_rules().accumulate;
    const std::string without = run("once_without", [](runtime::Runtime&, const auto&) {});
    const std::string with = run("once_with", real);
    const std::string twice =
        run("twice", [&](runtime::Runtime& rt, const zpcorreo::FormulationKeys& keys) {
            // The full loader has already carried the sheets, so the second call finds them in
            // place and must not add them again.
            real(rt, keys);
            zpcorreo::CorreoUE(rt).carga_fichas(keys.unit);
        });
    EXPECT_EQ(sheets(twice), sheets(with));
    const std::string elsewhere =
        run("elsewhere", [&](runtime::Runtime& rt, const zpcorreo::FormulationKeys& keys) {
            // Replaces the first four characters of the key and keeps its length, so it is not
            // refused as too short and simply matches no sheet.
            zpcorreo::CorreoUE(rt).carga_fichas("1999" + keys.unit.substr(4));
        });
    EXPECT_EQ(sheets(elsewhere), sheets(without));
}

TEST(CommonData, TheReceiveFolderFollowsTheTransmissionType) {
    FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    Recording ui;
    testing::TempDir dir;
    runtime::Runtime rt{clock, ui, dir.path()};
    rt.globals.gcrutacli = dir.path() + "/";
    // Types 1 and 2 have folders of their own; 4 and 9 give the same folder as 0.
    const std::pair<const char*, const char*> cases[] = {{"0", "XML/Receive/"},
                                                         {"1", "Receive/"},
                                                         {"2", "Ftp/Receive/"},
                                                         {"4", "XML/Receive/"},
                                                         {"9", "XML/Receive/"}};
    for (const auto& [type, folder] : cases) {
        rt.globals.gctipo_transmision = type;
        EXPECT_EQ(zpcorreo::receive_folder(rt), dir.path() + "/" + folder) << type;
    }
    rt.globals.gcsec_ejec = "123";
    rt.globals.gctipo_ue = "01";
    rt.globals.gcversion_correo = "049900";
    // The name is put together from 123 filled up to six digits, the unit type 01, the time as
    // year, month, day, hour, minute and second with leading zeros, and the version.
    EXPECT_EQ(zpcorreo::common_data_log_name(rt, LocalDateTime{{2026, 3, 4}, 5, 6, 7, 0}),
              "DM_00012301_20260304050607_049900.LOG");
}

}  // namespace
}  // namespace zorp::zprutina
