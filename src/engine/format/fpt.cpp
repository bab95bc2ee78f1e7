// FPT memo blocks.
#include "engine/format/fpt.h"

#include "engine/format/bytes.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace zorp::engine::format {
namespace {
constexpr std::size_t kHeader = 512;

[[noreturn]] void corrupt(const io::File& file, const std::string& problem) {
    throw Error(err::kTableCorrupt, text::cp1252(file.name()) + ": " + problem);
}
}  // namespace

MemoFile::MemoFile(io::File& file) : file_(&file), block_size_(0), next_free_(0) {
    char h[8];
    if (file.read_at(0, h, sizeof h) != sizeof h) corrupt(file, "too short for a memo header");
    block_size_ = get_be16(h + 6);
    next_free_ = get_be32(h);
    // A next free that lags behind the file's end is tolerated: write() never places a value
    // before the end.
    if (block_size_ == 0) corrupt(file, "memo block size is 0");
}

MemoFile MemoFile::create(io::File& file, std::uint16_t block_size) {
    if (block_size == 0) block_size = kDefaultBlockSize;
    std::string h(kHeader, '\0');
    MemoFile m(file, block_size, 0);
    m.next_free_ = m.first_data_block();
    put_be32(h.data(), m.next_free_);
    put_be16(h.data() + 6, block_size);
    file.truncate(0);
    file.write_at(0, h.data(), h.size());
    return m;
}

MemoFile MemoFile::open_dbt(io::File& file) {
    char h[24];
    if (file.read_at(0, h, sizeof h) != sizeof h) corrupt(file, "too short for a memo header");
    // dBASE IV keeps its block length at 20; dBASE III always uses 512.
    std::uint32_t block_size = get_le16(h + 20);
    if (block_size == 0 || block_size % 512 != 0) block_size = 512;
    MemoFile m(file, block_size, get_le32(h));
    m.dbt_ = true;
    return m;
}

std::string MemoFile::read_dbt(std::uint32_t block) {
    const std::uint64_t size = file_->size();
    const std::uint64_t at = std::uint64_t(block) * block_size_;
    char prefix[8];
    if (file_->read_at(at, prefix, 8) == 8 && static_cast<unsigned char>(prefix[0]) == 0xFF &&
        static_cast<unsigned char>(prefix[1]) == 0xFF && prefix[2] == 0x08 && prefix[3] == 0) {
        const std::uint32_t length = get_le32(prefix + 4);
        if (length < 8 || at + length > size)
            corrupt(*file_,
                    "memo block " + std::to_string(block) + " runs past the end of the memo file");
        std::string bytes(length - 8, '\0');
        file_->read_at(at + 8, bytes.data(), bytes.size());
        return bytes;
    }
    std::string bytes;
    char chunk[512];
    for (std::uint64_t pos = at; pos < size;) {
        const std::size_t got = file_->read_at(pos, chunk, sizeof chunk);
        if (got == 0) break;
        const char* end = static_cast<const char*>(std::memchr(chunk, 0x1A, got));
        if (end) return bytes.append(chunk, static_cast<std::size_t>(end - chunk));
        bytes.append(chunk, got);
        pos += got;
    }
    return bytes;  // no end mark before the end of the file: what is there
}

void MemoFile::refresh() {
    char h[4];
    if (file_->read_at(0, h, 4) == 4) next_free_ = dbt_ ? get_le32(h) : get_be32(h);
}

std::string MemoFile::header_problem() {
    if (dbt_) return {};
    const std::uint64_t size = file_->size();
    const std::uint64_t end_block = (size + block_size_ - 1) / block_size_;
    const std::string next = "next free block " + std::to_string(next_free_);
    if (next_free_ < first_data_block()) return next + " lies inside the memo header";
    if (next_free_ > end_block)
        return next + " lies past the end of the memo file (" + std::to_string(end_block) +
               " blocks)";
    if (next_free_ < end_block) {
        // Bytes after next free: garbage a careless writer left is tolerated, a value is not.
        char prefix[8];
        const std::uint64_t at = std::uint64_t(next_free_) * block_size_;
        if (file_->read_at(at, prefix, 8) == 8) {
            const std::uint32_t type = get_be32(prefix);
            const std::uint64_t length = get_be32(prefix + 4);
            if (type <= kMemoTypeGeneral && length > 0 && at + 8 + length <= size)
                return next + " lies on a stored value (inside used blocks)";
        }
    }
    return {};
}

std::string MemoFile::mend_header() {
    if (dbt_) return {};
    // Every value that reads cleanly lies inside the file: next free at the file's end leaves
    // them all where they are, and the next value goes after them.
    const std::uint64_t end_block = (file_->size() + block_size_ - 1) / block_size_;
    const std::uint64_t next = std::max<std::uint64_t>(first_data_block(), end_block);
    if (next == next_free_) return {};
    if (next > 0xFFFFFFFFu) corrupt(*file_, "the memo file is too large to mend");
    const std::string what =
        "next free block " + std::to_string(next_free_) + " set to " + std::to_string(next);
    char h[4];
    put_be32(h, static_cast<std::uint32_t>(next));
    // One aligned 4-byte write: the header holds the old or the new number, never a mix.
    file_->write_at(0, h, 4);
    file_->sync();
    next_free_ = static_cast<std::uint32_t>(next);
    return what;
}

std::string MemoFile::check(std::uint32_t block, std::uint64_t* end) {
    if (end) *end = 0;
    if (block == 0) return {};
    const std::uint64_t size = file_->size();
    const std::uint64_t at = std::uint64_t(block) * block_size_;
    if (block < first_data_block())
        return "memo block " + std::to_string(block) + " lies inside the memo header";
    if (at + 8 > size)
        return "memo block " + std::to_string(block) + " is past the end of the memo file";
    if (dbt_) return {};
    char prefix[8];
    file_->read_at(at, prefix, 8);
    const std::uint64_t length = get_be32(prefix + 4);
    if (at + 8 + length > size)
        return "memo block " + std::to_string(block) + " holds " + std::to_string(length) +
               " bytes that run past the end of the memo file";
    if (end) *end = block + std::uint64_t(blocks_for(length));
    return {};
}

std::string MemoFile::read(std::uint32_t block, std::uint32_t* type) {
    if (type) *type = kMemoTypeText;
    if (block == 0) return {};
    if (std::string problem = check(block); !problem.empty()) corrupt(*file_, problem);
    if (dbt_) return read_dbt(block);
    const std::uint64_t at = std::uint64_t(block) * block_size_;
    char prefix[8];
    file_->read_at(at, prefix, 8);
    if (type) *type = get_be32(prefix);
    std::string bytes(get_be32(prefix + 4), '\0');
    file_->read_at(at + 8, bytes.data(), bytes.size());
    return bytes;
}

std::uint64_t MemoFile::read_pieces(std::uint32_t block, std::size_t piece, const Sink& sink) {
    if (block == 0) return 0;
    if (std::string problem = check(block); !problem.empty()) corrupt(*file_, problem);
    if (dbt_) {
        // dBASE values carry no length: they are small and read whole.
        const std::string bytes = read_dbt(block);
        if (!bytes.empty()) sink(bytes);
        return bytes.size();
    }
    const std::uint64_t at = std::uint64_t(block) * block_size_;
    char prefix[8];
    file_->read_at(at, prefix, 8);
    const std::uint64_t length = get_be32(prefix + 4);
    std::string buffer(std::min<std::uint64_t>(length, std::max<std::size_t>(piece, 1)), '\0');
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        file_->read_at(at + 8 + done, buffer.data(), n);
        sink(std::string_view(buffer.data(), n));
        done += n;
    }
    return length;
}

std::uint32_t MemoFile::write(std::string_view bytes, std::uint32_t type,
                              std::uint32_t reuse_block) {
    if (dbt_)
        throw Error(err::kAccessDenied, text::cp1252(file_->name()) +
                                            " is a dBASE memo file, kept read only: pack or "
                                            "restructure the table to convert it");
    if (bytes.empty()) return 0;
    if (bytes.size() > 0xFFFFFFF0u)
        throw Error(err::kGeneric, text::cp1252(file_->name()) + ": memo value too large");
    if (std::string problem = header_problem(); !problem.empty())
        throw Error(err::kTableCorrupt,
                    text::cp1252(file_->name()) + ": " + problem + "; nothing was written",
                    "the memo file must be repaired");
    const std::uint32_t needed = blocks_for(bytes.size());
    std::uint32_t block = 0;
    // The old value's blocks are reused only when its claimed length lies inside the file: a
    // damaged length could otherwise claim the blocks of other values and have them overwritten.
    std::uint64_t old_end = 0;
    if (reuse_block != 0 && check(reuse_block, &old_end).empty() &&
        old_end >= std::uint64_t(reuse_block) + needed)
        block = reuse_block;
    const bool fresh = block == 0;
    if (fresh) {
        // Never place a value over bytes already in the file, even when next free lags behind
        // (a header written by a careless writer): start after the end.
        const std::uint64_t size = file_->size();
        const std::uint64_t end_block = (size + block_size_ - 1) / block_size_;
        const std::uint64_t at =
            std::max<std::uint64_t>({next_free_, first_data_block(), end_block});
        if (at + needed > 0xFFFFFFFFu)
            throw Error(err::kGeneric, text::cp1252(file_->name()) + ": the memo file is full");
        block = static_cast<std::uint32_t>(at);
    }
    std::string out(8 + bytes.size(), '\0');
    put_be32(out.data(), type);
    put_be32(out.data() + 4, static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), out.begin() + 8);
    if (fresh)
        out.resize(std::size_t(needed) * block_size_, '\0');  // whole blocks: the end stays aligned
    file_->write_at(std::uint64_t(block) * block_size_, out.data(), out.size());
    if (fresh) {
        next_free_ = block + needed;
        char h[4];
        put_be32(h, next_free_);
        file_->write_at(0, h, 4);
    }
    return block;
}

}  // namespace zorp::engine::format
