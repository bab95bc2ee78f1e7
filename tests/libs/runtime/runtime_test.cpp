/*
 * Builds a runtime from a fixed clock, a scripted user interface and an installation folder, then
 * checks what hangs from it: work paths, named lists, cursors, zip components and shared tables.
 * The zip components are tried first over recording callables and then over the runtime's own
 * routines on a real file. The sharing test plays the other program in two ways, with a forked
 * child whose exit status carries the error number and with a second session in the same process.
 * Tests that touch the disk work in a temporary folder of their own.
 */
#include "libs/runtime/runtime.h"

#include "platform/error.h"
#include "platform/text.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>

namespace zorp::runtime {
namespace {

engine::table::FieldSpec c(int width) {
    engine::table::FieldSpec s;
    s.type = 'C';
    s.width = width;
    return s;
}

TEST(Runtime, WorkVariablesHangFromTheInstallationFolder) {
    FixedClock clock(LocalDateTime{{2026, 1, 1}, 0, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    Runtime rt(clock, ui, "/inst/zorp");
    // The folder goes in without a final slash and gcrutacli gains one, which lets start() form
    // its paths by plain joining.
    EXPECT_EQ(rt.globals.gcrutacli, "/inst/zorp/");
    rt.work.start(rt.globals.gcrutacli);
    EXPECT_EQ(rt.work.WCPathSnd, "/inst/zorp/XML/Send/");
    EXPECT_EQ(rt.work.WCPathRec, "/inst/zorp/XML/Receive/");
    EXPECT_EQ(rt.work.WCpathCor, "/inst/zorp/Correo/");
    // Joining the ten flags in this order lets one comparison cover them all; swapping two
    // different flags or lengthening one changes the text.
    const std::string flags = rt.work.WCflagrenv + rt.work.WCflagenv + rt.work.WCflagtra +
                              rt.work.WCflaganu + rt.work.WCflagpen + rt.work.WCflagapr +
                              rt.work.WCflagver + rt.work.WCflagrec + rt.work.WCflagpnd +
                              rt.work.WCflagpro;
    EXPECT_EQ(flags, "MNTZPAVR01");
    rt.work.release();
    EXPECT_TRUE(rt.work.WCPathSnd.empty());
    EXPECT_FALSE(rt.work.set);
}

TEST(Runtime, ListsAndAreasByNameWithoutCase) {
    FixedClock clock(LocalDateTime{{2026, 1, 1}, 0, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    Runtime rt(clock, ui, "/inst");
    // An empty name selects the collection table, while an unknown name gives null instead of
    // creating a list. That is why loCollection is added to the map before it is looked up again.
    EXPECT_EQ(rt.list(""), &rt.lists.oCollectionTable);
    EXPECT_EQ(rt.list("ocollectionmaster"), &rt.lists.oCollectionMaster);
    EXPECT_EQ(rt.list("loCollection"), nullptr);
    rt.collections["loCollection"] = {"A"};
    EXPECT_EQ(rt.list("LOCOLLECTION")->front(), "A");

    // Long column names share their first ten characters: the DBF names stay unique.
    Area& a = rt.create_cursor("c_Tmp_Componente_Ejec", {c(1), c(1), c(4)},
                               {"estado_envio", "estado_envio_tul", "sec_componente_ejec"});
    // Both estado_envio and estado_envio_tul cut to ESTADO_ENV at ten characters, so the second
    // gives up its last character for the digit 2 and stays ten long. Lookups by column still use
    // the full names, and their positions count from zero.
    EXPECT_EQ(a.table().fields()[0].name, "ESTADO_ENV");
    EXPECT_EQ(a.table().fields()[1].name, "ESTADO_EN2");  // the platform's counter rule
    EXPECT_EQ(a.column("ESTADO_ENVIO_TUL"), 1);
    EXPECT_EQ(a.column_name(2), "sec_componente_ejec");
    EXPECT_EQ(rt.area("C_TMP_COMPONENTE_EJEC"), &a);
    rt.close("c_tmp_componente_ejec");
    EXPECT_FALSE(rt.is_open("c_Tmp_Componente_Ejec"));
}

}  // namespace
}  // namespace zorp::runtime

namespace zorp::runtime {
namespace {

TEST(Runtime, ZipComponentsReportThroughTheirResult) {
    ZipRoutines routines;
    std::vector<std::string> calls;
    routines.create = [&](const std::string& file, const std::string& zip) {
        calls.push_back("zip " + file + " " + zip);
    };
    routines.extract = [&](const std::string& zip, const std::string& folder, bool keep) {
        // The throw comes before the call is recorded, so the refused archive leaves no entry in
        // calls. The component turns the error into a result of 1 and keeps its text for
        // last_message().
        if (zip == "bad.zip") throw Error(err::kAccessDenied, "entry ../x refused");
        calls.push_back("unzip " + zip + " " + folder + (keep ? " keep" : " flat"));
    };
    ZipComponent z(routines);
    z.zip_file_name = "a.zip";
    z.add_file("a.txt");
    EXPECT_EQ(z.build(), 0);
    UnZipComponent u(routines);
    u.zip_file_name = "a.zip";
    u.extract_folder = "out";
    EXPECT_EQ(u.extract(), 0);
    u.zip_file_name = "bad.zip";
    EXPECT_EQ(u.extract(), 1);
    EXPECT_EQ(u.last_message(), "entry ../x refused");
    // The folder entry ends in flat because extract() passes keep as false when nobody has set it.
    EXPECT_EQ(calls, (std::vector<std::string>{"zip a.txt a.zip", "unzip a.zip out flat"}));

    // With routines left as constructed, build() still answers through its result, not with an
    // exception.
    ZipRoutines none;
    ZipComponent missing(none);
    missing.add_file("a.txt");
    EXPECT_EQ(missing.build(), 1);
}

// A runtime's components work over the real archive routines: a file zipped by oZip comes back
// through oUnZip, and a missing archive is a result of 1 with a message, not an exception.
TEST(Runtime, DefaultZipRoutinesRoundTripAFile) {
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs apart. Clearing the folder first matters because a
    // failed ASSERT returns before the cleanup at the end.
    const fs::path dir = fs::temp_directory_path() / ("zorp_rt_zip_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before it is zipped.
    std::ofstream(dir / "a.txt") << "contenido";
    FixedClock clock(LocalDateTime{{2026, 1, 1}, 0, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    Runtime rt(clock, ui, dir.string());
    ZipComponent z(rt.zip_routines);
    z.zip_file_name = (dir / "a.zip").string();
    z.add_file((dir / "a.txt").string());
    ASSERT_EQ(z.build(), 0) << z.last_message();
    UnZipComponent u(rt.zip_routines);
    u.zip_file_name = (dir / "a.zip").string();
    u.extract_folder = (dir / "out").string();
    ASSERT_EQ(u.extract(), 0) << u.last_message();
    std::ifstream back(dir / "out" / "a.txt");
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "contenido");
    u.zip_file_name = (dir / "missing.zip").string();
    EXPECT_EQ(u.extract(), 1);
    EXPECT_FALSE(u.last_message().empty());
    fs::remove_all(dir);
}

// Runs `body` in a child process; its exit status (the zorp error number it caught, 0 when
// none, 99 for anything else).
int in_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (const Error& e) {
            // An exit status carries eight bits: 108 arrives intact, but an error number that is a
            // multiple of 256 would look like success.
            code = e.number() & 0xff;
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which matches none of the
    // expected numbers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tables opened through the runtime take part in the sharing protocol with other programs:
// their use excludes an exclusive opening elsewhere, an exclusive holder keeps them out, and
// their writes respect another program's record lock.
TEST(Runtime, TablesAreSharedWithOtherProgramsThroughWorkAreas) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zorp_rt_share_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "menus.dbf").string();
    {
        // The enclosing block destroys this table before the runtime opens the same file.
        auto t = engine::table::Table::create(path, {{"orden", 'C', 3}});
        t.append_blank();
    }
    FixedClock clock(LocalDateTime{{2026, 1, 1}, 0, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    auto open_in_other = [&](engine::session::OpenMode mode) {
        return in_child([&] {
            engine::session::Session other;
            engine::session::UseOptions o;
            o.mode = mode;
            other.use(path, o);
        });
    };
    {
        Runtime rt(clock, ui, dir.string());
        engine::session::UseOptions o;
        o.alias = "Menus";
        Area& a = rt.open(path, o);
        EXPECT_EQ(open_in_other(engine::session::OpenMode::Exclusive), 108);
        EXPECT_EQ(open_in_other(engine::session::OpenMode::Shared), 0);

        // Another program holds row 1: the runtime's write is refused, the row unchanged.
        engine::session::Session other;
        // This second session lives in the same process, so the test can hold the record lock
        // across the refused write and release it afterwards.
        engine::session::UseOptions so;
        so.mode = engine::session::OpenMode::Shared;
        engine::session::WorkArea& held = other.use(path, so);
        ASSERT_TRUE(held.lock_record());
        try {
            a.set(1, 0, engine::Value::character("X"));
            ADD_FAILURE() << "a write under another program's record lock was accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 109);
        }
        held.unlock();
        // The same write passes once the lock is gone. The other session moves to row 1 again and
        // reads Y padded to the column's width of three.
        a.set(1, 0, engine::Value::character("Y"));
        held.go(1);
        EXPECT_EQ(held.get(0).text(), "Y  ");
    }
    {
        // The runtime and the second session above ended with their block; either one still open
        // would make this exclusive opening fail.
        engine::session::Session holder;
        engine::session::UseOptions o;
        o.mode = engine::session::OpenMode::Exclusive;
        holder.use(path, o);
        EXPECT_EQ(in_child([&] {
                      Runtime rt(clock, ui, dir.string());
                      engine::session::UseOptions ro;
                      ro.alias = "Menus";
                      rt.open(path, ro);
                  }),
                  108);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorp::runtime
