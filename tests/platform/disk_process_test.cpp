#include "platform/disk.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <gtest/gtest.h>

namespace zorp {
namespace {

using zorp::testing::TempDir;

TEST(Disk, FreeSpaceOfTheFileSystemHoldingTheFolder) {
    TempDir t;
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(t.path().c_str(), &vfs), 0);
    const std::uint64_t expect = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t got = free_space(t.path());
    EXPECT_GT(got, 0u);
    // Other processes write meanwhile: allow a small drift.
    EXPECT_LT(got > expect ? got - expect : expect - got, 64u << 20);
    // A folder that does not exist yet: its nearest existing ancestor.
    const std::uint64_t missing = free_space(t / "not/yet/there");
    EXPECT_LT(missing > expect ? missing - expect : expect - missing, 64u << 20);
    RealDisk d;
    EXPECT_GT(d.free_bytes(t.path()), 0u);
}

TEST(Disk, FixedDiskGivesTheLongestRegisteredPrefix) {
    FixedDisk d(1000);
    d.set("/backup", 10);
    d.set("/backup/inner", 20);
    EXPECT_EQ(d.free_bytes("/other"), 1000u);
    EXPECT_EQ(d.free_bytes("/backup"), 10u);
    EXPECT_EQ(d.free_bytes("/backup\\x\\"), 10u);
    EXPECT_EQ(d.free_bytes("/backup/inner/y"), 20u);
    EXPECT_EQ(d.free_bytes("/backupx"), 1000u);
    d.set_default(5);
    EXPECT_EQ(d.free_bytes("/other"), 5u);
}

TEST(Process, StartsInTheWorkingFolderWithArgumentsAndEnvironment) {
    TempDir t;
    const std::string script =
        t.file("Run.sh", "#!/bin/sh\npwd > out.txt\necho \"$1|$2|$ZORP_T\" >> out.txt\n");
    files::set_executable(script);
    auto p = start_program("run.SH", {"a b", "c"}, t.path(), {{"ZORP_T", "v"}});
    EXPECT_GT(p.pid(), 0);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.finished());
    EXPECT_EQ(files::read(t / "out.txt"), t.path() + "\na b|c|v\n");
    // A bare name not in the working folder is searched on PATH.
    auto sh = start_program("sh", {"-c", "exit 3"}, t.path());
    EXPECT_EQ(sh.wait(), 3);
}

TEST(Process, DoesNotWait) {
    TempDir t;
    auto p = start_program("sh", {"-c", "exec sleep 5"}, t.path());
    EXPECT_FALSE(p.finished());
    p.kill(SIGTERM);
    EXPECT_EQ(p.wait(), 128 + SIGTERM);
}

// The handle owns its child: dropping it reaps the child, a moved-from handle has none, and a
// detached child is reaped in the background once it ends. No zombie is left in either case.
TEST(Process, AHandleReapsItsChild) {
    TempDir t;
    pid_t pid = -1;
    {
        auto p = start_program("sh", {"-c", "exit 4"}, t.path());
        StartedProcess moved = std::move(p);
        EXPECT_EQ(p.pid(), -1);
        pid = moved.pid();
    }
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto d = start_program("sh", {"-c", "exit 0"}, t.path());
    pid = d.pid();
    d.detach();
    EXPECT_EQ(d.pid(), -1);
    // The reaper has it: this process can no longer wait for it, and it goes away.
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) ::usleep(5000);
    }
    EXPECT_TRUE(gone);
}

TEST(Process, AStartFailureIsAnErrorNamingTheProgram) {
    TempDir t;
    t.file("plain.bat", "echo");  // not executable
    struct Case {
        std::string program, folder;
        int number;
    };
    const Case cases[] = {
        {"MSXML_2/missing.bat", t.path(), err::kFileNotFound},
        {"no-such-program-zorp", t.path(), err::kFileNotFound},
        {"plain.bat", t.path(), err::kAccessDenied},
        {"plain.bat", t / "no-folder", err::kFileNotFound},
    };
    for (const auto& c : cases) {
        try {
            auto started = start_program(c.program, {}, c.folder);
            ADD_FAILURE() << c.program << " started";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << c.program;
            EXPECT_NE(e.message().find(c.program), std::string::npos) << e.message();
        }
    }
}

}  // namespace
}  // namespace zorp
