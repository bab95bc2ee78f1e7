// Memory files: the storage of cursors. Private to the process, so every lock is granted.
// The bytes live in fixed-size chunks rather than one growing buffer: a cursor filled by many
// small appends then never holds more than one chunk beyond its size, and growing never copies
// (a doubling buffer peaks at three times the data while it moves).
#include "engine/io/file.h"
#include "platform/error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::io {
namespace {

class MemoryFile final : public File {
  public:
    explicit MemoryFile(std::string name) : name_(std::move(name)) {}

    const std::string& name() const override { return name_; }

    std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) override {
        if (offset >= size_) return 0;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
        copy_out(offset, static_cast<char*>(buf), count);
        return count;
    }

    void write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
        if (n == 0) return;
        const std::uint64_t end = offset + n;
        if (end < offset || end / kChunk >= chunks_.max_size())
            throw Error(err::kNotEnoughMemory, "not enough memory for " + name_);
        try {
            while (chunks_.size() * kChunk < end) chunks_.push_back(new_chunk());
        } catch (const std::bad_alloc&) {
            throw Error(err::kNotEnoughMemory, "not enough memory for " + name_);
        }
        // Bytes between the old end and `offset` are already zero (chunks start zeroed, and
        // truncate clears the tail of the last chunk it keeps).
        const char* src = static_cast<const char*>(buf);
        std::uint64_t pos = offset;
        while (n > 0) {
            const std::size_t in = static_cast<std::size_t>(pos % kChunk);
            const std::size_t take = std::min(n, kChunk - in);
            std::memcpy(chunks_[pos / kChunk].get() + in, src, take);
            src += take;
            pos += take;
            n -= take;
        }
        size_ = std::max(size_, end);
    }

    std::uint64_t size() override { return size_; }

    void truncate(std::uint64_t size) override {
        if (size > size_) {
            // Growing: the new bytes are zero, as a disk file's would be.
            while (chunks_.size() * kChunk < size) chunks_.push_back(new_chunk());
        } else {
            chunks_.resize(static_cast<std::size_t>((size + kChunk - 1) / kChunk));
            if (size % kChunk != 0) {
                const std::size_t keep = static_cast<std::size_t>(size % kChunk);
                std::memset(chunks_.back().get() + keep, 0, kChunk - keep);
            }
        }
        size_ = size;
    }

    void sync() override {}
    bool try_lock(std::uint64_t, std::uint64_t) override { return true; }
    void unlock(std::uint64_t, std::uint64_t) override {}
    bool read_only() const override { return false; }

  private:
    static constexpr std::size_t kChunk = std::size_t{1} << 16;  // 64 KiB: small cursors stay small

    static std::unique_ptr<char[]> new_chunk() { return std::make_unique<char[]>(kChunk); }

    void copy_out(std::uint64_t pos, char* dst, std::size_t n) const {
        while (n > 0) {
            const std::size_t in = static_cast<std::size_t>(pos % kChunk);
            const std::size_t take = std::min(n, kChunk - in);
            std::memcpy(dst, chunks_[pos / kChunk].get() + in, take);
            dst += take;
            pos += take;
            n -= take;
        }
    }

    std::string name_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<File> memory_file(std::string name) {
    return std::make_unique<MemoryFile>(std::move(name));
}

}  // namespace zorp::engine::io
