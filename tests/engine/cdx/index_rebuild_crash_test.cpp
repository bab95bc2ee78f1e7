// A rebuild of the whole index stopped at any write (as by a crash: what was written stays,
// nothing after it happens) leaves an index that opens with every tag and is either the old
// one or the new one.
#include "engine/table/index_order.h"
#include "engine/table/index_structural.h"
#include "engine/table/table.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zorp::engine::table {
namespace {

namespace fs = std::filesystem;

// Writes go through until the budget is spent; then every write fails.
struct Budget {
    long writes = -1;  // -1: unlimited
    // With writes at 2, two calls succeed and later ones fail, because the count stays at 0 once
    // it gets there. A negative count is left alone, so it never runs out.
    bool spend() {
        if (writes == 0) return false;
        if (writes > 0) --writes;
        return true;
    }
};

// Forwards to the real file, but write_at and truncate must first spend from the budget. The
// budget is shared with the test, which can therefore change the limit after the file has been
// opened.
class FailingFile final : public io::File {
  public:
    FailingFile(std::unique_ptr<io::File> file, std::shared_ptr<Budget> budget)
        : file_(std::move(file)), budget_(std::move(budget)) {}
    const std::string& name() const override { return file_->name(); }
    std::size_t read_at(std::uint64_t o, void* b, std::size_t n) override {
        return file_->read_at(o, b, n);
    }
    void write_at(std::uint64_t o, const void* b, std::size_t n) override {
        // The budget is spent before the file is touched, so a refused write changes nothing and
        // an accepted one is passed on whole.
        if (!budget_->spend()) throw Error(err::kGeneric, "simulated crash");
        file_->write_at(o, b, n);
    }
    std::uint64_t size() override { return file_->size(); }
    void truncate(std::uint64_t n) override {
        // Changing the length alters the file as a write does, so it counts as a possible stopping
        // point.
        if (!budget_->spend()) throw Error(err::kGeneric, "simulated crash");
        file_->truncate(n);
    }
    void sync() override { file_->sync(); }
    bool try_lock(std::uint64_t o, std::uint64_t l) override { return file_->try_lock(o, l); }
    void unlock(std::uint64_t o, std::uint64_t l) override { file_->unlock(o, l); }
    bool read_only() const override { return file_->read_only(); }

  private:
    std::unique_ptr<io::File> file_;
    std::shared_ptr<Budget> budget_;
};

// Wraps the index file only; other parts come straight from the disk storage and never use up the
// budget.
class FailingIndexStorage final : public Storage {
  public:
    FailingIndexStorage(const std::string& path, std::shared_ptr<Budget> budget)
        : disk_(disk_storage(path)), budget_(std::move(budget)) {}
    std::string name(Part p) const override { return disk_->name(p); }
    bool exists(Part p) override { return disk_->exists(p); }
    std::unique_ptr<io::File> open(Part p, io::OpenMode m) override {
        return wrap(p, disk_->open(p, m));
    }
    std::unique_ptr<io::File> create(Part p) override { return wrap(p, disk_->create(p)); }
    void remove(Part p) override { disk_->remove(p); }
    // Replacement files are passed on unwrapped, so writes to them are not counted.
    std::unique_ptr<io::File> create_replacement(Part p) override {
        return disk_->create_replacement(p);
    }
    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> r) override {
        return disk_->commit_replacements(std::move(r));
    }
    void discard_replacements() override { disk_->discard_replacements(); }

  private:
    std::unique_ptr<io::File> wrap(Part p, std::unique_ptr<io::File> f) {
        if (p != Part::Index) return f;
        return std::make_unique<FailingFile>(std::move(f), budget_);
    }
    std::unique_ptr<Storage> disk_;
    std::shared_ptr<Budget> budget_;
};

std::vector<std::uint32_t> in_order(Table& t, const std::string& tag) {
    std::vector<std::uint32_t> out;
    Order o(t, tag);
    for (bool ok = o.first(); ok; ok = o.next()) out.push_back(o.recno());
    return out;
}

TagSpec spec(std::string name, std::string key, bool candidate = false) {
    return {std::move(name), std::move(key), "", false, candidate, false};
}

// Runs `operation` on the table at `path`, stopped after 0, 1, 2, ... index writes until it
// completes; after each stop the table reopens with every tag sound and the tags that were
// there before in the same order. Returns how many stops were tried.
int stop_at_every_write(const std::string& path, const std::function<void(Table&)>& operation,
                        const std::vector<std::string>& kept) {
    // The reference orders are read before any attempt, one list per entry of kept and at the same
    // position.
    std::vector<std::vector<std::uint32_t>> before;
    {
        Table t = Table::open(path);
        for (const auto& tag : kept) before.push_back(in_order(t, tag));
    }
    // Every attempt starts from the same files.
    const fs::path dbf(path), cdx = fs::path(path).replace_extension(".cdx");
    const fs::path dbf_copy = dbf.string() + ".orig", cdx_copy = cdx.string() + ".orig";
    fs::copy_file(dbf, dbf_copy, fs::copy_options::overwrite_existing);
    fs::copy_file(cdx, cdx_copy, fs::copy_options::overwrite_existing);
    int stopped = 0;
    // Budget 0 stops at the first index write, 1 at the second, and so on. The first budget that
    // lets the operation complete ends the loop; 1000 is only a guard against running forever.
    for (long budget = 0; budget < 1000; ++budget) {
        fs::copy_file(dbf_copy, dbf, fs::copy_options::overwrite_existing);
        fs::copy_file(cdx_copy, cdx, fs::copy_options::overwrite_existing);
        auto b = std::make_shared<Budget>();
        bool finished = false;
        {
            Table t = Table::open(std::make_unique<FailingIndexStorage>(path, b));
            // Set after the table is open, so the budget counts the operation's writes and none
            // made by opening.
            b->writes = budget;
            try {
                operation(t);
                finished = true;
            } catch (const Error& e) {
                // An Error with another message means the operation failed for its own reasons,
                // not because the budget ran out.
                EXPECT_EQ(e.message(), "simulated crash");
                ++stopped;
            }
            // This holds after a completed run too, so the operation must have written its index
            // in full by the time it returns.
            b->writes = 0;  // the "crashed" process writes nothing more, not even on close
        }
        Table t = Table::open(path);
        std::vector<std::string> problems = t.check();
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(problems.empty())
            << "stopped after " << budget << " writes: " << problems.front();
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(in_order(t, kept[i]), before[i]) << kept[i] << " after " << budget;
        // The files of the completed run stay in place, and the next call on the same path starts
        // from them.
        if (finished) return stopped;
    }
    ADD_FAILURE() << "the operation never completed";
    return stopped;
}

TEST(IndexCrash, StoppedAtAnyWriteLeavesAUsableIndex) {
    fs::path dir = fs::temp_directory_path() / ("zorp_cdx_crash_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "t.dbf").string();
    {
        Table t = Table::create(path, {{"code", 'C', 8}, {"n", 'I'}});
        for (int i = 1; i <= 3000; ++i) {
            std::string image = t.blank_record();
            // 3001 is prime, so the 3000 codes are distinct and arrive out of order: record 1 gets
            // K1917, record 2 gets K833.
            t.put(image.data(), 0, Value::character("K" + std::to_string(i * 7919 % 3001)));
            t.put(image.data(), 1, Value::integer(i));
            t.append_record(image.data());
        }
        create_tag(t, spec("code", "code"));
        create_tag(t, spec("n", "n", true));
        // Pages freed by changes, so the rebuilt file differs from the old one.
        for (std::uint32_t r = 1; r <= 3000; r += 3) t.set(r, 0, Value::character("Z"));
    }
    // The lower bound on stops shows that index writes really were interrupted; with no stops the
    // comparison inside would prove little.
    EXPECT_GE(stop_at_every_write(path, [](Table& t) { reindex(t); }, {"code", "n"}), 4);
    EXPECT_GE(
        stop_at_every_write(path, [](Table& t) { create_tag(t, spec("both", "code+STR(n)")); },
                            {"code", "n"}),
        2);
    // Depends on the call before it, whose completed run left the tag "both" in the file.
    EXPECT_GE(stop_at_every_write(path, [](Table& t) { delete_tag(t, "both"); }, {"code", "n"}), 1);
    // Here "code" is redefined over n, so its order may be the old or the new one, and only "n"
    // can be compared.
    EXPECT_GE(stop_at_every_write(path, [](Table& t) { create_tag(t, spec("code", "n")); }, {"n"}),
              2);
    // The directory name carries the process id, so parallel runs do not remove each other's
    // files.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorp::engine::table
