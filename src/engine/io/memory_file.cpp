// Memory files: the storage of cursors. Private to the process, so every lock is granted.
#include "engine/io/file.h"
#include "platform/error.h"

#include <cstring>
#include <string>

namespace zorp::engine::io {
namespace {

class MemoryFile final : public File {
  public:
    explicit MemoryFile(std::string name) : name_(std::move(name)) {}

    const std::string& name() const override { return name_; }

    std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) override {
        if (offset >= bytes_.size()) return 0;
        std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - offset);
        std::memcpy(buf, bytes_.data() + offset, count);
        return count;
    }

    void write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        if (n == 0) return;
        if (offset + n > bytes_.size()) {
            if (offset + n > bytes_.max_size())
                throw Error(err::kNotEnoughMemory, "not enough memory for " + name_);
            // Grow geometrically: cursors are filled by many small appends.
            if (offset + n > bytes_.capacity())
                bytes_.reserve(std::max<std::uint64_t>(offset + n, bytes_.capacity() * 2));
            bytes_.resize(offset + n, '\0');
        }
        std::memcpy(bytes_.data() + offset, buf, n);
    }

    std::uint64_t size() override { return bytes_.size(); }
    void truncate(std::uint64_t size) override { bytes_.resize(size, '\0'); }
    void sync() override {}
    bool try_lock(std::uint64_t, std::uint64_t) override { return true; }
    void unlock(std::uint64_t, std::uint64_t) override {}
    bool read_only() const override { return false; }

  private:
    std::string name_;
    std::string bytes_;
};

}  // namespace

std::unique_ptr<File> memory_file(std::string name) {
    return std::make_unique<MemoryFile>(std::move(name));
}

}  // namespace zorp::engine::io
