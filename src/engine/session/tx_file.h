// TxFile: the io::File every table, memo and index file of a session is opened through. Outside
// a transaction it passes each call to the file below. Inside one, writes go to a private
// overlay of byte ranges instead: this process reads them back, other processes do not see
// them. The overlay keeps one layer per transaction level, so rolling back the innermost level
// discards exactly what that level wrote. At the outermost END TRANSACTION the Transactions
// object (transaction.h) writes every file's overlay through one journal and applies it.
//
// Only the bytes actually written are held and later applied, never whole pages: a record
// written by another process beside ours is not overwritten with a stale copy.
//
// Not thread-safe; one session uses its files from one thread.
#pragma once

#include "engine/io/file.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorp::engine::session {

class Transactions;

// Non-overlapping, non-adjacent written ranges: start offset -> bytes.
using ExtentMap = std::map<std::uint64_t, std::string>;

// Written bytes moved out of memory: an unnamed scratch file that holds them at their own
// offsets (sparse), and the ranges it holds (start -> end, disjoint, not adjacent).
struct Spill {
    std::unique_ptr<io::File> file;
    std::map<std::uint64_t, std::uint64_t> ranges;

    void add(std::uint64_t start, std::uint64_t end);
    void cut(std::uint64_t size);
    std::uint64_t end() const { return ranges.empty() ? 0 : std::prev(ranges.end())->second; }
};

// One level's private writes. When the level truncated the file, `cut` is the lowest size it
// cut to (bytes of the levels below from there on no longer exist: zeros unless written
// again) and `sized` the size of its last truncation (the file may have grown past it since).
// The outermost level of a large transaction keeps its older writes in `spill`; `extents`
// are newer and lie over them.
struct OverlayLayer {
    ExtentMap extents;
    std::shared_ptr<Spill> spill;
    std::optional<std::uint64_t> cut;
    std::optional<std::uint64_t> sized;

    void write(std::uint64_t offset, const void* data, std::size_t n);
    void truncate(std::uint64_t size);
    // Folds `upper` (written after this layer) into this one.
    void absorb(OverlayLayer&& upper);
    std::uint64_t end() const;  // end of the last written byte (0 when none)
    bool empty() const { return extents.empty() && !cut && !(spill && !spill->ranges.empty()); }
    // Every write in the order to apply it (spilled ranges, then the extents over them), in
    // pieces of at most 1 MiB; the pointer is valid during the call only.
    template <class F>
    void for_each_write(F&& visit) const;
    void read_spilled(std::uint64_t offset, char* buf, std::size_t n) const;
};

template <class F>
void OverlayLayer::for_each_write(F&& visit) const {
    if (spill) {
        std::string buf;
        for (const auto& [start, end] : spill->ranges)
            for (std::uint64_t at = start; at < end;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 1 << 20));
                buf.resize(n);
                read_spilled(at, buf.data(), n);
                visit(at, static_cast<const char*>(buf.data()), n);
                at += n;
            }
    }
    for (const auto& [offset, bytes] : extents) visit(offset, bytes.data(), bytes.size());
}

class TxFile final : public io::File {
  public:
    // `tx` may be null: the file then never holds writes back (memory cursors, read-only use).
    TxFile(std::unique_ptr<io::File> base, Transactions* tx);
    ~TxFile() override;
    TxFile(const TxFile&) = delete;
    TxFile& operator=(const TxFile&) = delete;

    const std::string& name() const override { return base_->name(); }
    std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) override;
    void write_at(std::uint64_t offset, const void* buf, std::size_t n) override;
    std::uint64_t size() override;
    void truncate(std::uint64_t size) override;
    // Inside a transaction there is nothing of ours on disk yet to make durable.
    void sync() override;
    bool try_lock(std::uint64_t offset, std::uint64_t length) override {
        return base_->try_lock(offset, length);
    }
    // Inside a transaction a lock stays until the outermost level ends: what it guarded (an
    // allocated memo block, a changed row) is not on disk before then.
    void unlock(std::uint64_t offset, std::uint64_t length) override;
    // A lock taken only to read under it (nothing written that it guards): released at once,
    // inside a transaction too, or it would be held to the end unbeknown to its taker.
    void unlock_now(std::uint64_t offset, std::uint64_t length);
    void release_deferred_unlocks();  // Transactions, when the outermost level has ended
    bool read_only() const override { return base_->read_only(); }

    io::File& base() { return *base_; }

    // For files nobody else writes (a table opened exclusively): reads of the file below are
    // served from a page cache, so a search that revisits a page makes no system call.
    void enable_read_cache() { cache_on_ = true; }
    static constexpr std::size_t kReadCacheBytes = std::size_t{32} << 20;
    // Forgets cached pages (the file below was written past this object).
    void drop_read_cache();

    // Used by Transactions. depth() is the number of levels this file holds writes for.
    int depth() const { return static_cast<int>(layers_.size()); }
    void merge_top();    // the innermost level ended inside an outer one
    void discard_top();  // the innermost level was rolled back
    // The outermost level, for the journal; take_outermost() also empties the overlay.
    const OverlayLayer& outermost() const { return layers_.front(); }
    OverlayLayer take_outermost();
    // With the read cache on (nobody else writes the file): joins outermost extents less than
    // `max_gap` apart, the gap filled with the file's bytes, so the commit makes few large
    // writes instead of many small ones.
    void coalesce_outermost(std::uint64_t max_gap);
    // Writes a layer to the file below: truncation first, then every extent.
    static void apply(io::File& file, const OverlayLayer& layer);
    // Bytes of writes held in memory by one file's outermost level before they move to its
    // spill file (a transaction of any size runs in bounded memory).
    static constexpr std::size_t kSpillAfterBytes = std::size_t{16} << 20;
    void set_spill_after(std::size_t bytes) { spill_after_ = bytes; }

  private:
    std::size_t read_level(std::size_t level, std::uint64_t offset, char* buf, std::size_t n);
    std::uint64_t size_level(std::size_t level);
    OverlayLayer& top_for_write();
    void spill_outermost();  // moves the outermost level's extents to its spill file
    // With the read cache on: joins spilled ranges less than `max_gap` apart.
    void join_spilled(std::uint64_t max_gap);
    static constexpr std::uint64_t kJoinGap = 4096;

    std::size_t read_base(std::uint64_t offset, char* buf, std::size_t n);
    std::uint64_t base_size();
    void base_written(std::uint64_t offset, std::size_t n);

    // Whether any level may hold writes in [offset, offset + n): a read clear of them all goes
    // to the file below without searching the extents.
    bool maybe_written(std::uint64_t offset, std::size_t n) const;
    void mark_written(std::uint64_t offset, std::size_t n);

    std::unique_ptr<io::File> base_;
    Transactions* tx_;
    std::vector<OverlayLayer> layers_;  // [0] = outermost level
    // By 64 bytes of the file: some level wrote there (kept until the overlay empties, so a
    // range may be marked that no level holds any more).
    std::vector<bool> written_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> deferred_unlocks_;
    bool cache_on_ = false;
    std::vector<std::unique_ptr<std::string>> pages_;  // by page number; bytes (short at end)
    std::size_t cached_pages_ = 0;
    std::optional<std::uint64_t> base_size_;
    std::size_t held_bytes_ = 0;  // written to the extents since the last spill (an upper bound)
    std::size_t spill_after_ = kSpillAfterBytes;
};

}  // namespace zorp::engine::session
