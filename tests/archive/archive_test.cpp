// Update archives: the archive program run as a real process in a folder, and the signature
// check the updater relies on before it starts one.
#include "archive/update_archive.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include <fcntl.h>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorp::archive {
namespace {

using zorp::testing::TempDir;

// How a run ended: the exit status, or -1 if the process did not exit by itself (a signal, say),
// and what it wrote to its error stream.
struct Outcome {
    int status = -1;
    std::string err;
};

// Starts `program -o masks...` in `folder`, as the updater does, and waits for it.
// `file_limit` (bytes, 0 none) makes every larger write fail as on a full disk.
Outcome run_archive(const std::string& program, const std::vector<std::string>& masks,
                    const std::string& folder, const std::string& err_file, rlim_t file_limit = 0) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before chdir, so a relative `err_file` is taken from the test's own folder, while
        // a relative `program` would be looked up in `folder`. Setup and exec failures end with
        // 127, and _exit keeps the child from running the test process's exit handlers.
        int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        if (file_limit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // The signal must be ignored first: by default SIGXFSZ kills a process that writes
            // past the limit, whereas ignored it lets the write fail with EFBIG. Both the ignored
            // signal and the limit survive execv.
            const rlimit limit{file_limit, file_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        // execv wants pointers to non-const characters and a null pointer at the end. The strings
        // belong to the caller and outlive the call.
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-o")};
        for (const std::string& m : masks) argv.push_back(const_cast<char*>(m.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, files::read(err_file)};
}

// Gives each test its own key pair, a signed archive of four small files and an empty "transfer"
// folder to run it in. Each input holds "new " and its own name, so a test can tell an extracted
// file from one that was there before.
class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        generate_key_pair(tmp / "key", tmp / "key.pub");
        secret = read_secret_key(tmp / "key");
        pub = read_public_key(tmp / "key.pub");
        tmp.dir("in");
        tmp.dir("transfer");
        // The names mix upper and lower case, so "*.dbf" and "*.FPT" find their files only if case
        // is ignored. The order matters too: a later test expects DICC.DBF to be written before
        // ZORPAUX.EXE fails.
        for (const char* name : {"DICC.DBF", "dicc.fpt", "ZORPAUX.EXE", "leame.txt"})
            inputs.push_back(tmp.file(std::string("in/") + name, std::string("new ") + name));
        archive = tmp / "ZORPDATA.EXE";
        build_archive(ZORP_EXTRACT_STUB, inputs, secret, archive);
    }

    std::string transfer(const std::string& name) const { return tmp / ("transfer/" + name); }
    // An empty `program` stands for the fixture's own archive.
    Outcome run(const std::vector<std::string>& masks, const std::string& program = "") const {
        return run_archive(program.empty() ? archive : program, masks, tmp / "transfer",
                           tmp / "stderr.txt");
    }
    std::vector<std::string> transfer_names() const {
        std::vector<std::string> names;
        for (const auto& e : path::files_in(tmp / "transfer")) names.push_back(e.name);
        // Sorted by byte value, capitals before small letters, so expected lists must be in that
        // order or be sorted the same way.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir tmp;
    SecretKey secret{};
    PublicKey pub{};
    std::vector<std::string> inputs;
    std::string archive;
};

TEST_F(ArchiveTest, ExtractsTheMembersTheMasksMatchWithoutCaseAndWritesTheControlFile) {
    struct Case {
        std::vector<std::string> masks;
        std::vector<std::string> expected;  // the control file included
    };
    const Case cases[] = {
        {{"*.dbf"}, {"DICC.DBF", kControlFile}},
        {{"*.FPT", "zorp???.exe"}, {"ZORPAUX.EXE", kControlFile, "dicc.fpt"}},
        {{"DICC.*"}, {"DICC.DBF", kControlFile, "dicc.fpt"}},
        {{"zorp??.exe", "*.zzz"}, {kControlFile}},
        {{"*"}, {"DICC.DBF", "ZORPAUX.EXE", kControlFile, "dicc.fpt", "leame.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.masks.front());
        (void)files::deltree(tmp / "transfer");
        // Made anew for each case, or files from the previous masks would be counted.
        tmp.dir("transfer");
        Outcome r = run(c.masks);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(transfer_names(), expected);
        // The control file lists the members written, one a line.
        std::vector<std::string> listed{kControlFile};
        // For "DICC.DBF\r\ndicc.fpt\r\n" the ends are found at 8 and 18 and `at` moves to 10 and
        // then 20, where the search stops. A last line without its line end would not be listed
        // and the comparison would fail. The control file does not name itself, so `listed` starts
        // with it.
        const std::string control = files::read(transfer(kControlFile));
        for (std::size_t at = 0, end; (end = control.find("\r\n", at)) != std::string::npos;
             at = end + 2)
            listed.push_back(control.substr(at, end - at));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(ArchiveTest, ReplacesExistingFilesEvenReadOnlyOnes) {
    // With mode 0444 a plain open for writing would fail for any user but root, so success means
    // the old file did not have to be writable.
    files::write(transfer("DICC.DBF"), "old");
    ::chmod(transfer("DICC.DBF").c_str(), 0444);
    Outcome r = run({"*.dbf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files::read(transfer("DICC.DBF")), "new DICC.DBF");
    EXPECT_EQ(files::read(transfer(kControlFile)), "DICC.DBF\r\n");
}

TEST_F(ArchiveTest, AMemberThatCannotBeWrittenEndsItWithoutAControlFile) {
    // A folder where a member must go cannot be opened for writing, not even by root: the same
    // refusal a full disk or a locked file gives. A stale control file must not survive either.
    tmp.dir("transfer/ZORPAUX.EXE");
    files::write(transfer(kControlFile), "stale");
    Outcome r = run({"*"});
    EXPECT_NE(r.status, 0);
    // The helper's own 127 is non-zero too; the member's name in the message shows that the
    // archive program itself reported the failure.
    EXPECT_NE(r.err.find("ZORPAUX.EXE"), std::string::npos) << r.err;
    EXPECT_EQ(files::read(transfer("DICC.DBF")), "new DICC.DBF");  // the member before it
    EXPECT_FALSE(path::exists(transfer(kControlFile)));
}

TEST_F(ArchiveTest, AFullDiskEndsItWithoutAControlFile) {
    // Writes past 64 KB fail (EFBIG) as writes on a full disk do (ENOSPC): the member that
    // does not fit ends the run, named, and no control file appears.
    const std::string big = tmp.file("in/ZORPBIG.EXE", std::string(256 * 1024, 'b'));
    const std::string small = tmp.file("in/leame2.txt", "small");
    // The small file comes first so that one member is complete before the 256 KB one runs into
    // the 64 KB limit. The limit is set in the child alone, so building the archive here is not
    // affected.
    build_archive(ZORP_EXTRACT_STUB, {small, big}, secret, tmp / "BIG.EXE");
    Outcome r =
        run_archive(tmp / "BIG.EXE", {"*"}, tmp / "transfer", tmp / "stderr.txt", 64 * 1024);
    // Exactly 1, which tells a failed extraction from the 127 of a failed start and the 2 of a run
    // without masks.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ZORPBIG.EXE"), std::string::npos) << r.err;
    EXPECT_FALSE(path::exists(transfer(kControlFile)));
    // No part of the member is left to pass for a delivered program.
    EXPECT_EQ(transfer_names(), std::vector<std::string>{"leame2.txt"});
}

TEST_F(ArchiveTest, AMemberThatEscapesTheFolderRefusesTheArchiveWhole) {
    // The third name enters "sub" and climbs two levels, ending beside the transfer folder like
    // the first. The check for evil.txt in the temporary folder therefore covers both.
    for (const char* evil : {"../evil.txt", "/tmp/evil_abs.txt", "sub/../../evil.txt"}) {
        SCOPED_TRACE(evil);
        const std::string zip_path = tmp / "evil.zip";
        int code = 0;
        zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(z, nullptr);
        // The harmless member goes first: a program that checked members one at a time would have
        // written ok.txt by the time it met the bad one. The empty listing below rules that out,
        // and a control file as well.
        for (const char* name : {"ok.txt", evil}) {
            // The final 0 tells libzip not to free the buffer, a literal that outlives zip_close.
            zip_source_t* s = zip_source_buffer(z, "bad", 3, 0);
            ASSERT_GE(zip_file_add(z, name, s, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
        }
        ASSERT_EQ(zip_close(z), 0);
        const std::string bad = tmp / "EVIL.EXE";
        seal_archive(ZORP_EXTRACT_STUB, files::read(zip_path), secret, bad);
        ASSERT_TRUE(verify_archive(bad, pub).valid);  // signed: the check is the extraction's
        Outcome r = run({"*"}, bad);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("evil"), std::string::npos) << r.err;
        EXPECT_FALSE(path::exists(tmp / "evil.txt"));
        EXPECT_FALSE(path::exists("/tmp/evil_abs.txt"));
        EXPECT_EQ(transfer_names(), std::vector<std::string>{});
    }
}

TEST_F(ArchiveTest, WithoutMasksItRefusesToRun) {
    Outcome r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(path::exists(transfer(kControlFile)));
}

TEST_F(ArchiveTest, VerificationAcceptsOnlyAWholeArchiveSignedByTheKey) {
    EXPECT_TRUE(verify_archive(archive, pub).valid);

    const std::string original = files::read(archive);
    // The archive begins with the stub's bytes and the zip follows, so this is the offset where
    // the zip starts.
    const std::size_t stub_size = files::read(ZORP_EXTRACT_STUB).size();
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;  // a piece of the message
    };
    std::string in_stub = original, in_zip = original, in_sizes = original;
    // Flipping the lowest bit changes the byte whatever its value and keeps the length, so each
    // copy differs from the original in one place.
    in_stub[stub_size / 2] ^= 1;
    in_zip[stub_size + 40] ^= 1;
    in_sizes[original.size() - 88] ^= 1;  // the program size in the trailer
    // The expected pieces tell three refusals apart: changed content under an intact trailer, a
    // trailer whose size is wrong, and a file that does not end in a complete trailer. Losing a
    // single byte at the end is enough for the last.
    const Case cases[] = {
        {"program byte changed", in_stub, "firma no"},
        {"member byte changed", in_zip, "firma no"},
        {"trailer size changed", in_sizes, "tama"},
        {"unsigned program", files::read(ZORP_EXTRACT_STUB), "no est"},
        {"truncated", original.substr(0, original.size() - 1), "no est"},
        {"empty", "", "no est"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = tmp / "bad.exe";
        files::write(p, c.bytes);
        Verdict v = verify_archive(p, pub);
        EXPECT_FALSE(v.valid);
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
        EXPECT_NE(v.reason.find("bad.exe"), std::string::npos) << v.reason;
    }

    // An archive that is valid under its own key must still be refused under ours, with a reason
    // that differs from the one for changed bytes.
    generate_key_pair(tmp / "other", tmp / "other.pub");
    const std::string other = tmp / "OTHER.EXE";
    build_archive(ZORP_EXTRACT_STUB, inputs, read_secret_key(tmp / "other"), other);
    EXPECT_TRUE(verify_archive(other, read_public_key(tmp / "other.pub")).valid);
    Verdict v = verify_archive(other, pub);
    EXPECT_FALSE(v.valid);
    EXPECT_NE(v.reason.find("otra clave"), std::string::npos) << v.reason;
}

TEST_F(ArchiveTest, KeyFilesAreCheckedAndTheSecretOneIsOwnerOnly) {
    // The mask drops the file type and leaves the permission bits; 0600 lets the owner alone read
    // and write.
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    files::write(tmp / "short.pub", "abcd\n");
    EXPECT_THROW(read_public_key(tmp / "short.pub"), Error);
    EXPECT_THROW(read_public_key(tmp / "key"), Error);  // a secret key is not a public one
    EXPECT_THROW(read_secret_key(tmp / "missing"), Error);
}

}  // namespace
}  // namespace zorp::archive
