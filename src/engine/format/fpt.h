// FPT memo files (also a container's DCT). Big-endian header: next free block at 0, block size
// at 6; each value is a block with an 8-byte prefix (type, length) and its bytes. There is no
// free list: a rewritten value reuses its own blocks when it fits in them, otherwise it goes to
// the next free block and the old blocks become garbage until the table is packed.
//
// MemoFile works over an io::File it does not own. Every read is checked against the file's
// size, so a block past the end is an Error naming the file and the block, never garbage.
#pragma once

#include "engine/io/file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zorp::engine::format {

inline constexpr std::uint32_t kMemoTypePicture = 0;
inline constexpr std::uint32_t kMemoTypeText = 1;
inline constexpr std::uint32_t kMemoTypeGeneral = 2;
inline constexpr std::uint16_t kDefaultBlockSize = 64;
inline constexpr std::uint64_t kMemoLockOffset = 0x40000000;

class MemoFile {
  public:
    // Reads and validates the header (block size not 0, next free inside reason).
    explicit MemoFile(io::File& file);
    // Writes a fresh header into an empty file and returns the memo file over it.
    static MemoFile create(io::File& file, std::uint16_t block_size = kDefaultBlockSize);
    // A dBASE memo file (.dbt of a 0x83 table), read only: values end at 0x1A (dBASE III) or
    // carry a length after FF FF 08 00 (dBASE IV). Packing or restructuring the table converts
    // its memos to an FPT file.
    static MemoFile open_dbt(io::File& file);
    bool read_only_format() const { return dbt_; }

    io::File& file() { return *file_; }
    std::uint32_t block_size() const { return block_size_; }
    std::uint32_t next_free() const { return next_free_; }
    std::uint32_t first_data_block() const {
        return dbt_ ? 1 : (512 + block_size_ - 1) / block_size_;
    }

    // The bytes stored at `block` (0: empty). Throws zorp::Error naming the file when the block
    // or its length lies past the end of the file.
    std::string read(std::uint32_t block, std::uint32_t* type = nullptr);
    // The same bytes handed to `sink` in order, at most `piece` bytes at a time, so a large
    // value is never held whole (the same checks first). Returns the value's length.
    using Sink = std::function<void(std::string_view piece)>;
    std::uint64_t read_pieces(std::uint32_t block, std::size_t piece, const Sink& sink);
    // A problem description for the value at `block`, or "" when it reads cleanly. `end`, when
    // given, receives the first block after the value.
    std::string check(std::uint32_t block, std::uint64_t* end = nullptr);
    // What is wrong with the header's next free block, or "": before the first data block,
    // past the end of the file, or on a stored value (next free inside used blocks). write()
    // refuses a memo file with such a header, whose next allocation could land on live data.
    std::string header_problem();
    // Sets next free to the end of the file, after every value still readable (the repair of a
    // header that header_problem() rejects, or whose next free lies inside used blocks); returns
    // what was changed, "" when next free was there already.
    std::string mend_header();

    // Stores `bytes` and returns the block that holds it (0 for empty bytes: no block is
    // written). Throws zorp::Error naming the file when header_problem() finds damage. When
    // `reuse_block` is not 0 and the value fits the blocks it occupied, it is overwritten in place;
    // otherwise a new value is written at next free and the header's next free advances. A caller
    // that must keep the old value (a buffered row, a journal) passes 0.
    std::uint32_t write(std::string_view bytes, std::uint32_t type = kMemoTypeText,
                        std::uint32_t reuse_block = 0);

    // Re-reads next free from the header (another process may have allocated).
    void refresh();

  private:
    MemoFile(io::File& file, std::uint32_t block_size, std::uint32_t next_free)
        : file_(&file), block_size_(block_size), next_free_(next_free) {}
    std::string read_dbt(std::uint32_t block);
    std::uint32_t blocks_for(std::uint64_t length) const {
        return static_cast<std::uint32_t>((8 + length + block_size_ - 1) / block_size_);
    }
    io::File* file_;
    std::uint32_t block_size_;
    std::uint32_t next_free_;
    bool dbt_ = false;
};

}  // namespace zorp::engine::format
