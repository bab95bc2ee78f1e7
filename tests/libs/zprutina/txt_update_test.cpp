// The TXT updates in this process over the reference installation: a run killed at any moment
// of a file's application leaves the tables as before or after that file and the next run
// applies what is left; a line that does not fit, a missing tag and a failed commit change
// nothing and leave the file.
#include "libs/zprutina/txt_update.h"
#include "libs/zprutina/zorp_rutina.h"

#include "libs/zpcorreo/correoue.h"

#include "../../support/kill_run.h"
#include "../../support/temp_dir.h"
#include "engine/dbc/ddl.h"
#include "engine/io/fault.h"
#include "engine/session/session.h"
#include "engine/value/convert.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/txt_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace zorp::zprutina {
namespace {

namespace fault = engine::io::fault;

// Answers OK to every message; keeps the messages and the status texts that wait for a key.
class Recording final : public ui::Ui {
  public:
    std::string messages;
    ui::Answer message(const ui::Message& m) override {
        messages += text::utf8(m.title) + ": " + text::utf8(m.text) + "\n";
        return ui::Answer::Ok;
    }
    void status(std::string_view s, ui::Wait w, std::chrono::milliseconds) override {
        if (w == ui::Wait::Key) messages += "key wait: " + text::utf8(s) + "\n";
    }
    void clear_status() override {}
    std::optional<std::string> pick_folder(std::string_view, std::string_view,
                                           std::string_view) override {
        return std::nullopt;
    }
    void pause(std::chrono::milliseconds, bool) override {}
    void clear_screen() override {}
};

// The step as the process runner makes it: the configuration, then `body` (catch_txt by
// default). Returns what was said.
std::string run_txt(
    const std::string& root,
    const std::function<void(ZorpRutina&)>& body = [](ZorpRutina& r) { r.catch_txt(); }) {
    FixedClock clock{LocalDateTime{{2026, 12, 1}, 9, 30, 0, 0}};
    Recording ui;
    runtime::Runtime rt{clock, ui, root};
    ZorpRutina rutina{rt};
    zpcorreo::CorreoUE correoue{rt};
    rt.oZorpRutina = &rutina;
    rt.oCorreoUE = &correoue;
    rutina.varmain();
    correoue.load_configuration();
    body(rutina);
    rutina.closetable();
    rt.close_database();
    return ui.messages;
}

std::string shown(const engine::Value& v) {
    switch (v.type()) {
        case engine::Type::Character:
            return std::string(text::trim(v.text()));
        case engine::Type::Date:
            return std::string(text::trim(engine::dtos(v.as_date())));
        case engine::Type::Logical:
            return v.as_logical() ? "T" : "F";
        default:
            return std::string(text::trim(engine::str(v.as_number(), 20, 2)));
    }
}

// The live rows of the tables the files write (sorted: a pack may reorder nothing else), after
// a clean opening that finishes or drops the journal of a writer that died, and the problems
// their files have.
std::string state(const std::string& root, std::string& problems) {
    engine::session::Session session;
    const std::string data = *path::find(root, "DATA");
    session.set_database_folder(data);
    std::string s;
    for (const char* name :
         {"operacion", "operacion_fase", "operacion_asiento", "operacion_cuenta",
          "operacion_cuenta_ue2", "operacion_temp", "to", "to_detalle", "prueba_txt"}) {
        const auto file = path::find(data, std::string(name) + ".dbf");
        if (!file) continue;
        engine::table::Table& t = session.use(*file).table();
        for (const std::string& p : t.check()) problems += std::string(name) + ": " + p + "\n";
        std::vector<std::string> rows;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            if (t.is_deleted(r)) continue;
            std::string row;
            for (int f = 0; f < t.field_count(); ++f) {
                const engine::Value v = t.get(r, f);
                row += shown(v) + "|";
            }
            rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());
        s += std::string(name) + ":";
        for (const std::string& r : rows) s += " " + r;
        s += "\n";
    }
    return s;
}

std::string transfer(const std::string& root) {
    return root + "/" + refinst::kTransferFolder;
}

std::vector<std::string> txt_left(const std::string& root) {
    std::vector<std::string> out;
    for (const path::Entry& e : path::files_in(transfer(root), "*.TXT")) out.push_back(e.name);
    return out;
}

class TxtUpdate : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir;
        refinst::Options o;
        o.with_txt_updates = true;
        refinst::make_installation(*dir_ / "pristine", o);
    }
    static void TearDownTestSuite() { delete dir_; }
    // A copy of the installation holding only the named TXT files.
    std::string fresh(const std::string& name, const std::vector<std::string>& keep) {
        const std::string work = *dir_ / name;
        if (path::exists(work)) files::deltree(work);
        testing::copy_tree(*dir_ / "pristine", work);
        for (const path::Entry& e : path::files_in(transfer(work), "*.TXT"))
            if (std::find(keep.begin(), keep.end(), e.name) == keep.end()) files::remove(e.path);
        return work;
    }
    static testing::TempDir* dir_;
};
testing::TempDir* TxtUpdate::dir_ = nullptr;

// The files whose application does the most: the year cleared in eight tables (twice), a
// cascade over four tables, OPERACION_TEMP rebuilt and packed.
const std::vector<std::string> kHeavy = {"TABLA_18_01.TXT", "TABLA_18_01_TULUE000123.TXT",
                                         "TABLA_18_02.TXT", "TABLA_18_11.TXT"};

TEST_F(TxtUpdate, AKilledRunLeavesEachFileBeforeOrAfterAndTheNextRunAppliesTheRest) {
    // The state after each file of a clean run, and the calls the whole run makes.
    std::vector<std::string> states;
    std::string problems;
    for (std::size_t k = 0; k <= kHeavy.size(); ++k) {
        const std::string w =
            fresh("upto" + std::to_string(k), {kHeavy.begin(), kHeavy.begin() + long(k)});
        run_txt(w);
        EXPECT_EQ(txt_left(w), std::vector<std::string>{});
        states.push_back(state(w, problems));
        files::deltree(w);
    }
    ASSERT_EQ(problems, "");
    for (std::size_t k = 1; k < states.size(); ++k) ASSERT_NE(states[k], states[k - 1]) << k;
    const std::string reference = fresh("reference", kHeavy);
    fault::reset();
    run_txt(reference);
    const fault::Op ops[] = {fault::Op::Write, fault::Op::Sync, fault::Op::Rename,
                             fault::Op::Unlink, fault::Op::Truncate};
    long calls[5];
    for (int i = 0; i < 5; ++i) calls[i] = fault::count(ops[i]);
    fault::reset();
    files::deltree(reference);

    constexpr long kSpread = 12;
    int killed = 0;
    std::vector<bool> seen(states.size(), false);
    for (int i = 0; i < 5; ++i) {
        const long points = std::min(calls[i], kSpread);
        for (long p = 0; p < points; ++p) {
            const long nth = 1 + p * calls[i] / points;
            SCOPED_TRACE("op " + std::to_string(i) + " call " + std::to_string(nth) + " of " +
                         std::to_string(calls[i]));
            const std::string work = fresh("run", kHeavy);
            if (!testing::run_killed(ops[i], nth, [&] { run_txt(work); })) continue;
            ++killed;
            std::string left_problems;
            const std::string left = state(work, left_problems);
            EXPECT_EQ(left_problems, "");
            const auto at = std::find(states.begin(), states.end(), left);
            EXPECT_NE(at, states.end()) << left;
            if (at != states.end()) {
                // Files before the state's are gone; the file that made it may still be there.
                const std::size_t k = static_cast<std::size_t>(at - states.begin());
                seen[k] = true;
                const std::vector<std::string> left_files = txt_left(work);
                for (std::size_t f = 0; f + 1 < k; ++f)
                    EXPECT_EQ(std::count(left_files.begin(), left_files.end(), kHeavy[f]), 0)
                        << kHeavy[f];
                for (std::size_t f = k; f < kHeavy.size(); ++f)
                    EXPECT_EQ(std::count(left_files.begin(), left_files.end(), kHeavy[f]), 1)
                        << kHeavy[f];
            }
            run_txt(work);
            std::string rerun_problems;
            EXPECT_EQ(state(work, rerun_problems), states.back());
            EXPECT_EQ(rerun_problems, "");
            EXPECT_EQ(txt_left(work), std::vector<std::string>{});
        }
    }
    EXPECT_GT(killed, 20);
    // Kills fell before the first file, between files and after the last.
    EXPECT_TRUE(seen.front());
    EXPECT_GT(std::count(seen.begin() + 1, seen.end() - 1, true), 0);
}

// A member table with a number, a date and a logical, tagged on its code.
void add_test_table(const std::string& root) {
    auto db = engine::dbc::Database::open(*path::find(root, "DATA/ZORP.DBC"));
    engine::dbc::Catalog cat{&db, *path::find(root, "DATA")};
    engine::dbc::create_table(cat, "Prueba_Txt",
                              {{"codigo", 'C', 4, 0, false, {}},
                               {"monto", 'N', 10, 2, false, {}},
                               {"fecha", 'D', 0, 0, false, {}},
                               {"activo", 'L', 0, 0, false, {}}});
    auto t = engine::table::Table::open(cat.table_path("Prueba_Txt"));
    engine::dbc::index_on(cat, t, "Prueba_Txt", "codigo", "CODIGO");
}

TEST_F(TxtUpdate, ALineThatDoesNotFitChangesNothingAndLeavesTheFile) {
    const std::string work = fresh("faults", {});
    add_test_table(work);
    const std::string file = transfer(work) + "/PRUEBA.TXT";
    const auto txt_to_dbf = [&](ZorpRutina& r) {
        r.txt_to_dbf("laTxt", work + "/Data/", "Prueba_Txt", "CODIGO", "FILE01", file);
    };
    // A good file first: the values read by the table's types.
    files::write(file, "INS0001     12.5020260131T\r\nUPD0002     -3.00        F\r\n");
    EXPECT_EQ(run_txt(work, txt_to_dbf), "");
    EXPECT_FALSE(path::exists(file));
    std::string problems;
    const std::string loaded = state(work, problems);
    EXPECT_NE(loaded.find("prueba_txt: 0001|12.50|20260131|T| 0002|-3.00||F|\n"), std::string::npos)
        << loaded;

    const struct {
        const char* second_line;
        const char* said;
    } cases[] = {
        {"INS0003    12a.5020260131T",
         "PRUEBA.TXT, line 2: field monto: \"    12a.50\" is not a number"},
        {"INS0003     12.5020261340T", "line 2: field fecha: \"20261340\" is not a date"},
        {"INS0003     12.5020260131X", "line 2: field activo: \"X\" is not a logical value"},
        {"INS0003     12.502026013",
         "line 2: the line has 24 characters where the layout takes 26"},
        {"INS0003     12.5020260131TT",
         "line 2: the line has 27 characters where the layout takes 26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_line);
        files::write(file, std::string("INS0009      1.0020260101T\r\n") + c.second_line + "\r\n");
        const std::string said = run_txt(work, txt_to_dbf);
        EXPECT_NE(said.find(std::string(kErrorReportTitle)), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_TRUE(path::exists(file));
        EXPECT_EQ(state(work, problems), loaded);
    }
    EXPECT_EQ(problems, "");
}

TEST_F(TxtUpdate, AMissingTagWaitsForAKeyAndLeavesTheFile) {
    const refinst::TxtFaultNames faults = refinst::txt_fault_names();
    const std::string work = fresh("missing_tag", {faults.missing_tag});
    EXPECT_EQ(run_txt(work),
              "key wait: No existe indice : VALIDACION en la tabla : VALIDACION_PRESUPUESTAL\n");
    EXPECT_EQ(txt_left(work), std::vector<std::string>{faults.missing_tag});
}

TEST_F(TxtUpdate, AFailedCommitRollsTheYearClearingBackAndLeavesTheFile) {
    const std::string work = fresh("commit_fails", {"TABLA_18_01.TXT"});
    std::string problems;
    const std::string before = state(work, problems);
    // The first sync is the journal's, at the commit.
    fault::arm(fault::Op::Sync, 1, EIO);
    const std::string said = run_txt(work);
    fault::reset();
    EXPECT_NE(said.find("Actualizar Maestros: Error actualizando archivo " + transfer(work) +
                        "/TABLA_18_01.TXT"),
              std::string::npos)
        << said;
    EXPECT_EQ(state(work, problems), before);
    EXPECT_EQ(txt_left(work), std::vector<std::string>{"TABLA_18_01.TXT"});
    EXPECT_EQ(run_txt(work), "");
    EXPECT_NE(state(work, problems), before);
    EXPECT_EQ(txt_left(work), std::vector<std::string>{});
    EXPECT_EQ(problems, "");
}

TEST_F(TxtUpdate, AStepThatFailsKeepsTheWholeFileForTheNextRun) {
    const std::string work = fresh("cascade_fails", {"TABLA_18_11.TXT"});
    {
        // The cascade of the deleted operation cannot walk the phases.
        auto db = engine::dbc::Database::open(*path::find(work, "DATA/ZORP.DBC"));
        engine::dbc::Catalog cat{&db, *path::find(work, "DATA")};
        const auto member = db.table("Operacion_Fase");
        auto t = engine::table::Table::open(db.table_file(*member));
        engine::dbc::delete_tag(cat, t, member->name, "OPER_FASE");
    }
    std::string problems;
    const std::string before = state(work, problems);
    const std::string said = run_txt(work);
    EXPECT_NE(said.find(std::string(kErrorReportTitle)), std::string::npos) << said;
    EXPECT_NE(said.find("Actualizar Maestros: Error actualizando archivo"), std::string::npos)
        << said;
    // Operation 0005 and its entries are all still there.
    EXPECT_EQ(state(work, problems), before);
    EXPECT_EQ(txt_left(work), std::vector<std::string>{"TABLA_18_11.TXT"});
    EXPECT_EQ(problems, "");
}

TEST(TxtTargets, TheFirstElevenCharactersSelectTheTarget) {
    const struct {
        const char* name;
        const char* table;
    } cases[] = {{"TABLA_18_01.TXT", "OPERACION"},
                 {"tabla_18_01_tulue000123.txt", "OPERACION"},
                 {"TABLA_22_11.TXT", "TO"},
                 {"TABLA_25_02.TXT", "VALIDACION_PRESUPUESTAL"},
                 {"TABLA_99_99.TXT", ""},
                 {"TABLA_18_0.TXT", ""},
                 {"TABLA", ""}};
    for (const auto& c : cases) {
        const txt::Target* t = txt::target_of(c.name);
        EXPECT_EQ(t ? std::string(t->table) : std::string(), c.table) << c.name;
    }
    EXPECT_EQ(txt::targets().size(), 23u);
}

}  // namespace
}  // namespace zorp::zprutina
