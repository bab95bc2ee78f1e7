/*
 * Checks the path helpers in two ways: as plain string work (splitting, joining, containment, mask
 * matching) and as lookups in a real folder tree. The lookup and listing tests first build a tree
 * with TempDir, then ask for names in another case or with backslashes and expect the spelling
 * found on disk. Paths returned by the helpers use forward slashes whatever the input used. The
 * tests need a file system that tells upper from lower case, because one of them creates folders
 * that differ in nothing else.
 */
#include "platform/path.h"

#include "platform/text.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace zorp::path {
namespace {

using zorp::testing::TempDir;

// Keeps the order of the entries, so comparing the result with a literal list checks the sorting
// as well as the contents.
std::vector<std::string> names(const std::vector<Entry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

TEST(PathNames, SplittingAndParts) {
    EXPECT_EQ(components("Data\\ZORP.DBC"), (std::vector<std::string>{"Data", "ZORP.DBC"}));
    EXPECT_EQ(components("/a//b/./c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(components("..\\x"), (std::vector<std::string>{"..", "x"}));
    EXPECT_EQ(slashes("xml\\receive\\"), "xml/receive/");
    EXPECT_EQ(file_name("a\\b/c.txt"), "c.txt");
    EXPECT_EQ(file_name("a/b/"), "");
    EXPECT_EQ(parent("a\\b/c.txt"), "a/b");
    // The root keeps its slash, while a bare name has an empty parent, so the two cases stay
    // distinct.
    EXPECT_EQ(parent("/c.txt"), "/");
    EXPECT_EQ(parent("c.txt"), "");
    EXPECT_EQ(extension("FTDMA.XML"), ".XML");
    EXPECT_EQ(extension("a.b/noext"), "");
    // A dot at the start of a name does not begin an extension, and neither does a dot in a folder
    // name, as in "a.b/noext".
    EXPECT_EQ(extension(".hidden"), "");
    EXPECT_EQ(stem("dir/FTDMA.XML"), "FTDMA");
    EXPECT_EQ(replace_extension("dir\\F.XML", ".XMQ"), "dir\\F.XMQ");
    EXPECT_EQ(replace_extension("F", ".ERR"), "F.ERR");
    // A right-hand part that starts with a slash of either kind replaces the base; without one, as
    // in the next check, it is appended.
    EXPECT_EQ(concat("/a/", "\\b\\c"), "/b/c");
    EXPECT_EQ(concat("/a/", "b\\c"), "/a/b/c");
    EXPECT_EQ(with_trailing_slash("/a\\b"), "/a/b/");
    EXPECT_TRUE(is_plain_name("sys_install.dbf"));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"}) EXPECT_FALSE(is_plain_name(bad));
}

TEST(PathNames, IsWithin) {
    EXPECT_TRUE(is_within("/inst/temp", "a.txt"));
    EXPECT_TRUE(is_within("/inst/temp", "sub\\a.txt"));
    // Going down into "sub" and back up ends where it began, so the name stays inside; a second
    // ".." would climb one level above the base.
    EXPECT_TRUE(is_within("/inst/temp", "sub/../a.txt"));
    EXPECT_FALSE(is_within("/inst/temp", "../a.txt"));
    EXPECT_FALSE(is_within("/inst/temp", "sub/../../a.txt"));
    EXPECT_FALSE(is_within("/inst/temp", "/etc/passwd"));
    EXPECT_TRUE(is_within("/inst/temp", "/inst/temp/x"));
    // The base must match whole components. "/inst/temporary" begins with the text "/inst/temp",
    // so a bare prefix comparison would wrongly accept it.
    EXPECT_FALSE(is_within("/inst/temp", "/inst/temporary/x"));
    EXPECT_TRUE(is_within("temp", "x/y"));
}

TEST(Masks, MatchWithoutCase) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // A mask has to cover the whole name, so "*a*b" fails on "xxaYYbzz", where text follows the
    // last b. "*.*" also accepts names without a dot, "*" may stand for nothing ("a*" matches
    // "a"), and "?" takes one character even when that character is two bytes in UTF-8, such as ñ.
    const Case cases[] = {
        {"*.exe", "ZORP.EXE", true},
        {"ZORP*.exe", "zorpadm.exe", true},
        {"zorp*.exe", "xzorp.exe", false},
        {"*.exe", "a.exe.bak", false},
        {"*.xml", "FTDMA005000.XML", true},
        {"ftdma005000*.xml", "FTDMA005000ABC.xml", true},
        {"sys*5000*.xml", "SYS_DBF_005000.XML", true},
        {"sys*5000*.xml", "sys_dbf_001234.xml", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a?c", "abc", true},
        {"*", "anything", true},
        {"*.*", "noextension", true},
        {"*.*", ".hidden", true},
        {"*a*b*", "xxaYYbzz", true},
        {"*a*b", "xxaYYbzz", false},
        {"", "", true},
        {"", "a", false},
        {"a*", "a", true},
        {"ñ*.txt", "Ñandú.TXT", true},
        {"?ndú.txt", "ÑNDÚ.TXT", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_mask(c.mask, c.name), c.match) << c.mask << " ~ " << c.name;
    EXPECT_TRUE(same_name("Data", "DATA"));
    EXPECT_TRUE(same_name("ñandú", "ÑANDÚ"));
    EXPECT_FALSE(same_name("data", "data2"));
    // In code page 1252 these bytes would be é and É, but alone they are not valid UTF-8, so no
    // case folding applies.
    EXPECT_FALSE(same_name("\xE9", "\xC9"));  // malformed bytes only equal themselves
}

TEST(Resolution, EveryComponentWithoutCase) {
    TempDir t;
    t.file("Data/ZORP.DBC");
    t.file("SYS/Sys_Cont_005000.xml");
    t.file("xml/Receive/a.XML");
    EXPECT_EQ(join(t.path(), "data\\zorp.dbc"), t / "Data/ZORP.DBC");
    EXPECT_EQ(join(t.path(), "DATA/Zorp.Dbc"), t / "Data/ZORP.DBC");
    EXPECT_EQ(join(t.path(), "XML\\RECEIVE\\A.xml"), t / "xml/Receive/a.XML");
    EXPECT_EQ(join(t.path(), {"Xml", "receive", "A.XML"}), t / "xml/Receive/a.XML");
    // Missing parts keep the case written, from the first missing component on.
    EXPECT_EQ(join(t.path(), "xml\\Send\\Out.XML"), t / "xml/Send/Out.XML");
    EXPECT_EQ(join(t.path(), "reports"), t / "reports");
    // The base is resolved too, and an absolute name ignores the base.
    std::string upper_base = t.path();
    EXPECT_EQ(join(t.path() + "/DATA", "zorp.dbc"), t / "Data/ZORP.DBC");
    EXPECT_EQ(join("/nowhere", t / "data/zorp.dbc"), t / "Data/ZORP.DBC");
    EXPECT_EQ(resolve(t / "sys\\SYS_CONT_005000.XML"), t / "SYS/Sys_Cont_005000.xml");
    EXPECT_EQ(find(t.path(), "DATA\\ZORP.dbc"), t / "Data/ZORP.DBC");
    // Unlike join, which still builds a path for a missing file, find reports that nothing is
    // there.
    EXPECT_EQ(find(t.path(), "data\\missing.dbf"), std::nullopt);
}

TEST(Resolution, ExactSpellingPreferredThenSortOrder) {
    TempDir t;
    // The three spellings exist side by side, so a lookup without case has several candidates and
    // the choice between them becomes visible.
    t.file("data/a", "lower");
    t.file("DATA/a", "upper");
    t.file("Data/a", "mixed");
    EXPECT_EQ(join(t.path(), "Data"), t / "Data");
    EXPECT_EQ(join(t.path(), "DATA"), t / "DATA");
    // No exact spelling: the first in sort order (same key: by bytes, "DATA" < "Data" < "data").
    EXPECT_EQ(join(t.path(), "dAtA"), t / "DATA");
}

TEST(Listing, SortedByUpperCasedNameInByteOrder) {
    TempDir t;
    for (const char* n : {"b.txt", "A.TXT", "a2.txt", "_x.txt", "Z.txt", "0.txt", "ñ.txt"})
        t.file(n);
    // This file and the folder below both match "*.txt", so it is the options, not the mask, that
    // must keep them out of the first listing.
    t.file(".hidden.txt");
    t.dir("sub.txt");
    // '0' (0x30) < 'A' (0x41) < 'B' < 'Z' < '_' (0x5F) < 'Ñ' (0xD1 in the code page).
    EXPECT_EQ(names(list(t.path(), {"*.txt", Kind::Files, false})),
              (std::vector<std::string>{"0.txt", "A.TXT", "a2.txt", "b.txt", "Z.txt", "_x.txt",
                                        "ñ.txt"}));
    auto all = list(t.path());
    // Seven visible files, one hidden file and one folder: the default options leave nothing out.
    EXPECT_EQ(all.size(), 9u);
    // The dot (0x2E) sorts just ahead of '0' (0x30).
    EXPECT_EQ(all.front().name, ".hidden.txt");
    EXPECT_TRUE(all.front().hidden);
    EXPECT_EQ(names(list(t.path(), {"*", Kind::Folders})), (std::vector<std::string>{"sub.txt"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list(t / "missing").empty());
    EXPECT_EQ(names(list(t.path() + "/", {"a*", Kind::All})),
              (std::vector<std::string>{"A.TXT", "a2.txt"}));
}

TEST(Listing, FilesLyingDirectlyInAFolder) {
    TempDir t;
    t.file("Data/one.dbf", "12345");
    t.file("Data/two.CDX", "12");
    t.file("Data/.hidden", "123");
    t.file("Data/deeper/three.dbf", "1234");
    // One link leads to a file and the other to a folder. files_in must skip both, along with the
    // hidden file and the one in the deeper folder.
    ASSERT_EQ(::symlink((t / "Data/one.dbf").c_str(), (t / "Data/link.dbf").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (t / "Data/etc").c_str()), 0);
    const auto f = files_in(t / "data");
    EXPECT_EQ(names(f), (std::vector<std::string>{"one.dbf", "two.CDX"}));
    EXPECT_EQ(f[0].size, 5u);
    EXPECT_EQ(f[0].path, t / "Data/one.dbf");
    EXPECT_EQ(names(files_in(t / "DATA", "*.DBF")), (std::vector<std::string>{"one.dbf"}));
    // Listing with links followed sees them as what they point at.
    ListOptions follow{"*", Kind::Files, true, true};
    // link.dbf now counts as a file, while "etc" leads to a folder and so stays out of a listing
    // of files.
    EXPECT_EQ(names(list(t / "Data", follow)),
              (std::vector<std::string>{".hidden", "link.dbf", "one.dbf", "two.CDX"}));
    // Without following, the link is reported as itself: it is marked as a symlink and is not a
    // file, although its target is one.
    auto links = list(t / "Data", {"l*"});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(links[0].is_symlink);
    EXPECT_FALSE(links[0].is_file);
}

TEST(Listing, ReadOnlyFlag) {
    TempDir t;
    const std::string p = t.file("ro.txt");
    ::chmod(p.c_str(), 0444);
    const auto f = files_in(t.path());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].read_only);
    EXPECT_TRUE(exists(p));
    EXPECT_TRUE(is_file(p));
    EXPECT_FALSE(is_dir(p));
    EXPECT_TRUE(is_dir(t.path()));
}

}  // namespace
}  // namespace zorp::path
