// The package builder's rules, the package tables read back, start-up and the welcome screen.
#include "installer/package.h"
#include "fixture.h"
#include "installer/wizard.h"

#include <cerrno>
#include <cstring>
#include "installer/confirm.h"
#include "installer/welcome.h"
#include "platform/error.h"
#include "platform/text.h"

namespace zorp::installer::testing {
namespace {

// Follows the package from its rules text to the screens that use it. Rules are parsed alone
// first; then a built package is read back through start-up, shown on the welcome and confirmation
// screens, and its failures checked for what they leave on disk and tell the user. Tests that read
// the package call make_package and then start, because start-up loads its description into the
// globals the screens show. The tests of parsing, error texts and file names need no installation
// and stand outside the fixture.
TEST(PackageRules, ErrorsNameTheFileAndLine) {
    struct Case {
        const char* text;
        // A piece of the message, not the whole, so the wording after it may change.
        const char* expected;
    };
    // A missing install line concerns the whole text, so its message has the file name but no line
    // number. The other messages count lines from 1.
    const Case cases[] = {
        {"common file=a.txt\n", "rules.txt: the rules need an install line"},
        {"install appname=Z\nbogus x=1\n", "rules.txt:2: unknown statement \"bogus\""},
        {"install appname=Z\ncommon file=a.txt colour=red\n",
         "rules.txt:2: unknown key \"colour\""},
        {"install appname=Z\ncommon file=a.txt type=X\n", "rules.txt:2: type must be"},
        {"install appname=Z\nunit file=a.txt\n", "rules.txt:2: unit needs sec_ejec"},
        {"install appname=Z\nunit file=a.txt sec_ejec=12\n", "rules.txt:2: sec_ejec must be six"},
        {"install appname=Z\ncommon file=a.txt name=..\\x\n",
         "rules.txt:2: \"..\\x\" is not a plain"},
        {"install appname=Z\nplace mask=*.x destino=..\\up\n", "rules.txt:2: destino must be"},
        {"install appname=\"Z\n", "rules.txt:1: unterminated quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Reaching the line after the call means the bad rules were taken, which counts as a
        // failure of that case only; the loop goes on.
        try {
            parse_package_rules(c.text, "rules.txt");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(utf8(e.message()).find(c.expected), std::string::npos) << utf8(e.message());
        }
    }
}

// One text exercises escaped quotes inside a quoted value, a comment on its own line, another
// after a statement, and the values filled in when a key is left out.
TEST(PackageRules, QuotesCommentsAndDefaults) {
    PackageRules r = parse_package_rules(
        "# comment\n"
        "install appname=\"ZORP Demo\" appvername=\"V \\\"1\\\"\" defaultdir=/srv/z  # tail\n"
        "common file=dir/Lib.DLL\n"
        "place mask=*.frx destino=Reports\n",
        "r");
    EXPECT_EQ(r.install.appname, "ZORP Demo");
    EXPECT_EQ(r.install.appvername, "V \"1\"");
    ASSERT_EQ(r.common.size(), 1u);
    // Name and category are derived from the path: dir/Lib.DLL loses its folder but keeps its
    // capitals as a name, while the extension is lowered to "dll" for the category.
    EXPECT_EQ(r.common[0].name, "Lib.DLL");
    EXPECT_EQ(r.common[0].category, "dll");
    EXPECT_EQ(r.common[0].type, "T");
    // The closing backslash is added by the parser; the rule says just Reports.
    EXPECT_EQ(r.places[0].destino, "Reports\\");
}

// Adds no set-up of its own, because one test needs the package to be absent.
class PackageTest : public InstallerFixture {};

TEST_F(PackageTest, BuiltTablesReadBackWithTheirMemos) {
    make_package();
    start();
    EXPECT_EQ(g.gcappname, "ZORP");
    EXPECT_EQ(utf8(g.gcappvername), "ZORP Versión 26.01");
    EXPECT_EQ(g.gcdefaultdir, inst);
    auto common = read_common_files(ctx);
    ASSERT_FALSE(common.empty());
    EXPECT_EQ(common[0].nombre, "zpfoxzip.dll");
    EXPECT_EQ(common[0].extension, "dll");
    // The whole content is compared with the source file, so a memo cut short or altered on the
    // way through the table would show.
    EXPECT_EQ(common[0].archivo, files::read(src + "/files/zpfoxzip.dll"));
    auto units = read_unit_files(ctx);
    // Asserted, not just expected, since the lines below index into the list.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].sec_ejec, "000123");
    EXPECT_EQ(units[1].archivo, files::read(src + "/files/unidad_000123.zip"));  // binary intact
    auto rules = read_rules(ctx);
    EXPECT_EQ(rules.front().tipo_arch, "InstMsiA");
    EXPECT_EQ(rules.front().destino, "Install\\");
}

// The first build succeeds and is the state to preserve; the second must fail without touching it.
TEST_F(PackageTest, AFailedBuildLeavesTheOutputFolderAsItWas) {
    make_package();
    const std::string before = files::read(pkg + "/sys/sys_xue.dbf");
    // The added rule names a file the source folder does not have, so the build has something it
    // cannot read.
    const std::string rules =
        files::read(src + "/rules.txt") + "unit file=files/absent.xml type=T\n";
    EXPECT_THROW(build_package(src, parse_package_rules(rules, "rules.txt"), pkg), Error);
    EXPECT_EQ(files::read(pkg + "/sys/sys_xue.dbf"), before);
    std::vector<std::string> entries;  // nothing written aside is left behind
    for (const path::Entry& e : path::list(pkg)) entries.push_back(e.name);
    // The exact list of entries would reveal a leftover temporary folder as well as a missing one.
    EXPECT_EQ(entries, (std::vector<std::string>{"bitmaps", "sys"}));
}

// No package is built here, so start_up finds no sys_install table. It is called directly because
// the fixture's start asserts success.
TEST_F(PackageTest, MissingDescriptionIsReportedAndStartUpFails) {
    ui.expect_message("Error", ui::Answer::Ok);
    EXPECT_FALSE(start_up(ctx));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].text.find("sys_install"), std::string::npos);
}

// The libraries are written by open itself, before the user presses anything; on_next only leads
// to the next screen.
TEST_F(PackageTest, WelcomeWritesTheLibrariesIntoTheSystemFolder) {
    make_package();
    start();
    WelcomeScreen w(ctx);
    ASSERT_TRUE(w.open());
    EXPECT_EQ(utf8(w.welcome_text), "Bienvenido al Asistente de Instalación de :ZORP");
    EXPECT_EQ(utf8(w.version_text), "Este programa instalará :ZORP Versión 26.01");
    EXPECT_EQ(g.lpbuffer, sysdir);
    EXPECT_EQ(files::read(sysdir + "/zpfoxzip.dll"), files::read(src + "/files/zpfoxzip.dll"));
    EXPECT_FALSE(path::exists(sysdir + "/ZORP.exe"));  // only the "dll" category
    EXPECT_EQ(w.on_next().next, ScreenId::Destination);
}

TEST_F(PackageTest, WelcomeReportsALibraryThatCannotBeWritten) {
    make_package();
    start();
    // A plain file in the folder's place makes the write fail even for root, which permissions
    // alone would not do.
    files::write(sysdir, "a file where the system folder should be");
    ui.expect_message("Error", ui::Answer::Ok);
    WelcomeScreen w(ctx);
    EXPECT_FALSE(w.open());
    EXPECT_NE(ui.messages()[0].text.find("zpfoxzip.dll"), std::string::npos);
    EXPECT_FALSE(w.next.enabled);
    // The screen itself says why "Siguiente >" is disabled and what to do, in Spanish.
    EXPECT_TRUE(w.problem.visible);
    EXPECT_NE(w.problem.text.find("zpfoxzip.dll"), std::string::npos);
    EXPECT_NE(utf8(w.problem.text).find("vuelva a abrirlo"), std::string::npos);
    EXPECT_EQ(utf8(ui.messages()[0].text).find("File "), std::string::npos)
        << utf8(ui.messages()[0].text);
    // The status tells the caller that the wizard ended in an error. Even if on_next is called
    // despite the disabled button the screen stays, and quitting is the one way out.
    EXPECT_EQ(w.stop_status, exit_status::kError);
    EXPECT_EQ(w.on_next().kind, Outcome::Kind::Stay);
    EXPECT_EQ(w.on_quit().kind, Outcome::Kind::Quit);
}

// Expected texts have the Spanish sentence with its path, then the number in brackets, then the
// system's reason on a second line if there is one.
TEST(ErrorText, PlatformAndEngineErrorsAreShownInSpanishWithTheNumberAndThePathOnce) {
    struct Case {
        Error error;
        const char* shown;  // UTF-8
    };
    // A detail that only repeats the path is dropped: the file in use carries
    // /i/Data/ejecutora.dbf in both message and detail, yet it is shown once. Messages already in
    // Spanish pass through and just gain the number.
    const Case cases[] = {
        {Error(err::kFileNotFound, "File does not exist: /i/Data/x.dbf", std::strerror(ENOENT)),
         "El archivo no existe: /i/Data/x.dbf (error 1)\r\nno existe el archivo o la carpeta"},
        {Error(err::kCannotCreateFile, "Cannot write file: /i/ZORP.exe", std::strerror(ENOSPC)),
         "No se puede escribir el archivo: /i/ZORP.exe (error 1102)\r\nno queda espacio en el "
         "disco"},
        {Error(err::kAccessDenied, "File access is denied: /i/Dll", std::strerror(EACCES)),
         "Acceso denegado al archivo: /i/Dll (error 1705)\r\npermiso denegado"},
        {Error(err::kFileInUse, "File is in use: /i/Data/ejecutora.dbf", "/i/Data/ejecutora.dbf"),
         "El archivo está en uso por otro programa: /i/Data/ejecutora.dbf (error 108)"},
        {Error(err::kFileNotFound, "file /p/sys/sys_install.dbf does not exist"),
         "El archivo /p/sys/sys_install.dbf no existe (error 1)"},
        {Error(err::kGeneric, cp1252("La tabla del paquete está vacía")),
         "La tabla del paquete está vacía (error 1098)"},
        // Engine messages without a Spanish form: the Spanish text of the number and the
        // files named, without the engine's English words.
        {Error(err::kTableCorrupt,
               "/p/sys/sys_xue.FPT: the value at block 9 runs past the end of the file",
               "the memo file must be repaired"),
         "El archivo no es una tabla válida o está dañado: /p/sys/sys_xue.FPT (error 15)"},
        {Error(err::kIndexCorrupt, "index /i/Data/ejecutora.cdx of table ejecutora.dbf is damaged"),
         "El índice de la tabla está dañado: /i/Data/ejecutora.cdx, ejecutora.dbf (error 114)"},
        {Error(err::kGeneric, "Transaction journal is not the writer's own"),
         "Error del motor de datos (error 1098)"},
        {Error(err::kFieldNotFound, cp1252("La tabla sys_xue no tiene el campo archivo")),
         "La tabla sys_xue no tiene el campo archivo (error 47)"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(error_text(c.error)), c.shown);
}

// The screen copies the globals when it opens and checks nothing, so an empty or unknown value is
// shown as blank and not reported.
TEST_F(PackageTest, ConfirmationShowsTheGlobalsAsTheyAre) {
    make_package();
    start();
    ConfirmScreen c(ctx);
    c.open();  // nothing read yet: the values are the empty globals
    EXPECT_EQ(c.code_value, "");
    EXPECT_EQ(c.type_value, "");
    EXPECT_EQ(utf8(c.code_caption), "Mnemónico:");
    EXPECT_EQ(utf8(c.question_text), "¿ Son correctos los siguientes datos ?");
    g.gcruta = "/srv/zorp/";
    g.gcsec_ejec = "000123";
    g.gcnombre = cp1252("Municipalidad de Peñas");
    // The match is exact, including case: "M" gives Gobierno Local, but "m", an unknown letter and
    // an empty type all give an empty text.
    const std::pair<const char*, const char*> types[] = {{"M", "Gobierno Local"},
                                                         {"R", "Gobierno Regional"},
                                                         {"E", "Gobierno Nacional"},
                                                         {"O", "Unidad Operativa"},
                                                         {"m", ""},
                                                         {"X", ""},
                                                         {"", ""}};
    for (auto [letter, text] : types) {
        g.gctipo_ue = letter;
        // Reopened after each change, because open is what brings the new letter onto the screen.
        c.open();
        EXPECT_EQ(c.type_value, text) << letter;
    }
    EXPECT_EQ(c.title, "ZORP");
    EXPECT_EQ(c.folder_value, "/srv/zorp/");
    EXPECT_EQ(utf8(c.name_value), "Municipalidad de Peñas");
    Outcome o = c.on_next();
    // Once the data are confirmed, Quit is switched off before the unpacking screen takes over.
    EXPECT_FALSE(c.quit.enabled);
    EXPECT_EQ(o.next, ScreenId::Unpack);
}

// Spaces and a single dot inside a name are fine. Two dots in a row are refused wherever they
// stand, so "x..y" fails too, as do both kinds of slash, a lone dot and an empty name.
TEST(PackageNames, OnlyPlainFileNamesPass) {
    for (const char* ok : {"a.dll", "ZORP.exe", "x y.txt"})
        EXPECT_NO_THROW(check_file_name(ok, "t"));
    for (const char* bad :
         {"", "..", ".", "x..y", "../x.dll", "a/b.dll", "a\\b.dll", "/etc/passwd"})
        EXPECT_THROW(check_file_name(bad, "sys_xue"), Error) << bad;
}

}  // namespace
}  // namespace zorp::installer::testing
