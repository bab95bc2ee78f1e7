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
#include <memory>
#include <string>

namespace zorp::engine::table {
namespace {

namespace fs = std::filesystem;

// Writes go through until the budget is spent; then every write fails.
struct Budget {
    long writes = -1;  // -1: unlimited
    bool spend() {
        if (writes == 0) return false;
        if (writes > 0) --writes;
        return true;
    }
};

class FailingFile final : public io::File {
  public:
    FailingFile(std::unique_ptr<io::File> file, std::shared_ptr<Budget> budget)
        : file_(std::move(file)), budget_(std::move(budget)) {}
    const std::string& name() const override { return file_->name(); }
    std::size_t read_at(std::uint64_t o, void* b, std::size_t n) override {
        return file_->read_at(o, b, n);
    }
    void write_at(std::uint64_t o, const void* b, std::size_t n) override {
        if (!budget_->spend()) throw Error(err::kGeneric, "simulated crash");
        file_->write_at(o, b, n);
    }
    std::uint64_t size() override { return file_->size(); }
    void truncate(std::uint64_t n) override {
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

TEST(IndexRebuild, StoppedAtAnyWriteLeavesAUsableIndex) {
    fs::path dir = fs::temp_directory_path() / ("zorp_cdx_crash_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "t.dbf").string();
    {
        Table t = Table::create(path, {{"code", 'C', 8}, {"n", 'I'}});
        for (int i = 1; i <= 3000; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::character("K" + std::to_string(i * 7919 % 3001)));
            t.put(image.data(), 1, Value::integer(i));
            t.append_record(image.data());
        }
        create_tag(t, {"code", "code", "", false, false, false});
        create_tag(t, {"n", "n", "", false, true, true});
        // Pages freed by changes, so the rebuilt file differs from the old one.
        for (std::uint32_t r = 1; r <= 3000; r += 3) t.set(r, 0, Value::character("Z"));
    }
    std::vector<std::uint32_t> code_order, n_order;
    {
        Table t = Table::open(path);
        code_order = in_order(t, "code");
        n_order = in_order(t, "n");
    }
    int stopped = 0;
    for (long budget = 0;; ++budget) {
        auto b = std::make_shared<Budget>();
        bool finished = false;
        {
            Table t = Table::open(std::make_unique<FailingIndexStorage>(path, b));
            b->writes = budget;
            try {
                reindex(t);
                finished = true;
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), "simulated crash");
                ++stopped;
            }
            b->writes = 0;  // the "crashed" process writes nothing more, not even on close
        }
        Table t = Table::open(path);
        std::vector<std::string> problems = t.check();
        EXPECT_TRUE(problems.empty())
            << "stopped after " << budget << " writes: " << problems.front();
        EXPECT_EQ(in_order(t, "code"), code_order) << budget;
        EXPECT_EQ(in_order(t, "n"), n_order) << budget;
        if (finished) break;
    }
    EXPECT_GE(stopped, 4);  // the switch points in between were all tried
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorp::engine::table
