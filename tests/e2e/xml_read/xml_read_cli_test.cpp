// `zorp xml read` as a user runs it against an installation made by `zorp db create/exec`:
// what it prints, its exit status, and that only the registry of the installation changes.
#include "../../support/run_zorp.h"
#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"

#include "engine/value/value.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorp {
namespace {

namespace fs = std::filesystem;

using testing::Outcome;

// ZORP_BINARY_DIR comes from the build. SetUp uses this path to decide whether to skip, and the
// many-process test hands it to execl, which searches no PATH.
std::string zorp_binary() {
    return std::string(ZORP_BINARY_DIR) + "/src/cli/zorp";
}

// Opened in binary so that snapshots compare the exact bytes. A file that cannot be opened gives
// an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty element: "a\nb\n" gives {"a", "b"}, and empty text gives no lines.
// Blank lines in the middle stay as empty strings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The JSON lines of one cursor, with the "_cursor" member taken off (so that a line compares
// with what `zorp db dump --json` prints for the same values).
std::vector<std::string> rows_of(const std::string& out, const std::string& cursor) {
    // The opening quote before the name makes the match exact: asking for Control_Transmision does
    // not pick up rows of c_Control_Transmision, whose member value begins with c_.
    const std::string tail = ", \"_cursor\": \"" + cursor + "\"}";
    std::vector<std::string> v;
    // The tail takes the closing brace with it, so one is put back: {"a": 1, "_cursor": "c_Menus"}
    // becomes {"a": 1}. Rows keep the order in which they were printed.
    for (const std::string& l : lines(out))
        if (l.size() > tail.size() && l.ends_with(tail))
            v.push_back(l.substr(0, l.size() - tail.size()) + "}");
    return v;
}

// Every folder and file under `root` with its bytes, leaving out the registry's files when
// asked.
std::map<std::string, std::string> snapshot(const fs::path& root, bool without_registry) {
    // Keys are paths relative to the root and the map sorts them, so two snapshots compare equal
    // whatever order the directory iterator follows.
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Folders get a trailing slash and empty content, so a new or removed folder shows up as a
        // difference even when it holds no files.
        if (e.is_directory()) m[fs::relative(e.path(), root).string() + "/"] = "";
        if (!e.is_regular_file()) continue;
        // The stem is compared without case and without the extension, so the table file and its
        // companions of the same name are left out together.
        if (without_registry && zorp::text::iequal(e.path().stem().string(), "control_transmision"))
            continue;
        // Whole contents are kept rather than sizes or times, so a rewrite with the same bytes
        // counts as no change.
        m[fs::relative(e.path(), root).string()] = slurp(e.path());
    }
    return m;
}

const char* kFile = "FTDMA0050000112345678901234567890012345M.XML";
// Each element is one SQL statement. SetUp wraps each in double quotes on a single command line,
// so a statement must not contain a double quote itself. The registry starts with one row for unit
// 000123, which the tests expect to find still there after a read.
const char* kCreate[] = {
    "CREATE TABLE Control_Transmision (ano_eje C(4), sec_ejec C(6), archivo C(45), modulo C(2), "
    "submodulo C(3), ambiente C(2), sec_area C(4), fecha D, hora C(8), arc_envio C(45), "
    "estado_envio C(1))",
    "ALTER TABLE Control_Transmision ADD PRIMARY KEY ano_eje+sec_ejec+archivo TAG llave",
    "INSERT INTO Control_Transmision (ano_eje, sec_ejec, archivo, arc_envio, estado_envio) "
    "VALUES ('2025', '000123', 'FTDMA0050000199999999999999999999999999M', "
    "'FTDMA0050000199999999999999999999999999M.XML', '1')",
    // The values the file below carries, stored by SQL: `db dump` shows how each is typed.
    "CREATE TABLE Expediente (sec_ejec C(6), nombre C(20), monto N(10,2), fecha D, activo L, "
    "cantidad I, momento T, nota M)",
    "INSERT INTO Expediente (sec_ejec, nombre, monto, fecha, activo, cantidad, momento, nota) "
    "VALUES ('005000', 'a & b', 12.5, {^2026-03-09}, .T., -7, {^2026-01-02 03:04:05}, "
    "'uno' + CHR(10) + 'dos')",
    "INSERT INTO Expediente (sec_ejec) VALUES ('000000')",
    "CREATE TABLE Menus (orden C(3), menu_id C(10))",
};

// The two c_expediente rows stand on either side of the c_menus row, so the reader has to gather a
// cursor's rows from separate places. Their values are spelled differently from the stored ones:
// sec_ejec "5000" against '005000', dates day first, and an empty sec_ejec against '000000'. The
// attribute extra has no column in Expediente.
std::string reference_file() {
    return std::string(zpcorreo::kDeclaration) +
           "\n<NewDataSet>\n"
           "   <c_control_transmision ano_eje=\"2026\" sec_ejec=\"000000\" "
           "archivo=\"FTDMA0050000112345678901234567890012345M\" modulo=\"DM\" submodulo=\"\" "
           "ambiente=\"\" sec_area=\"0001\" fecha=\"20/12/2026\" hora=\"10:00:00\" "
           "arc_envio=\"ftdma0050000112345678901234567890012345m.xml\" estado_envio=\"0\" "
           "tipo_unidad=\"M\" />\n"
           "   <c_expediente sec_ejec=\"5000\" nombre=\"a &amp; b\" monto=\"12.5\" "
           "fecha=\"09/03/2026\" activo=\"true\" cantidad=\"-7\" momento=\"02/01/2026 03:04:05\" "
           "nota=\"uno&#10;dos\" extra=\"dropped\" />\n"
           "   <c_menus orden=\"7\" menu_id=\"M1\" />\n"
           "   <c_expediente sec_ejec=\"\" nombre=\"\" monto=\"\" fecha=\"\" activo=\"false\" "
           "cantidad=\"\" momento=\"\" nota=\"\" />\n"
           "</NewDataSet>\n";
}

// Each test gets its own folder dir_, with the installation in inst and the input files in in.
// Keeping the input outside root_ means that writing it never alters a snapshot of the
// installation.
class XmlRead : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here ends SetUp and keeps the test body from running, so a build without the
        // command line program reports skipped tests, not failures.
        if (!fs::exists(zorp_binary())) GTEST_SKIP() << "program zorp not built: " << zorp_binary();
        // The process id and test name keep test programs that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("zorp_xml_read_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run that was killed may have this
        // very name.
        fs::remove_all(dir_);
        root_ = dir_ / "inst";
        fs::create_directories(root_ / "Data");
        fs::create_directories(dir_ / "in");
        dbc_ = (root_ / "Data/ZORP.dbc").string();
        ASSERT_EQ(zorp("db create " + dbc_).status, 0);
        // All statements go through one command, in array order, because the ALTER and INSERT
        // statements need the tables created before them.
        std::string exec = "db exec --exclusive --database " + dbc_;
        for (const char* s : kCreate) exec += " \"" + std::string(s) + "\"";
        const Outcome made = zorp(exec);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome zorp(const std::string& args) { return testing::run_zorp(args, dir_.string()); }
    // The single quotes keep a shell from interpreting a table list such as ..\x. The unit is
    // fixed at 000123, which differs from the 000000 in the reference file, so a test can tell
    // which of the two was registered.
    Outcome read(const std::string& file, const std::string& tables, const std::string& more) {
        return zorp("xml read " + file + " --root " + root_.string() + " --tables '" + tables +
                    "' --unit-type M --unit 000123 " + more);
    }
    std::string write(const std::string& name, const std::string& content) {
        const std::string p = (dir_ / "in" / name).string();
        files::write(p, content);
        return p;
    }
    // The rows come from a separate process, so they show what has reached the disk. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value; on failure
    // the test is marked failed and the lines are still returned.
    std::vector<std::string> select(const std::string& table) {
        const Outcome r =
            zorp("db exec --database " + dbc_ + " --json \"SELECT * FROM " + table + "\"");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return lines(r.out);
    }
    // Takes a file name inside Data and gives one JSON line per row, in the form that rows_of
    // restores, so the two can be compared as text.
    std::vector<std::string> dump(const std::string& dbf) {
        const Outcome r = zorp("db dump --json " + (root_ / "Data" / dbf).string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return lines(r.out);
    }

    fs::path dir_, root_;
    std::string dbc_;
};

// A received cursor's row: the table's own columns typed as `db dump` types them, then the
// columns the reader adds.
std::string without_added_columns(const std::string& row) {
    // Everything from the first added column on is cut and the brace put back. A row without that
    // column is returned unchanged, so the function can be applied to either kind of row.
    const std::size_t added = row.find(", \"estado_envio_tul\": ");
    return added == std::string::npos ? row : row.substr(0, added) + "}";
}

// Expected values are taken from the installation itself before the read: the dump of rows stored
// by SQL gives the typing, and the registry's old rows plus the printed one give its new content.
TEST_F(XmlRead, ReferenceFileFillsCursorsAndRegistersOnlyItself) {
    const std::string file = write(kFile, reference_file());
    const auto untouched = snapshot(root_, true);
    const std::vector<std::string> registry_before = select("Control_Transmision");
    const std::vector<std::string> stored = dump("expediente.dbf");
    // This has to stop the test on failure, because the loop below indexes stored[0] and
    // stored[1].
    ASSERT_EQ(stored.size(), 2u);

    const Outcome json = read(file, "Control_Transmision,Expediente,Menus", "--json");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto expediente = rows_of(json.out, "c_Expediente");
    ASSERT_EQ(expediente.size(), 2u) << json.out;
    // Comparing text checks type and padding at once: "5000" must come out as "005000", and the
    // row of empty attributes must equal the one inserted with nothing but sec_ejec '000000'.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(without_added_columns(expediente[i]), stored[i]);
    EXPECT_EQ(json.out.find("dropped"), std::string::npos);  // a field the table lacks
    ASSERT_EQ(rows_of(json.out, "c_Menus").size(), 1u);
    EXPECT_NE(rows_of(json.out, "c_Menus")[0].find("\"menu_id\": \"M1\""), std::string::npos);
    EXPECT_EQ(rows_of(json.out, "c_Control_Transmision").size(), 1u);

    // The registry row printed is the one it gained on disk, and the only one: `--unit`
    // stood in for the file's unit 000000.
    const auto registered = rows_of(json.out, "Control_Transmision");
    ASSERT_EQ(registered.size(), 1u) << json.out;
    EXPECT_NE(registered[0].find("\"sec_ejec\": \"000123\""), std::string::npos) << registered[0];
    // Comparing the whole list, not just looking for the new row, also proves that the older row
    // is unchanged and that the new one was added once, at the end.
    std::vector<std::string> registry_after = registry_before;
    registry_after.push_back(registered[0]);
    EXPECT_EQ(select("Control_Transmision"), registry_after);
    EXPECT_EQ(snapshot(root_, true), untouched);

    // The listing shows the same cursors and rows; reading the file again registers nothing
    // more.
    const Outcome text = read(file, "Control_Transmision,Expediente,Menus", "");
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> sections;
    // Counts data lines for each heading. A section without rows has no entry until operator[]
    // below creates it with zero, which is the right count.
    std::map<std::string, std::size_t> rows;
    const auto listing = lines(text.out);
    // A line starting with "# " opens a section and the line after it must be the column header.
    // The inner ++i steps over that header so it is not counted as a row; the ASSERT before it
    // keeps the index in range.
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing[i].starts_with("# ")) {
            sections.push_back(listing[i].substr(2));
            ASSERT_LT(i + 1, listing.size());
            EXPECT_TRUE(listing[++i].starts_with("recno\t")) << listing[i];
        } else if (!sections.empty()) {
            ++rows[sections.back()];
        }
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"c_Control_Transmision", "c_Expediente",
                                                  "c_Menus", "Control_Transmision"}));
    // The JSON run registered the file and this one does not, yet Control_Transmision must again
    // list one row: the existing registration is shown, not a second one made.
    for (const std::string& s : sections) EXPECT_EQ(rows[s], rows_of(json.out, s).size()) << s;
    // The tabs on both sides show that the value fills a whole cell, with &amp; decoded to a plain
    // ampersand.
    EXPECT_NE(text.out.find("\ta & b\t"), std::string::npos) << text.out;
    EXPECT_EQ(select("Control_Transmision"), registry_after);
    EXPECT_EQ(snapshot(root_, true), untouched);
    // Its primary tag holds the new row's key.
    const Outcome check = zorp("db check " + (root_ / "Data/control_transmision.dbf").string());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(XmlRead, StructureFileGivesCursorsFromItsDescriptions) {
    // The structure file as the engine's writer makes it, in a folder of its own.
    const fs::path maker = dir_ / "maker";
    fs::create_directories(maker / "SYS");
    {
        // The writer's objects live in this inner block, so they are gone before the separate zorp
        // process opens the file. The clock is fixed so that nothing written depends on when the
        // test runs.
        FixedClock clock(LocalDateTime{{2026, 12, 20}, 21, 30, 0, 0});
        ui::ScriptedUi ui(&clock);
        runtime::Runtime rt(clock, ui, maker.string());
        zpcorreo::Xml xml(rt);
        xml.inicia("01");
        auto field = [](char type, int width = 0, int decimals = 0) {
            engine::table::FieldSpec s;
            s.type = type;
            s.width = width;
            s.decimals = decimals;
            return s;
        };
        // Specifications and names are matched by position, so both lists must keep the same order
        // and length, and the row of values further down follows that order too.
        rt.create_cursor(
            "Sys_Flds",
            {field('C', 12), field('N', 10, 3), field('D'), field('T'), field('L'), field('I'),
             field('B', 0, 2)},
            {"table_name", "field_len", "fecha", "momento", "activo", "orden", "factor"});
        rt.lists.oCollectionTable = {"Sys_Flds"};
        // This makes the outgoing cursor c_Sys_Flds from the table named in the list, so it must
        // run after the list is set and before the area is looked up.
        xml.crea_cursor_exit("");
        runtime::Area& out = *rt.area("c_Sys_Flds");
        using engine::Value;
        // The time part is in milliseconds since midnight: 03:04:05 is 10800 + 240 + 5 = 11045
        // seconds, hence 11045000. The text value holds the characters that XML has to escape.
        const std::vector<Value> row = {
            Value::character("A<&\">B"),
            Value::numeric(-12.345, 10, 3),
            Value::date({jdn_from_civil(2026, 3, 9)}),
            Value::datetime({jdn_from_civil(2026, 1, 2), (3 * 3600 + 4 * 60 + 5) * 1000}),
            Value::logical(true),
            Value::integer(-42),
            Value::dbl(2.5)};
        // Starting from a blank record matters because the outgoing cursor has one column more
        // than there are values here. That last column, archivo, is never put and so is expected
        // to print as "".
        std::string image = out.table().blank_record();
        for (std::size_t i = 0; i < row.size(); ++i)
            out.table().put(image.data(), static_cast<int>(i), row[i]);
        out.table().append_record(image.data());
        // The file's base name: the output is looked for at SYS/Sys_Dbf_prueba.XML under the maker
        // folder.
        rt.work.WCFileTrn = "Sys_Dbf_prueba";
        ASSERT_FALSE(xml.msxml_toxml("02", "", 0, true));
    }
    const std::string file = (maker / "SYS/Sys_Dbf_prueba.XML").string();
    ASSERT_TRUE(fs::exists(file));

    // The registry's files are included this time, since a structure read must not register
    // anything even though Control_Transmision is among the tables asked for.
    const auto before = snapshot(root_, false);
    const Outcome r = read(file, "Sys_Flds,Control_Transmision", "--structure --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = rows_of(r.out, "c_Sys_Flds");
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(lines(r.out).size(), 1u) << r.out;  // nothing registered, nothing else printed
    // Described as written, the outgoing row's archivo column included.
    EXPECT_EQ(rows[0],
              "{\"table_name\": \"A<&\\\">B\", \"field_len\": -12.345, \"fecha\": \"2026-03-09\", "
              "\"momento\": \"2026-01-02T03:04:05\", \"activo\": true, \"orden\": -42, "
              "\"factor\": 2.5, \"archivo\": \"\"}");
    EXPECT_EQ(snapshot(root_, false), before);
}

// Input the command refuses or cannot use leaves every file of the installation as it was.
TEST_F(XmlRead, UnusableInputChangesNothing) {
    const std::string good = reference_file();
    // Cut inside the second row: rows before the cut must not survive.
    const std::string cut = good.substr(0, good.find("<c_menus") + 12);
    // The cut falls after "<c_menus ord", 12 characters in, so the registry row and the first
    // Expediente row are complete before it. A reader that emits rows as it parses them would
    // print those two.
    const std::string truncated = write("FTDMA0050000112345678901234567890012399M.XML", cut);
    const std::string file = write(kFile, good);
    // An empty err is found in any text, so for those cases stderr is not checked.
    struct Case {
        std::string file, tables, more;
        int status;
        std::string err;  // in stderr
    };
    // A truncated file ends with status 0 and no rows, while a table name containing a path
    // separator fails with status 1 and is named in stderr, even when valid names stand beside it.
    const Case cases[] = {
        {truncated, "Control_Transmision,Expediente,Menus", "--json", 0, ""},
        {truncated, "Control_Transmision,Expediente,Menus", "", 0, ""},
        {file, "Control_Transmision,..\\x", "--json", 1, "..\\x"},
        {file, "Control_Transmision,a/b,Menus", "--json", 1, "a/b"},
    };
    // One snapshot serves all the cases, because none of them may change anything.
    const auto before = snapshot(root_, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tables + " " + c.more + " " + c.file);
        const Outcome r = read(c.file, c.tables, c.more);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // No cursor rows; the text listing still heads the (empty) registry listing.
        for (const std::string& l : lines(r.out)) EXPECT_EQ(l.find("c_"), std::string::npos) << l;
        EXPECT_EQ(rows_of(r.out, "Control_Transmision").size(), 0u) << r.out;
        EXPECT_EQ(snapshot(root_, false), before);
    }
}

// Workstations registering files at once: every file gets its one registry row, the registry's
// primary tag stays sound, and reading the same files again registers none of them twice.
// ZORP_XML_READ_PROCESSES sets how many run at once (64 unless the environment says).
TEST_F(XmlRead, ManyProcessesRegisterTheirFilesAtOnce) {
    int processes = 64;
    // A value that atoi cannot read gives 0. No files are then made, and the registry is expected
    // to hold just its first row.
    if (const char* n = std::getenv("ZORP_XML_READ_PROCESSES")) processes = std::atoi(n);
    std::vector<std::string> paths, bases;
    for (int i = 0; i < processes; ++i) {
        char digits[32];
        // Twenty digits keep each name at the 40 characters of the original: 13 in front, 20 here,
        // 7 behind. For i = 0 they are 00000000000000100000.
        std::snprintf(digits, sizeof digits, "%020d", 100000 + i);
        const std::string base = "FTDMA00500001" + std::string(digits) + "012345M";
        // The name occurs in capitals in archivo and in small letters in arc_envio, so it is
        // replaced once in each spelling.
        std::string content =
            text::replace_all(reference_file(), "FTDMA0050000112345678901234567890012345M", base);
        content = text::replace_all(content, "ftdma0050000112345678901234567890012345m",
                                    text::lower(base));
        bases.push_back(base);
        paths.push_back(write(base + ".XML", content));
    }
    const std::string root = root_.string();
    // All children are started before any is waited for, so that they contend for the registry.
    // Gives the number of children that failed.
    auto run_all = [&] {
        std::vector<pid_t> pids;
        for (const std::string& p : paths) {
            const pid_t pid = ::fork();
            // A successful execl never returns, so the _exit is reached only when the program
            // could not be started. It reports 127, which counts as a failure, and leaves without
            // running the copied test program's cleanup.
            if (pid == 0) {
                const int devnull = ::open("/dev/null", O_WRONLY);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
                ::execl(zorp_binary().c_str(), "zorp", "xml", "read", p.c_str(), "--root",
                        root.c_str(), "--tables", "Control_Transmision,Expediente", "--unit-type",
                        "M", "--unit", "000123", "--lock-timeout", "120",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            pids.push_back(pid);
        }
        int failed = 0;
        for (pid_t pid : pids) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            // A child killed by a signal has no exit status, so it is counted as failed separately
            // from a nonzero one.
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failed;
        }
        return failed;
    };
    auto expect_each_once = [&] {
        const std::vector<std::string> rows = select("Control_Transmision");
        EXPECT_EQ(rows.size(), bases.size() + 1);  // and the row made with the table
        for (const std::string& base : bases) {
            int n = 0;
            // Adds one per row that holds the name, not per occurrence. The name is sought with
            // .XML in capitals although the file spells arc_envio in small letters.
            for (const std::string& row : rows) n += row.find(base + ".XML") != std::string::npos;
            EXPECT_EQ(n, 1) << base;
        }
        const Outcome check = zorp("db check " + (root_ / "Data/control_transmision.dbf").string());
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    };
    ASSERT_EQ(run_all(), 0);
    expect_each_once();
    // The second round reads the same paths, so every file is already registered and the row count
    // must stay at one per file plus the first row.
    ASSERT_EQ(run_all(), 0);
    expect_each_once();
}

TEST_F(XmlRead, HelpExplainsTheCommand) {
    const Outcome r = zorp("xml read --help");
    EXPECT_EQ(r.status, 0);
    // Option names are all that is checked, so the wording of the help can change freely.
    for (const char* option : {"--root", "--tables", "--layout", "--structure", "--json"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
}

}  // namespace
}  // namespace zorp
