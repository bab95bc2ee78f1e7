/*
 * Exercises file operations against real temporary folders: whole-file reads and writes, replacing
 * copies and renames, removal, recursive deletion and size sums. The common rule is that a
 * read-only target does not stop a replacement or a removal, while a folder where a file is
 * expected raises an error. Recursive deletion instead returns a result that holds the failed path
 * and can be turned into an error on request. Names are matched without regard to case, and hidden
 * files count for deletion but not for the folder sums.
 */
#include "platform/files.h"

#include "platform/error.h"
#include "platform/path.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zorp::files {
namespace {

using zorp::testing::TempDir;

TEST(Files, ReadWriteAppend) {
    TempDir t;
    const std::string p = t / "log.txt";
    append(p, "first\r\n");
    append(p, "second\r\n");
    EXPECT_EQ(read(p), "first\r\nsecond\r\n");
    // The explicit length is needed because the text starts with a zero byte, which would
    // otherwise end it at once. It shows that content is treated as binary.
    write(p, std::string("\0\xFF", 2));
    EXPECT_EQ(read(p), std::string("\0\xFF", 2));
    try {
        read(t / "missing");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kFileNotFound);
        EXPECT_NE(e.message().find("missing"), std::string::npos);
    }
}

// The existing file's mode, 0640, must carry over to the replacement. A single entry in the folder
// afterwards shows that the temporary became the target or was removed.
TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    TempDir t;
    const std::string p = t.file("state.xml", "old");
    ::chmod(p.c_str(), 0640);
    write_atomic(p, "new content");
    EXPECT_EQ(read(p), "new content");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(path::list(t.path()).size(), 1u);
    write_atomic(t / "fresh", "x");
    EXPECT_EQ(read(t / "fresh"), "x");
    EXPECT_THROW(write_atomic(t / "nodir/f", "x"), Error);
}

TEST(Files, CopyReplacesAReadOnlyTargetAndKeepsTheMode) {
    TempDir t;
    const std::string src = t.file("a.exe", "program");
    ::chmod(src.c_str(), 0755);
    // The old content is longer than the new, so a copy that overwrote without truncating would
    // leave a tail behind. The target also ends with the source's mode 0755, not its own 0444.
    const std::string dst = t.file("b.exe", "older and longer");
    ::chmod(dst.c_str(), 0444);
    copy(src, dst);
    EXPECT_EQ(read(dst), "program");
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    copy(src, src);  // the same file: left as it is
    EXPECT_EQ(read(src), "program");
    EXPECT_THROW(copy(t / "missing", dst), Error);
    // A folder is not accepted as the source of a file copy.
    EXPECT_THROW(copy(t.path(), t / "c"), Error);
}

// What a copy killed midway leaves beside its target is found by the target's name and
// removed; other hidden files, and temporaries of other targets, stay.
TEST(Files, StaleCopiesOfATargetAreRemoved) {
    TempDir t;
    const std::string target = t.file("ZORP.exe", "program");
    // The first two names match: the target's name in either case, then ten characters, then the
    // tmp suffix. The others differ by a part of five characters, another target name, or no
    // suffix at all. The expected list below relies on the listing's order.
    for (const char* name : {".ZORP.exe.ABCDEFGHIJ.tmp", ".zorp.EXE.0123456789.tmp",
                             ".ZORP.exe.short.tmp", ".ZORPAUX.exe.ABCDEFGHIJ.tmp", ".ZORP.exe"})
        t.file(name);
    EXPECT_EQ(remove_stale_copies(target), 2);
    std::vector<std::string> left;
    for (const auto& e : path::list(t.path())) left.push_back(e.name);
    EXPECT_EQ(left, (std::vector<std::string>{".ZORP.exe", ".ZORP.exe.short.tmp",
                                              ".ZORPAUX.exe.ABCDEFGHIJ.tmp", "ZORP.exe"}));
    // A copy's own temporary has that form: none is left, and none is stale afterwards.
    const std::string from = t.file("new.exe", "new program");
    copy_atomic(from, target);
    EXPECT_EQ(read(target), "new program");
    EXPECT_EQ(remove_stale_copies(target), 0);
}

// A read-only target is replaced too. A change of case alone is the delicate case: if the existing
// file were taken for a separate target and erased first, its content would be lost.
TEST(Files, RenameFirstErasesTheTarget) {
    TempDir t;
    const std::string from = t.file("F.XML", "new");
    const std::string to = t.file("F.XMQ", "old");
    ::chmod(to.c_str(), 0444);
    rename(from, to);
    EXPECT_FALSE(path::exists(from));
    EXPECT_EQ(read(to), "new");
    // Only the case changes.
    rename(to, t / "f.xmq");
    EXPECT_EQ(read(t / "f.xmq"), "new");
    EXPECT_THROW(rename(t / "missing", to), Error);
    t.dir("folder");
    const std::string other = t.file("x", "x");
    // An existing folder is not erased to make room for a file.
    EXPECT_THROW(rename(other, t / "folder"), Error);
}

TEST(Files, RemoveWhateverTheReadOnlyBit) {
    TempDir t;
    const std::string p = t.file("ro.dbf");
    set_read_only(p, true);
    EXPECT_TRUE(is_read_only(p));
    set_read_only(p, false);
    EXPECT_FALSE(is_read_only(p));
    set_read_only(p, true);
    // True means a file was deleted and false that there was none, so removing twice is harmless.
    // A folder raises an error instead of returning false.
    EXPECT_TRUE(remove(p));
    EXPECT_FALSE(path::exists(p));
    EXPECT_FALSE(remove(p));
    t.dir("d");
    EXPECT_THROW(remove(t / "d"), Error);
}

TEST(Files, RemoveMatchingInOneFolder) {
    TempDir t;
    t.file("receive/a.xml");
    t.file("receive/B.XML");
    t.file("receive/c.txt");
    t.file("receive/.d.xml");
    t.file("receive/sub/e.xml");
    // The three are a.xml, B.XML and .d.xml: case is ignored and the pattern also reaches hidden
    // files. The one in the subfolder stays because the removal does not descend.
    EXPECT_EQ(remove_matching(t / "receive", "*.xml"), 3);
    std::vector<std::string> left;
    for (const auto& e : path::list(t / "receive")) left.push_back(e.name);
    EXPECT_EQ(left, (std::vector<std::string>{"c.txt", "sub"}));
    EXPECT_EQ(remove_matching(t / "missing", "*"), 0);
}

TEST(Files, MakeDirsAndSize) {
    TempDir t;
    make_dirs(t / "a/b/c");
    // Repeating the call on an existing path must succeed. A plain file in the middle of the path,
    // as tried below, is an error.
    make_dirs(t / "a/b/c");
    EXPECT_TRUE(path::is_dir(t / "a/b/c"));
    const std::string f = t.file("a/file", "12345");
    EXPECT_EQ(size(f), 5u);
    EXPECT_THROW(make_dirs(t / "a/file/x"), Error);
    set_executable(f);
    EXPECT_EQ(::access(f.c_str(), X_OK), 0);
}

TEST(Deltree, MissingFolderIsNothingToDo) {
    TempDir t;
    const auto r = deltree(t / "missing");
    EXPECT_TRUE(r.removed);
    EXPECT_NO_THROW(r.throw_if_failed());
    EXPECT_TRUE(path::is_dir(t.path()));
}

// The modes are set after the files exist. For a user other than root, 0555 on a folder blocks
// deleting its entries and 0 blocks even listing it, so the removal has to restore access before
// it descends. The message on failure names the entry that stopped it.
TEST(Deltree, RemovesReadOnlyAndHiddenFilesAndNestedFolders) {
    TempDir t;
    const std::string root = t.dir("BACKUP_20240101_1200");
    const std::string outside = t.file("outside/keep.txt", "keep");
    t.file("BACKUP_20240101_1200/Data/ro.dbf");
    t.file("BACKUP_20240101_1200/Data/.hidden");
    t.file("BACKUP_20240101_1200/.hidden_dir/x");
    t.file("BACKUP_20240101_1200/a/b/c/d/deep.txt");
    t.file("BACKUP_20240101_1200/ro_dir/inside.txt");
    ::chmod((root + "/Data/ro.dbf").c_str(), 0444);
    ::chmod((root + "/ro_dir").c_str(), 0555);
    ::chmod((root + "/a/b").c_str(), 0);
    ASSERT_EQ(::symlink((t / "outside").c_str(), (root + "/link_out").c_str()), 0);
    const auto r = deltree(root);
    EXPECT_TRUE(r.removed) << r.failed_path << ": " << r.reason;
    EXPECT_FALSE(path::exists(root));
    EXPECT_EQ(read(outside), "keep");  // a link is removed, never followed
}

TEST(Deltree, AnEntryThatCannotBeDeletedEndsTheRemovalAndTheFolderRemains) {
    // Root ignores permission bits, so the refusal can only be provoked by a child that gives up
    // root, and giving it up needs root to begin with.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to a user who may not delete";
    TempDir t;
    const std::string root = t.dir("tree");
    t.file("tree/a.txt");
    t.file("tree/sub/b.txt");
    ::chmod(t.path().c_str(), 0755);
    // A child running as another user may read the tree but not change it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group must be dropped first: once the user id is no longer root, the process may not
        // change its group. The distinct exit codes tell the parent which check failed, since
        // expectations in the child would not reach the parent's results.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        const auto r = deltree(root);
        if (r.removed) ::_exit(11);
        // Either file may be met first, as the order of the walk is not part of the contract.
        if (r.failed_path != root + "/a.txt" && r.failed_path != root + "/sub/b.txt") ::_exit(12);
        try {
            r.throw_if_failed();
            ::_exit(13);
        } catch (const Error& e) {
            if (e.number() != err::kAccessDenied) ::_exit(14);
        }
        ::_exit(0);
    }
    // The child leaves through _exit, which skips destructors and exit handlers, so the parent
    // alone tears down the temporary folder and the test state.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this must hold before the status is read as
    // one.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(path::is_dir(root));
    EXPECT_TRUE(path::exists(root + "/a.txt"));
}

// Five folders can contribute, each with the visible files directly inside it: 100 + 1000 + 20 + 3
// + 40 is 1163. The missing Reports folder counts as zero, and once it holds 11 bytes the sum is
// 1174. Files at the top level and in other folders are left out.
TEST(SpaceSums, CalculaEspacioDirWithoutReportsCountsTheOtherFour) {
    TempDir t;
    t.file("Bitmaps/zorp.bmp", std::string(100, 'b'));
    t.file("DATA/ZORP.DBC", std::string(1000, 'd'));
    t.file("DATA/USERS.DBF", std::string(20, 'u'));
    t.file("DATA/.hidden", std::string(5000, 'h'));       // hidden: not counted
    t.file("DATA/sub/deep.dbf", std::string(7000, 's'));  // deeper: not counted
    t.file("Dll/lib.dll", std::string(3, 'l'));
    t.file("sys/sys_install.dbf", std::string(40, 's'));
    t.file("other/ignored.txt", std::string(9000, 'o'));
    t.file("top.exe", std::string(9000, 'e'));
    EXPECT_EQ(calcula_espacio_dir(t.path()), 100u + 1000 + 20 + 3 + 40);
    t.file("Reports/r.frx", std::string(11, 'r'));
    EXPECT_EQ(calcula_espacio_dir(t.path()), 100u + 1000 + 20 + 3 + 40 + 11);
    TempDir empty;
    EXPECT_EQ(calcula_espacio_dir(empty.path()), 0u);
}

// The extension is compared without case and must come last, so notes.exe.txt is not counted, nor
// is the file in the subfolder: 10 + 20 + 30 is 60.
TEST(SpaceSums, CalculaEspacioExeCountsEveryExeDirectlyInTheFolder) {
    TempDir t;
    t.file("ZORP.EXE", std::string(10, 'z'));
    t.file("zorpadm.exe", std::string(20, 'z'));
    t.file("InstMsiA.exe", std::string(30, 'i'));
    t.file("notes.exe.txt", std::string(1000, 'n'));
    t.file("bin/inner.exe", std::string(1000, 'n'));
    EXPECT_EQ(calcula_espacio_exe(t.path()), 60u);
}

}  // namespace
}  // namespace zorp::files
