// Unpacking and placement: the folder tree, the package files of this unit, the zips, the unit
// override and the placement rules.
#include "installer/unpack.h"
#include "engine/table/table.h"
#include "fixture.h"
#include "installer/placement.h"
#include "installer/welcome.h"
#include "platform/error.h"
#include "platform/no_follow.h"
#include "platform/text.h"

#include <stdexcept>

#include <unistd.h>

namespace zorp::installer::testing {
namespace {

// Runs the unpack screen over a demo installation and package in a fixture folder, then checks the
// files it leaves on disk and the texts it reports. Each screen test calls prepare first, because
// it builds both sides and fills the shared state g; add_row can then alter the built package
// tables, but only before the run reads them. Labels, once set as the screen's observer, keeps the
// status lines and percentages in the order they arrive. The streaming test puts a checking table
// reader between the screens and the real one, while the last test calls the rule functions
// directly on a list of names, with no files.
class UnpackTest : public InstallerFixture {
  protected:
    // Replaces the package's rules when `rules` is given. The fields of g are filled by hand
    // because these tests go straight to the unpacking, without the screens before it; gcruta has
    // to end with a slash.
    void prepare(demokit::DemoInstallation demo = {}, const std::string& rules = {}) {
        demo.with_xml_receive = true;
        make_installation(demo);
        make_package(rules);
        start();
        g.gcruta = inst + "/";
        g.gcsec_ejec = "000123";
        g.gctipo_ue = "M";
        g.gcnombre = "Demo";
    }
    // Appends a row to a built package table (what the builder would refuse to write).
    void add_row(const char* table, const std::vector<std::string>& values) {
        auto t = engine::table::Table::open(pkg + "/sys/" + table + ".dbf");
        std::string image = t.blank_record();
        // Values go in by field position, so their order is the table's own and there may be no
        // more of them than fields; fields past the last value stay as blank_record left them.
        // Memo fields need a memo value, the others a character one.
        for (std::size_t f = 0; f < values.size(); ++f)
            t.put(image.data(), static_cast<int>(f),
                  t.fields()[f].type == 'M' ? engine::Value::memo(values[f])
                                            : engine::Value::character(values[f]));
        t.append_record(image.data());
        // Closed before a screen opens the same table through its own reader.
        t.close();
    }
    std::string read(const std::string& rel) const { return files::read(at(rel)); }
};

// Records what the screen tells its observer, converted to UTF-8 so that it compares with the
// literals here. The button check works only while `screen` is set; left null, just the texts are
// kept.
struct Labels final : ScreenObserver {
    std::vector<std::string> status, percent;
    const UnpackScreen* screen = nullptr;
    bool quit_enabled_while_running = false;
    void changed() override {}
    void status_line(std::string_view t, Colour) override { status.push_back(utf8(t)); }
    void progress(int, std::string_view l) override {
        percent.push_back(utf8(l));
        // The button is sampled at each progress report, that is, while run() is still working;
        // looking at it after run() could not show this. One enabled sample is enough to set the
        // flag for good.
        if (screen && screen->quit.enabled) quit_enabled_while_running = true;
    }
};

TEST_F(UnpackTest, TheDemoPackageLandsByEveryKindOfRule) {
    demokit::DemoInstallation demo;
    demo.with_reports = false;
    prepare(demo);
    UnpackScreen u(ctx);
    Labels labels;
    labels.screen = &u;
    u.set_observer(&labels);
    u.open();
    // open() alone leaves "Siguiente" disabled; the work is done by run(), which returns the
    // screen to go to.
    EXPECT_FALSE(u.next.enabled);
    EXPECT_EQ(u.run().next, ScreenId::Runner);
    EXPECT_FALSE(labels.quit_enabled_while_running);  // "Salir" shows what it does: nothing

    // The tree and the four deletions.
    for (const char* f :
         {"Temp", "Correo", "Dll", "Reports", "Bitmaps", "Transfer", "MSXML_2", "Xml/Receive"})
        EXPECT_TRUE(path::is_dir(at(f))) << f;
    EXPECT_FALSE(has("Transfer/ZORPDATA_OLD.EXE"));
    EXPECT_FALSE(has("Xml/Receive/FTDMA005000OLD.XML"));
    EXPECT_TRUE(has("Sys/config.ini"));
    // Files of this unit only.
    EXPECT_TRUE(has("Temp/LEAME.txt"));
    EXPECT_FALSE(has("Temp/other_unit.txt"));     // sys_xue row of another unit
    EXPECT_FALSE(has("Temp/only_regional.txt"));  // common file of another unit type
    EXPECT_TRUE(has("Temp/unidad_000123.zip"));
    // Placement.
    EXPECT_EQ(read("ZORP.exe"), "ZORP program, new version\n");  // destino ignored
    EXPECT_FALSE(path::exists(at("Ignored")));
    // Both programs match "*.exe", yet they part here: the InstMsiA one goes to Install and
    // ZORP.exe to the installation folder itself.
    EXPECT_TRUE(has("Install/InstMsiA_setup.exe"));
    EXPECT_FALSE(has("Install/ZORP.exe"));
    // The common file is chosen by the unit and its type together: 000123 and M, as prepare set
    // them in g.
    EXPECT_EQ(read("Sys/Sys_Cont_000123_M.xml"), "<sys_cont common=\"1\"/>\n");
    EXPECT_TRUE(has("Sys/sys_dbf_005000.xml"));
    EXPECT_FALSE(has("Sys/sys_dbf_999999.xml"));  // flag 2 wants "005000" in the name
    EXPECT_EQ(read("Xml/Receive/FTDMA005000A.XML"), "<ftdma unit=\"000123\"/>\n");  // override
    EXPECT_TRUE(has("Xml/Receive/FTDMA000123B.XML"));                               // flag 4
    EXPECT_FALSE(path::exists(at("Nowhere")));  // another flag moves nothing
    EXPECT_TRUE(has("Reports/balance.frx"));
    EXPECT_TRUE(has("Docs/LEAME.txt"));
    EXPECT_TRUE(has("Temp/ZORP.exe"));  // copies stay in temp

    EXPECT_EQ(labels.status.front(),
              "Iniciando proceso de desempaquetamiento. Espere un momento...");
    EXPECT_EQ(labels.status.back(), "Proceso finalizado. Presione Siguiente para continuar...");
    // The label shows the place relative to the installation, with backslashes, not the path on
    // this disk.
    EXPECT_NE(std::find(labels.status.begin(), labels.status.end(),
                        "Extrayendo archivo : ...\\Reports\\balance.frx"),
              labels.status.end());
    EXPECT_NE(
        std::find(labels.status.begin(), labels.status.end(), "Extrayendo archivo : ...\\ZORP.exe"),
        labels.status.end());
    ASSERT_FALSE(labels.percent.empty());
    // 8 files moved of 10 counted: each "*.exe" rule counts both programs but moves one, so
    // the formula stops at 80 %; the end of the placement then shows 100 %.
    ASSERT_EQ(labels.percent.size(), 9u);
    // One report follows each of the 8 moves and one closes the placement, which makes 9. Index 7
    // is therefore the eighth move: 8 of 10 counted is 80 %.
    EXPECT_EQ(labels.percent[7], "        80 %");
    EXPECT_EQ(labels.percent.back(), "       100 %");
}

TEST_F(UnpackTest, NothingToMoveStillMovesOn) {
    // No file has the extension .none, so the rule counts and moves nothing and no move reports a
    // percentage. The closing 100 % is the only one expected.
    prepare({}, "install appname=Z defaultdir=/x\nplace mask=*.none destino=X\\\n");
    UnpackScreen u(ctx);
    Labels labels;
    u.set_observer(&labels);
    EXPECT_EQ(u.run().next, ScreenId::Runner);
    EXPECT_EQ(labels.percent, std::vector<std::string>{"       100 %"});  // nothing left to do
    EXPECT_EQ(labels.status.back(), "Proceso finalizado. Presione Siguiente para continuar...");
}

TEST_F(UnpackTest, APackageFileNameWithAFolderIsRefusedBeforeAnythingIsWritten) {
    for (const char* bad : {"../evil.txt", "..\\evil.txt", "sub/evil.txt"}) {
        SCOPED_TRACE(bad);
        // Everything is rebuilt for each name, since the row added for the previous one would stay
        // in the package table and be refused first, hiding whether the new name is.
        files::deltree(root);
        SetUp();
        prepare();
        add_row("sys_xue", {bad, "bytes", "T", ""});
        UnpackScreen u(ctx);
        try {
            u.run();
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            // The message has to name the table that holds the bad row.
            EXPECT_NE(e.message().find("sys_xue"), std::string::npos) << e.message();
        }
        // From Temp, "../evil.txt" would land in the installation folder; the folder above it is
        // checked as well. "sub/evil.txt" stays inside Temp but would need a new folder there,
        // which must not appear either.
        EXPECT_FALSE(path::exists(inst + "/evil.txt"));
        EXPECT_FALSE(path::exists(root + "/evil.txt"));
        EXPECT_FALSE(path::exists(at("Temp/sub")));
    }
}

TEST_F(UnpackTest, ARuleLeadingOutOfTheInstallationIsAPackageFaultShownOnTheScreen) {
    prepare();
    // The values follow the order of a placement rule: mask, type, flag, destination. The mask
    // matches LEAME.txt, which the package puts in Temp.
    add_row("sys_empaquetados", {"*.txt", "", "", "..\\..\\outside\\"});
    UnpackScreen u(ctx);
    EXPECT_THROW(u.run(), PackageFault);
    EXPECT_FALSE(path::exists(root + "/outside"));
    // The exception still reaches the caller, but first the screen has to turn its status red,
    // drop the request to wait and enable "Salir", which is disabled during a normal run.
    EXPECT_EQ(u.status.colour(), Colour::Red);
    EXPECT_EQ(u.status.status().find("Espere"), std::string::npos) << u.status.status();
    EXPECT_TRUE(u.quit.enabled);
}

TEST_F(UnpackTest, EachRunUnpacksIntoAnEmptyTempAndPlacesFilesWhole) {
    prepare();
    ASSERT_EQ(UnpackScreen(ctx).run().next, ScreenId::Runner);
    // Kept from the first run, when the unit's archive overrode the common file, to tell after the
    // second run which of the two was placed.
    const std::string override_file = read("Xml/Receive/FTDMA005000A.XML");
    ASSERT_TRUE(path::is_dir(at("Temp/000123")));
    // The next package lacks the unit's override archive.
    {
        auto t = engine::table::Table::open(pkg + "/sys/sys_xue.dbf");
        // Records are numbered from 1, and field 0 is the file name, trimmed because character
        // fields are padded with blanks. The row is only marked deleted, so the next run also has
        // to pass over marked rows.
        for (std::uint32_t r = 1; r <= t.record_count(); ++r)
            if (text::trim(t.get(r, 0).text()) == "unidad_000123.zip") t.set_deleted(r, true);
        t.close();
    }
    // A symbolic link where a file is placed is replaced, not written through.
    files::write(root + "/outside.exe", "not the installer's");
    files::remove(at("ZORP.exe"));
    ASSERT_EQ(::symlink((root + "/outside.exe").c_str(), at("ZORP.exe").c_str()), 0);
    ASSERT_EQ(UnpackScreen(ctx).run().next, ScreenId::Runner);
    // If Temp were not emptied, the first run's 000123 folder would still be there and its file
    // would override the common one again.
    EXPECT_FALSE(path::exists(at("Temp/000123")));
    EXPECT_NE(read("Xml/Receive/FTDMA005000A.XML"), override_file);
    EXPECT_FALSE(files::is_symlink(at("ZORP.exe")));
    EXPECT_EQ(read("ZORP.exe"), "ZORP program, new version\n");
    EXPECT_EQ(files::read(root + "/outside.exe"), "not the installer's");
    for (const auto& e : path::list(inst, {.mask = "*.tmp", .kind = path::Kind::All}))
        ADD_FAILURE() << "temporary file left: " << e.name;
}

TEST_F(UnpackTest, PackageFilesAreStreamedFromTheirMemosInPieces) {
    // A table reader that refuses to hand over a package table's files as whole rows: the
    // welcome screen and the unpacking must stream each file's memo, and no piece may be
    // larger than the engine's piece size.
    struct Streamed final : TableAccess {
        // The real reader, held by reference, so it must outlive this wrapper. Calls that are not
        // refused go on to it.
        TableAccess& inner;
        std::size_t largest = 0, pieces = 0;
        explicit Streamed(TableAccess& t) : inner(t) {}
        static bool carries_files(const std::string& p) {
            return p.find("sys_archivos_comunes") != std::string::npos ||
                   p.find("sys_xue") != std::string::npos;
        }
        std::vector<Row> rows(const std::string& p) override {
            // Thrown so that a screen asking for whole rows fails the test, instead of passing
            // with every file in memory.
            if (carries_files(p)) throw std::logic_error("whole rows of " + p);
            return inner.rows(p);
        }
        void each_row(const std::string& p, const std::function<void(const Row&)>& v) override {
            if (carries_files(p)) throw std::logic_error("whole rows of " + p);
            inner.each_row(p, v);
        }
        // Wraps twice: the visitor gets a memo reader of ours, which calls the real one with a
        // sink that measures each piece and then hands it to the visitor's own sink. The contents
        // pass through unchanged.
        void each_row_streamed(
            const std::string& p,
            const std::function<void(const Row&, const MemoReader&)>& v) override {
            inner.each_row_streamed(p, [&](const Row& r, const MemoReader& memo) {
                v(r, [&](std::string_view field, const MemoSink& sink) {
                    memo(field, [&](std::string_view piece) {
                        largest = std::max(largest, piece.size());
                        ++pieces;
                        sink(piece);
                    });
                });
            });
        }
        std::optional<Row> seek(const std::string& p, std::string_view t,
                                std::string_view k) override {
            return inner.seek(p, t, k);
        }
        void open_exclusive(const std::string& p) override { inner.open_exclusive(p); }
    } streamed(*tables);
    prepare();
    // 3 * 1048576 + 12345 = 3158073 bytes, a little over three pieces of 1 MiB.
    std::string big(3 * (1 << 20) + 12345, '\0');
    // Only the low eight bits are kept, so zero bytes occur and neighbouring 4096-byte blocks
    // differ: byte 0 is 0, byte 4096 is 28672 + 1, which leaves 1.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    add_row("sys_xue", {"grande.bin", big, "T", ""});
    // The same context as the fixture's but for the table reader, so both screens below read
    // through the wrapper.
    Context c{g, ui, clock, disk, streamed, pkg, sysdir, ""};
    WelcomeScreen welcome(c);
    EXPECT_TRUE(welcome.open());
    EXPECT_EQ(UnpackScreen(c).run().next, ScreenId::Runner);
    EXPECT_EQ(read("ZORP.exe"), "ZORP program, new version\n");
    EXPECT_TRUE(read("Temp/grande.bin") == big);
    EXPECT_LE(streamed.largest, std::size_t{1} << 20);
    // 3158073 bytes in pieces of at most 1048576 need at least 4. It is a lower bound because the
    // other package files add pieces of their own.
    EXPECT_GE(streamed.pieces, 4u);
}

TEST(PlacementRules, WhatEachRuleMovesAndCounts) {
    const std::vector<std::string> temp = {"InstMsiA2.exe",
                                           "other.exe",
                                           "ZORP.exe",
                                           "zorpx.EXE",
                                           "sys_cont_000123_M1.xml",
                                           "sys_cont_000999_M.xml",
                                           "sys_dbf_005000.xml",
                                           "sys_dbf_000123.xml",
                                           "sysx5000.xml",
                                           "FTDMA005000A.XML",
                                           "ftdma000123.xml",
                                           "a.frx"};
    struct Case {
        PlacementRule rule;
        std::vector<std::string> moved;
        long counted;
    };
    // Each case gives the rule, the files it moves in the order of `temp`, and its count. The
    // first rule moves one InstMsiA program but counts all four .exe names; the second, with
    // another type, moves the two whose names begin with ZORP in either case. Flag 1 skips
    // sys_cont_000999_M.xml, as that is another unit's.
    const Case cases[] = {
        {{"*.exe", "InstMsiA", "", "I\\"}, {"InstMsiA2.exe"}, 4},
        {{"*.EXE", "x", "", "I\\"}, {"ZORP.exe", "zorpx.EXE"}, 4},
        {{"*.xml", "", "1", "S\\"}, {"sys_cont_000123_M1.xml"}, 1},
        {{"*.xml", "", "2", "S\\"}, {"sys_dbf_005000.xml"}, 2},  // counts sys*5000*.xml
        {{"*.xml", "", "3", "R\\"}, {"FTDMA005000A.XML"}, 1},
        {{"*.xml", "", "4", "R\\"}, {"ftdma000123.xml"}, 1},
        {{"*.xml", "", "7", "R\\"}, {}, 0},
        {{"*.frx", "", "", "Reports\\"}, {"a.frx"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.extension + " " + c.rule.tipo_arch + " " + c.rule.flag_xml);
        RulePlan p = plan_rule(c.rule, temp, "000123", "M");
        EXPECT_EQ(p.files, c.moved);
        EXPECT_EQ(count_rule(c.rule, temp, "000123", "M"), c.counted);
        // A count below the number of files moved would take the percentage past 100.
        EXPECT_GE(c.counted, static_cast<long>(p.files.size()));
    }
    EXPECT_TRUE(plan_rule({"*.exe", "", "", "X\\"}, temp, "000123", "M").to_installation);
}

}  // namespace
}  // namespace zorp::installer::testing
