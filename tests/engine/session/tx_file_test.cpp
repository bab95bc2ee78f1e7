// The transaction overlay and the journal against a model: a stack of whole-file copies, one
// per level. Random writes, truncations, nested begins, ends and rollbacks must read back as
// the model's top copy, and the disk file must equal the model after each outermost end.
#include "engine/session/tx_file.h"
#include "engine/io/file.h"
#include "engine/session/journal.h"
#include "engine/session/transaction.h"
#include "platform/error.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zorp::engine;
using namespace zorp::engine::session;

namespace {

using zorp::testing::TempDir;

std::string read_all(io::File& f) {
    std::string s(f.size(), '\0');
    s.resize(f.read_at(0, s.data(), s.size()));
    return s;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OverlayLayer, CoalescesOverlappingAndAdjacentWrites) {
    OverlayLayer layer;
    layer.write(10, "abc", 3);
    layer.write(13, "de", 2);    // adjacent: joins
    layer.write(20, "xyz", 3);   // apart
    layer.write(8, "12345", 5);  // overlaps the first, reaches its middle
    ASSERT_EQ(layer.extents.size(), 2u);
    EXPECT_EQ(layer.extents.at(8), "12345de");
    layer.write(15, "QRSTU", 5);  // adjacent to both: one extent
    ASSERT_EQ(layer.extents.size(), 1u);
    EXPECT_EQ(layer.extents.at(8), "12345deQRSTUxyz");
    layer.write(9, "-", 1);  // inside
    EXPECT_EQ(layer.extents.at(8), "1-345deQRSTUxyz");
    layer.truncate(12);
    EXPECT_EQ(layer.extents.at(8), "1-34");
    EXPECT_EQ(*layer.cut, 12u);
}

TEST(TxFile, PassesThroughOutsideATransaction) {
    Transactions tx;
    TxFile f(io::memory_file("m.dbf"), &tx);
    f.write_at(0, "hello", 5);
    EXPECT_EQ(f.base().size(), 5u);
    EXPECT_EQ(f.depth(), 0);
}

TEST(TxFile, RandomOperationsMatchTheModel) {
    TempDir dir;
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const std::string path = dir / ("t" + std::to_string(round % 3) + ".dbf");
        if (!fs::exists(path)) io::create_disk_file(path);
        Transactions tx;
        TxFile f(io::open_disk_file(path, io::OpenMode::ReadWrite), &tx);
        if (round % 2 == 1) f.enable_read_cache();   // and gaps joined at commit
        if (round % 4 >= 2) f.set_spill_after(400);  // the outermost level moves to disk often
        std::vector<std::string> model{slurp(path)};
        for (int step = 0; step < 300; ++step) {
            const int op = static_cast<int>(rng() % 100);
            std::string& top = model.back();
            if (op < 55) {
                const std::uint64_t off = rng() % 3000;
                std::string data(1 + rng() % 200, static_cast<char>('a' + rng() % 26));
                f.write_at(off, data.data(), data.size());
                if (top.size() < off + data.size()) top.resize(off + data.size(), '\0');
                top.replace(off, data.size(), data);
            } else if (op < 60) {
                const std::uint64_t size = rng() % 2500;
                f.truncate(size);
                top.resize(size, '\0');
            } else if (op < 72 && tx.level() < Transactions::kMaxLevel) {
                tx.begin();
                model.push_back(model.back());
            } else if (op < 86 && tx.level() > 0) {
                tx.end();
                std::string done = std::move(model.back());
                model.pop_back();
                model.back() = std::move(done);
                if (tx.level() == 0) {
                    ASSERT_EQ(slurp(path), model.back()) << "after commit";
                }
            } else if (op < 94 && tx.level() > 0) {
                tx.rollback();
                model.pop_back();
            } else {
                const std::uint64_t off = rng() % 3200;
                char buf[300];
                const std::size_t n = f.read_at(off, buf, sizeof buf);
                const std::string& m = model.back();
                const std::size_t expect =
                    off >= m.size() ? 0 : std::min<std::size_t>(300, m.size() - off);
                ASSERT_EQ(n, expect);
                ASSERT_EQ(std::string(buf, n), m.substr(off < m.size() ? off : m.size(), n));
            }
            ASSERT_EQ(f.size(), model.back().size())
                << "round " << round << " step " << step << " op " << op << " level " << tx.level();
        }
        ASSERT_EQ(read_all(f), model.back());
        tx.rollback_all();
        ASSERT_EQ(read_all(f), model.front());
        ASSERT_EQ(slurp(path), model.front());
    }
    EXPECT_FALSE(journal::any_journal(dir.path()));
}

// Small writes scattered over a larger file, as record changes are: reads clear of every
// write, touching one, or straddling several must all see the level's bytes exactly.
TEST(TxFile, ScatteredWritesReadBackExactly) {
    TempDir dir;
    std::mt19937 rng(11);
    for (bool cached : {false, true}) {
        const std::string path = dir / (cached ? "c.dbf" : "u.dbf");
        std::string model(64 * 1024, '\0');
        for (char& c : model) c = static_cast<char>('A' + rng() % 26);
        io::create_disk_file(path)->write_at(0, model.data(), model.size());
        Transactions tx;
        TxFile f(io::open_disk_file(path, io::OpenMode::ReadWrite), &tx);
        if (cached) f.enable_read_cache();
        tx.begin();
        for (int step = 0; step < 4000; ++step) {
            const std::uint64_t off = rng() % 66000;
            if (rng() % 3 == 0) {
                std::string data(1 + rng() % 80, static_cast<char>('a' + rng() % 26));
                f.write_at(off, data.data(), data.size());
                if (model.size() < off + data.size()) model.resize(off + data.size(), '\0');
                model.replace(off, data.size(), data);
            } else {
                char buf[200];
                const std::size_t n = f.read_at(off, buf, 1 + rng() % sizeof buf);
                const std::size_t expect =
                    off >= model.size() ? 0 : std::min<std::size_t>(n, model.size() - off);
                ASSERT_EQ(n, expect) << "step " << step;
                ASSERT_EQ(std::string(buf, n),
                          model.substr(std::min<std::size_t>(off, model.size()), n))
                    << "step " << step;
            }
        }
        tx.end();
        EXPECT_EQ(slurp(path), model);
    }
}

// With the read cache on, the commit joins nearby writes into one run filled with the file's
// bytes between them; gaps past the file's old end are zeros, and a truncation inside the
// transaction is honoured (bytes cut away do not come back in a gap).
TEST(TxFile, CommitJoinsNearbyWritesWithTheFilesBytesBetween) {
    TempDir dir;
    for (bool truncated : {false, true}) {
        const std::string path = dir / (truncated ? "t.dbf" : "n.dbf");
        std::string model(100, '\0');
        for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('A' + i % 26);
        io::create_disk_file(path)->write_at(0, model.data(), model.size());
        Transactions tx;
        TxFile f(io::open_disk_file(path, io::OpenMode::ReadWrite), &tx);
        f.enable_read_cache();
        tx.begin();
        if (truncated) {
            f.truncate(70);
            model.resize(70);
        }
        auto write = [&](std::uint64_t off, const std::string& data) {
            f.write_at(off, data.data(), data.size());
            if (model.size() < off + data.size()) model.resize(off + data.size(), '\0');
            model.replace(off, data.size(), data);
        };
        write(10, "0123");
        write(50, "abcdefghij");
        write(90, std::string(20, 'x'));  // reaches past the old end
        write(150, "tail");               // the gap before it lies past the old end
        write(5000, "far");               // too far to join
        tx.end();
        EXPECT_EQ(slurp(path), model) << (truncated ? "truncated" : "not truncated");
    }
}

TEST(Transactions, CommitSpansFilesAndSurvivesClosingAFile) {
    TempDir dir;
    const std::string a = dir / "a.dbf", b = dir / "b.cdx";
    io::create_disk_file(a);
    io::create_disk_file(b);
    Transactions tx;
    tx.set_journal_folder(dir.path());
    auto fa = std::make_unique<TxFile>(io::open_disk_file(a, io::OpenMode::ReadWrite), &tx);
    TxFile fb(io::open_disk_file(b, io::OpenMode::ReadWrite), &tx);
    tx.begin();
    fa->write_at(0, "AAAA", 4);
    tx.begin();
    fb.write_at(100, "BB", 2);
    tx.end();
    fa.reset();  // closed inside the transaction: its writes still belong to it
    EXPECT_EQ(slurp(a), "");
    EXPECT_EQ(slurp(b), "");
    tx.end();
    EXPECT_EQ(slurp(a), "AAAA");
    EXPECT_EQ(slurp(b).size(), 102u);
    EXPECT_EQ(slurp(b).substr(100), "BB");
}

TEST(Transactions, LevelErrorsAndListeners) {
    Transactions tx;
    std::vector<TxEvent> events;
    tx.subscribe([&](TxEvent e) { events.push_back(e); });
    EXPECT_THROW(tx.end(), zorp::Error);
    EXPECT_THROW(tx.rollback(), zorp::Error);
    for (int i = 0; i < Transactions::kMaxLevel; ++i) tx.begin();
    EXPECT_THROW(tx.begin(), zorp::Error);
    EXPECT_EQ(tx.level(), 5);
    tx.rollback_all();
    EXPECT_EQ(tx.level(), 0);
    EXPECT_EQ(events.size(), 6u);  // five rollbacks, then the end of the outermost level
    EXPECT_EQ(events.back(), TxEvent::Finished);
}

TEST(Transactions, UnlocksInsideATransactionWaitForItsEnd) {
    TempDir dir;
    const std::string path = dir / "m.fpt";
    io::create_disk_file(path);
    Transactions tx;
    TxFile mine(io::open_disk_file(path, io::OpenMode::ReadWrite), &tx);
    auto other = io::open_disk_file(path, io::OpenMode::ReadWrite);  // another user
    tx.begin();
    tx.begin();
    ASSERT_TRUE(mine.try_lock(0x40000000, 1));
    mine.write_at(512, "new block", 9);  // what the lock guards is not on disk yet
    mine.unlock(0x40000000, 1);
    EXPECT_FALSE(other->try_lock(0x40000000, 1));
    tx.end();
    EXPECT_FALSE(other->try_lock(0x40000000, 1));
    tx.end();
    EXPECT_TRUE(other->try_lock(0x40000000, 1));
    other->unlock(0x40000000, 1);
    // Outside a transaction an unlock is immediate.
    ASSERT_TRUE(mine.try_lock(7, 1));
    mine.unlock(7, 1);
    EXPECT_TRUE(other->try_lock(7, 1));
}

TEST(Journal, RecoveryReplaysCommittedAndDropsIncompleteJournals) {
    TempDir dir;
    const std::string a = dir / "a.dbf";
    {
        auto f = io::create_disk_file(a);
        f->write_at(0, "0123456789", 10);
    }
    OverlayLayer changes;
    changes.write(2, "xy", 2);
    changes.write(20, "tail", 4);
    // Commit that dies right after the journal got its final name: nothing applied yet.
    {
        auto f = io::open_disk_file(a, io::OpenMode::ReadWrite);
        const pid_t child = ::fork();
        if (child == 0) {
            journal::set_crash_hook([](const char* point) {
                if (std::string(point) == "journal.committed") ::_exit(0);
            });
            journal::commit(dir.path(), {{a, f.get(), &changes}});
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(slurp(a), "0123456789");
    EXPECT_TRUE(journal::any_journal(dir.path()));
    auto report = journal::recover(dir.path());
    EXPECT_EQ(report.replayed, 1);
    std::string expected = "01xy456789";
    expected.resize(20, '\0');
    expected += "tail";
    EXPECT_EQ(slurp(a), expected);
    EXPECT_FALSE(journal::any_journal(dir.path()));

    // A journal cut short is not a commit: dropped, the file untouched.
    {
        std::ofstream torn(dir / ".zorptx-1-1-1.jnl", std::ios::binary);
        torn << "ZORPJNL\x01"
             << "F partial";
    }
    report = journal::recover(dir.path());
    EXPECT_EQ(report.replayed, 0);
    EXPECT_EQ(report.discarded, 1);
    EXPECT_EQ(slurp(a), expected);
}

// A transaction far larger than the memory it may hold: its writes spill to a scratch file,
// the journal (several chunks) is written from there, and a commit killed after the journal
// got its final name is completed by recovery from it.
TEST(Journal, ASpilledCommitKilledAfterTheJournalIsReplayed) {
    TempDir dir;
    const std::string path = dir / "big.dbf";
    std::string model(1 << 20, '.');
    io::create_disk_file(path)->write_at(0, model.data(), model.size());
    const pid_t child = ::fork();
    if (child == 0) {
        Transactions tx;
        TxFile f(io::open_disk_file(path, io::OpenMode::ReadWrite), &tx);
        f.set_spill_after(64 * 1024);
        tx.set_journal_folder(dir.path());
        tx.begin();
        std::mt19937 rng(3);
        for (int i = 0; i < 4000; ++i) {  // scattered records, and appends past the end
            std::string data(1 + rng() % 1500, static_cast<char>('a' + rng() % 26));
            f.write_at(rng() % (3 << 20), data.data(), data.size());
        }
        journal::set_crash_hook([](const char* point) {
            if (std::string(point) == "journal.committed") ::_exit(0);
        });
        tx.end();
        ::_exit(1);
    }
    // The same writes on the model.
    std::mt19937 rng(3);
    for (int i = 0; i < 4000; ++i) {
        std::string data(1 + rng() % 1500, static_cast<char>('a' + rng() % 26));
        const std::size_t off = rng() % (3 << 20);
        if (model.size() < off + data.size()) model.resize(off + data.size(), '\0');
        model.replace(off, data.size(), data);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(path), std::string(1 << 20, '.'));
    EXPECT_EQ(journal::recover(dir.path()).replayed, 1);
    EXPECT_EQ(slurp(path), model);
    for (const auto& e : fs::directory_iterator(dir.path()))  // the scratch file had no name
        EXPECT_EQ(e.path().filename().string().rfind(".zorpspill", 0), std::string::npos);
}

TEST(Journal, ChecksumSeesEveryByte) {
    std::string data(1000, 'q');
    const auto base = journal::checksum(data.data(), data.size());
    for (std::size_t i : {0u, 31u, 32u, 500u, 999u}) {
        std::string copy = data;
        copy[i] ^= 1;
        EXPECT_NE(journal::checksum(copy.data(), copy.size()), base) << i;
    }
    EXPECT_NE(journal::checksum(data.data(), 999), base);
}

}  // namespace

// The folder is listed once and then only when a journal appears: whoever else makes one
// (another process, or a forked child that shares this process's watch) is always noticed,
// and the child never takes the notice from its parent.
TEST(Journal, AJournalMadeByAnotherProcessIsAlwaysNoticed) {
    TempDir dir;
    const std::string folder = dir.path();
    EXPECT_FALSE(journal::may_hold_journal(folder));
    EXPECT_FALSE(journal::may_hold_journal(folder + "/"));
    const std::string other = dir / ".zorptx-999999-0-1.tmp";
    std::ofstream(other) << "x";
    EXPECT_TRUE(journal::may_hold_journal(folder));
    fs::rename(other, dir / ".zorptx-999999-0-1.jnl");
    EXPECT_TRUE(journal::may_hold_journal(folder));
    fs::remove(dir / ".zorptx-999999-0-1.jnl");
    EXPECT_FALSE(journal::may_hold_journal(folder));
    std::ofstream(dir / "plain.dbf") << "x";  // not a journal: no listing needed
    EXPECT_FALSE(journal::may_hold_journal(folder));

    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(dir / ".zorptx-999998-0-1.jnl") << "x";
        ::_exit(journal::may_hold_journal(folder) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child missed the journal it made";
    EXPECT_TRUE(journal::may_hold_journal(folder)) << "the parent missed the child's journal";
    fs::remove(dir / ".zorptx-999998-0-1.jnl");
    EXPECT_FALSE(journal::may_hold_journal(folder));
}
