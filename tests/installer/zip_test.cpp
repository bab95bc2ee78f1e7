// Safe extraction: entries that would land outside the folder refuse the whole archive.
#include "installer/zip_routines.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/scripted.h"
#include "zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zorp::installer {
namespace {

// Builds small archives with libzip, extracts them into a temporary folder, and checks both what
// lands there and what is refused. write_zip turns a list of entries into an archive, with names
// the extraction has to reject if a test asks for them. The fixture keeps archives in root and
// extracts into out below it, so a file that climbs one level too far shows up in root, where the
// tests look. The last test goes through the zip and unzip routines, which report to a scripted
// user interface.
struct Entry {
    std::string name, bytes;
    bool symlink = false;
};

void write_zip(const std::string& path, const std::vector<Entry>& entries) {
    int code = 0;
    // Truncating matters because one test writes bad.zip again for each case; otherwise the old
    // entries would still be in it.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(z, nullptr);
    for (const Entry& e : entries) {
        // The final 0 leaves the bytes owned by the caller. libzip reads them only in zip_close,
        // so `entries` must live until then.
        zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_RAW);
        ASSERT_GE(i, 0) << e.name;
        // For a Unix entry the upper 16 bits of the external attributes hold the file mode.
        // S_IFLNK there makes the entry a link, whose target is its bytes.
        if (e.symlink)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

class ZipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name over the X's.
        char tmpl[] = "/tmp/zorp_zip_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        out = root + "/out";
        files::make_dirs(out);
    }
    void TearDown() override { files::deltree(root); }
    std::string root, out;
};

TEST_F(ZipTest, ExtractsWithFoldersFoundWithoutCase) {
    files::make_dirs(out + "/Unit");
    write_zip(root + "/a.zip", {{"unit/x.xml", "<x/>"}, {"top.txt", "t"}, {"empty/", ""}});
    auto written = zorp::zip::extract_zip(root + "/a.zip", out, true);
    // Three entries but two files: the folder entry "empty/" is created, not listed.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(files::read(out + "/Unit/x.xml"), "<x/>");  // the existing spelling is reused
    EXPECT_EQ(files::read(out + "/top.txt"), "t");
    EXPECT_TRUE(path::is_dir(out + "/empty"));

    // Without stored folders every file lands in the folder itself.
    const std::string flat = root + "/flat";
    files::make_dirs(flat);
    zorp::zip::extract_zip(root + "/a.zip", flat, false);
    EXPECT_EQ(files::read(flat + "/x.xml"), "<x/>");
    EXPECT_FALSE(path::exists(flat + "/unit"));
}

TEST_F(ZipTest, RefusesEntriesThatLeaveTheFolderAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* says;  // UTF-8: the reason, accents intact
    };
    // Each list starts with a good entry, so a check made entry by entry during the writing would
    // leave ok.txt behind. In "a/../../evil.txt" the first ".." only cancels "a"; the second
    // leaves `out` and would reach evil.txt in root.
    const std::vector<Case> cases = {
        {"parent", {{"ok.txt", "1"}, {"../evil.txt", "x"}}, "extracción"},
        {"nested parent", {{"ok.txt", "1"}, {"a/../../evil.txt", "x"}}, "extracción"},
        {"backslash parent", {{"ok.txt", "1"}, {"a\\..\\..\\evil.txt", "x"}}, "extracción"},
        {"absolute", {{"ok.txt", "1"}, {"/tmp/evil.txt", "x"}}, "ruta absoluta"},
        {"drive", {{"ok.txt", "1"}, {"C:\\evil.txt", "x"}}, "ruta absoluta"},
        {"symlink entry", {{"ok.txt", "1"}, {"link", "/etc/passwd", true}}, "simbólico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_zip(root + "/bad.zip", c.entries);
        try {
            zorp::zip::extract_zip(root + "/bad.zip", out, true);
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kAccessDenied);
            EXPECT_NE(e.message().find("bad.zip"), std::string::npos) << e.message();
            // The message is converted first because the expected reason is UTF-8 and has accents.
            EXPECT_NE(text::utf8(e.message()).find(c.says), std::string::npos)
                << text::utf8(e.message());
        }
        EXPECT_FALSE(path::exists(out + "/ok.txt"));
        EXPECT_FALSE(path::exists(root + "/evil.txt"));
    }
}

TEST_F(ZipTest, RefusesAPathThroughASymbolicLinkInTheFolder) {
    const std::string outside = root + "/outside";
    files::make_dirs(outside);
    // The entry's own name is harmless here; it is the link already in the folder that would lead
    // the write outside.
    ASSERT_EQ(::symlink(outside.c_str(), (out + "/000123").c_str()), 0);
    write_zip(root + "/a.zip", {{"000123/x.xml", "<x/>"}});
    EXPECT_THROW(zorp::zip::extract_zip(root + "/a.zip", out, true), Error);
    EXPECT_FALSE(path::exists(outside + "/x.xml"));
    // A link where a file would go is not followed either.
    ASSERT_EQ(::symlink((outside + "/target").c_str(), (out + "/x.xml").c_str()), 0);
    write_zip(root + "/b.zip", {{"x.xml", "<x/>"}});
    EXPECT_THROW(zorp::zip::extract_zip(root + "/b.zip", out, true), Error);
    EXPECT_FALSE(path::exists(outside + "/target"));
}

TEST_F(ZipTest, UnzipRoutineReportsAFailureAndGoesOn) {
    files::write(root + "/not.zip", "not a zip");
    ui::ScriptedUi ui;
    // Queues one OK for a message titled "Error"; pending() at 0 afterwards shows that it was
    // asked for. The failure comes back as false, not as an exception.
    ui.expect_message("Error", ui::Answer::Ok);
    EXPECT_FALSE(unzip(ui, root + "/not.zip", out));
    EXPECT_EQ(ui.pending(), 0u);
    files::write(root + "/f.txt", "data");
    EXPECT_TRUE(zip(ui, root + "/f.txt", root + "/f.zip"));
    // The file comes back directly in `out`, so the archive stored its name without the folder it
    // came from.
    EXPECT_TRUE(unzip(ui, root + "/f.zip", out));
    EXPECT_EQ(files::read(out + "/f.txt"), "data");
}

}  // namespace
}  // namespace zorp::installer
