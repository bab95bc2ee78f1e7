#include "engine/io/file.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

namespace io = zorp::engine::io;
namespace fs = std::filesystem;

namespace {

fs::path temp_dir() {
    static const struct Root {
        fs::path path = fs::temp_directory_path() / ("zorp_io_" + std::to_string(::getpid()));
        ~Root() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } root;
    fs::create_directories(root.path);
    return root.path;
}

// The same behaviour from both implementations: growth with zero fill, short reads at the end,
// truncation.
void exercise(io::File& f) {
    EXPECT_EQ(f.size(), 0u);
    f.write_at(10, "abc", 3);
    EXPECT_EQ(f.size(), 13u);
    char buf[20] = {};
    EXPECT_EQ(f.read_at(8, buf, 20), 5u);
    EXPECT_EQ(std::string(buf, 5), std::string("\0\0abc", 5));
    EXPECT_EQ(f.read_at(100, buf, 4), 0u);
    f.truncate(11);
    EXPECT_EQ(f.size(), 11u);
    EXPECT_EQ(f.read_at(10, buf, 5), 1u);
    EXPECT_EQ(buf[0], 'a');

    // Large writes and reads that cross internal boundaries, then a cut and a regrowth: the
    // bytes past the cut read back as zeros, never as what stood there before.
    std::string pattern(200000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('A' + i % 23);
    f.write_at(70000, pattern.data(), pattern.size());
    std::string back(pattern.size(), '\0');
    ASSERT_EQ(f.read_at(70000, back.data(), back.size()), back.size());
    EXPECT_EQ(back, pattern);
    f.truncate(100000);
    f.write_at(180000, "z", 1);
    std::string gap(80000, 'x');
    ASSERT_EQ(f.read_at(100000, gap.data(), gap.size()), gap.size());
    EXPECT_EQ(gap, std::string(80000, '\0'));
    f.truncate(150000);
    EXPECT_EQ(f.size(), 150000u);
    ASSERT_EQ(f.read_at(99990, buf, 20), 20u);
    EXPECT_EQ(std::string(buf + 10, 10), std::string(10, '\0'));
}

}  // namespace

TEST(IoFile, MemoryAndDiskBehaveAlike) {
    auto mem = io::memory_file("cursor.dbf");
    EXPECT_EQ(mem->name(), "cursor.dbf");
    exercise(*mem);
    auto path = (temp_dir() / "alike.bin").string();
    auto disk = io::create_disk_file(path);
    exercise(*disk);
    disk->sync();
    fs::remove(path);
}

TEST(IoFile, OpenErrorsCarryTheirNumbers) {
    try {
        io::open_disk_file((temp_dir() / "absent.dbf").string(), io::OpenMode::ReadOnly);
        FAIL() << "opened a missing file";
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kFileNotFound);
        EXPECT_NE(e.message().find("absent.dbf"), std::string::npos);
    }
    auto path = (temp_dir() / "ro.bin").string();
    io::create_disk_file(path)->write_at(0, "x", 1);
    auto ro = io::open_disk_file(path, io::OpenMode::ReadOnly);
    EXPECT_TRUE(ro->read_only());
    try {
        ro->write_at(0, "y", 1);
        FAIL() << "wrote through a read-only file";
    } catch (const zorp::Error& e) {
        EXPECT_EQ(e.number(), zorp::err::kAccessDenied);
    }
    fs::remove(path);
}

// Open-file-description locks conflict between two opens of the same file even inside one
// process, and survive the closing of another descriptor of that file.
TEST(IoFile, ByteRangeLocksConflictBetweenOpens) {
    auto path = (temp_dir() / "locks.dbf").string();
    io::create_disk_file(path);
    auto a = io::open_disk_file(path, io::OpenMode::ReadWrite);
    auto b = io::open_disk_file(path, io::OpenMode::ReadWrite);
    const std::uint64_t header = 0x7FFFFFFE;
    EXPECT_TRUE(a->try_lock(header, 1));
    EXPECT_TRUE(a->try_lock(header, 1)) << "re-locking one's own range succeeds";
    EXPECT_FALSE(b->try_lock(header, 1));
    EXPECT_TRUE(b->try_lock(header - 1, 1)) << "a neighbouring byte is free";
    {
        auto c = io::open_disk_file(path, io::OpenMode::ReadWrite);
    }  // closing another descriptor keeps a's lock
    EXPECT_FALSE(b->try_lock(header, 1));
    a->unlock(header, 1);
    EXPECT_TRUE(b->try_lock(header, 1));
    auto m = io::memory_file("m");
    EXPECT_TRUE(m->try_lock(0, 1));
    fs::remove(path);
}
