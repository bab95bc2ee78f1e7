#include "engine/session/tx_file.h"

#include "engine/io/lock_wait.h"

#include "engine/session/transaction.h"
#include "platform/error.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>

#include <unistd.h>

namespace zorp::engine::session {

void Spill::add(std::uint64_t start, std::uint64_t end) {
    if (start >= end) return;
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= start) {
            start = prev->first;
            end = std::max(end, prev->second);
            it = ranges.erase(prev);
        }
    }
    while (it != ranges.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace_hint(it, start, end);
}

void Spill::cut(std::uint64_t size) {
    ranges.erase(ranges.lower_bound(size), ranges.end());
    if (!ranges.empty() && std::prev(ranges.end())->second > size)
        std::prev(ranges.end())->second = size;
}

void OverlayLayer::read_spilled(std::uint64_t offset, char* buf, std::size_t n) const {
    const std::size_t got = spill->file->read_at(offset, buf, n);
    if (got < n) std::memset(buf + got, 0, n - got);  // the scratch file is sparse
}

void OverlayLayer::write(std::uint64_t offset, const void* data, std::size_t n) {
    if (n == 0) return;
    const auto* p = static_cast<const char*>(data);
    const std::uint64_t end = offset + n;
    // The extent that starts at or before `offset` and reaches it (adjacent counts) grows in
    // place, so a run of appends costs amortised constant time per byte.
    auto it = extents.upper_bound(offset);
    if (it != extents.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.size() >= offset) it = prev;
    }
    // A write no extent reaches from before (a changed record) starts one holding its bytes.
    const bool fresh = it == extents.end() || it->first > offset;
    if (fresh) it = extents.emplace_hint(it, offset, std::string(p, n));
    std::string& s = it->second;
    const std::uint64_t start = it->first;
    if (!fresh) {
        if (s.size() < end - start) s.resize(end - start);
        std::memcpy(s.data() + (offset - start), p, n);
    }
    // Swallow the extents that the grown one now overlaps or touches.
    auto next = std::next(it);
    while (next != extents.end() && next->first <= start + s.size()) {
        const std::uint64_t next_end = next->first + next->second.size();
        if (next_end > start + s.size())
            s.append(next->second, start + s.size() - next->first, std::string::npos);
        next = extents.erase(next);
    }
}

void OverlayLayer::truncate(std::uint64_t size) {
    auto it = extents.lower_bound(size);
    extents.erase(it, extents.end());
    if (!extents.empty()) {
        auto last = std::prev(extents.end());
        if (last->first + last->second.size() > size) last->second.resize(size - last->first);
    }
    if (spill) spill->cut(size);
    cut = cut ? std::min(*cut, size) : size;
    sized = size;
}

void OverlayLayer::absorb(OverlayLayer&& upper) {
    if (upper.cut) truncate(*upper.cut);
    if (upper.sized) sized = upper.sized;
    if (extents.empty()) {
        extents = std::move(upper.extents);
        return;
    }
    for (auto& [offset, bytes] : upper.extents) write(offset, bytes.data(), bytes.size());
}

std::uint64_t OverlayLayer::end() const {
    const std::uint64_t spilled = spill ? spill->end() : 0;
    if (extents.empty()) return spilled;
    auto last = std::prev(extents.end());
    return std::max(spilled, last->first + last->second.size());
}

TxFile::TxFile(std::unique_ptr<io::File> base, Transactions* tx)
    : base_(std::move(base)), tx_(tx) {}

TxFile::~TxFile() {
    // Closing a file whose writes are still held: they belong to the transaction, which
    // commits or discards them with the rest.
    if (tx_ != nullptr) tx_->release(this, std::move(base_), std::move(layers_));
}

namespace {
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kGranule = 64;  // of the map of written bytes: about a record
constexpr std::size_t kMaxPages = TxFile::kReadCacheBytes / kPage;
constexpr std::size_t kDirectRead = 64 * 1024;
}  // namespace

void TxFile::drop_read_cache() {
    pages_.clear();
    cached_pages_ = 0;
    base_size_.reset();
}

std::uint64_t TxFile::base_size() {
    if (!cache_on_) return base_->size();
    if (!base_size_) base_size_ = base_->size();
    return *base_size_;
}

std::size_t TxFile::read_base(std::uint64_t offset, char* buf, std::size_t n) {
    // A long read (a table's read-ahead window) goes to the file directly: copying it through
    // the page cache costs more than it saves, and the file holds the same bytes.
    if (!cache_on_ || n >= kDirectRead) return base_->read_at(offset, buf, n);
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = offset + done;
        const std::uint64_t page = at / kPage;
        if (page >= pages_.size()) pages_.resize(static_cast<std::size_t>(page) + 1);
        std::unique_ptr<std::string>& slot = pages_[static_cast<std::size_t>(page)];
        if (!slot) {
            if (cached_pages_ >= kMaxPages) {
                for (auto& p : pages_) p.reset();
                cached_pages_ = 0;
            }
            auto bytes = std::make_unique<std::string>(kPage, '\0');
            bytes->resize(base_->read_at(page * kPage, bytes->data(), kPage));
            slot = std::move(bytes);
            ++cached_pages_;
        }
        const std::string& bytes = *slot;
        const std::size_t in_page = static_cast<std::size_t>(at - page * kPage);
        if (in_page >= bytes.size()) break;
        const std::size_t take = std::min(n - done, bytes.size() - in_page);
        std::memcpy(buf + done, bytes.data() + in_page, take);
        done += take;
        if (bytes.size() < kPage) break;  // end of file
    }
    return done;
}

void TxFile::base_written(std::uint64_t offset, std::size_t n) {
    if (!cache_on_ || n == 0) return;
    for (std::uint64_t p = offset / kPage; p <= (offset + n - 1) / kPage && p < pages_.size(); ++p)
        if (pages_[static_cast<std::size_t>(p)]) {
            pages_[static_cast<std::size_t>(p)].reset();
            --cached_pages_;
        }
    if (base_size_) base_size_ = std::max<std::uint64_t>(*base_size_, offset + n);
}

std::uint64_t TxFile::size_level(std::size_t level) {
    if (level == 0) return base_size();
    const OverlayLayer& layer = layers_[level - 1];
    const std::uint64_t below = layer.sized ? *layer.sized : size_level(level - 1);
    return std::max(below, layer.end());
}

std::size_t TxFile::read_level(std::size_t level, std::uint64_t offset, char* buf, std::size_t n) {
    if (level == 0) return read_base(offset, buf, n);
    const OverlayLayer& layer = layers_[level - 1];
    // What exists below is told by the short read there (a read ends only at the end), so no
    // level asks the file below for its size.
    std::size_t got = read_level(level - 1, offset, buf, n);
    if (layer.cut)
        got = static_cast<std::size_t>(
            std::min<std::uint64_t>(got, *layer.cut > offset ? *layer.cut - offset : 0));
    // This level's size: its last truncation's (else the size below), or its writes' end.
    auto past = [&](std::uint64_t at) { return at > offset ? at - offset : 0; };
    const std::uint64_t below = layer.sized ? past(*layer.sized) : got;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, std::max(below, past(layer.end()))));
    if (want == 0) return 0;
    if (got < want) std::memset(buf + got, 0, want - got);
    // Lay this level's writes over what lies below: the spilled ones, then the newer extents.
    const std::uint64_t end = offset + want;
    if (layer.spill) {
        const auto& ranges = layer.spill->ranges;
        auto r = ranges.upper_bound(offset);
        if (r != ranges.begin()) --r;
        for (; r != ranges.end() && r->first < end; ++r) {
            const std::uint64_t from = std::max(r->first, offset), to = std::min(r->second, end);
            if (from < to)
                layer.read_spilled(from, buf + (from - offset),
                                   static_cast<std::size_t>(to - from));
        }
    }
    auto it = layer.extents.upper_bound(offset);
    if (it != layer.extents.begin()) --it;
    for (; it != layer.extents.end() && it->first < end; ++it) {
        const std::uint64_t e_start = it->first, e_end = it->first + it->second.size();
        const std::uint64_t from = std::max(e_start, offset), to = std::min(e_end, end);
        if (from < to)
            std::memcpy(buf + (from - offset), it->second.data() + (from - e_start), to - from);
    }
    return want;
}

bool TxFile::maybe_written(std::uint64_t offset, std::size_t n) const {
    const std::uint64_t last = (offset + n - 1) / kGranule;
    for (std::uint64_t g = offset / kGranule; g <= last; ++g)
        if (g >= written_.size() || written_[static_cast<std::size_t>(g)]) return true;
    return false;
}

void TxFile::mark_written(std::uint64_t offset, std::size_t n) {
    if (n == 0) return;
    const std::uint64_t last = (offset + n - 1) / kGranule;
    // Granules past the vector count as written: it stops growing at 4 GiB of file.
    if (last >= written_.size() && last < (std::uint64_t{1} << 26))
        written_.resize(static_cast<std::size_t>(last) + 1);
    for (std::uint64_t g = offset / kGranule; g <= last && g < written_.size(); ++g)
        written_[static_cast<std::size_t>(g)] = true;
}

std::size_t TxFile::read_at(std::uint64_t offset, void* buf, std::size_t n) {
    char* out = static_cast<char*>(buf);
    if (layers_.empty()) return read_base(offset, out, n);
    if (layers_.size() == 1 && !layers_.front().cut && n > 0) {
        if (!maybe_written(offset, n) && read_base(offset, out, n) == n) return n;
        if (layers_.front().spill) return read_level(1, offset, out, n);
        // One level, no truncation: a read inside one written extent, or clear of all of them,
        // needs no merging (a changed record read back, an untouched one).
        const ExtentMap& extents = layers_.front().extents;
        auto next = extents.upper_bound(offset);
        bool clear = true;
        if (next != extents.begin()) {
            auto prev = std::prev(next);
            const std::uint64_t prev_end = prev->first + prev->second.size();
            if (offset + n <= prev_end) {
                std::memcpy(out, prev->second.data() + (offset - prev->first), n);
                return n;
            }
            clear = prev_end <= offset;
        }
        if (clear && (next == extents.end() || next->first >= offset + n) &&
            read_base(offset, out, n) == n)
            return n;  // short reads near the end take the general path
    }
    return read_level(layers_.size(), offset, out, n);
}

OverlayLayer& TxFile::top_for_write() {
    const int level = tx_->level();
    if (static_cast<int>(layers_.size()) < level) {
        if (layers_.empty()) tx_->enlist(this);
        layers_.resize(static_cast<std::size_t>(level));
    }
    return layers_.back();
}

void TxFile::write_at(std::uint64_t offset, const void* buf, std::size_t n) {
    if (tx_ == nullptr || tx_->level() == 0) {
        base_->write_at(offset, buf, n);
        base_written(offset, n);
        return;
    }
    top_for_write().write(offset, buf, n);
    mark_written(offset, n);
    held_bytes_ += n + 64;  // with the extent's own cost, roughly
    if (held_bytes_ > spill_after_ && layers_.size() == 1) spill_outermost();
}

namespace {

// An unnamed scratch file beside `beside` (on the same disk as the data, not in a temporary
// folder that may live in memory), else in the temporary folder.
std::unique_ptr<io::File> scratch_file(const std::string& beside) {
    static std::atomic<unsigned> counter{0};
    const std::string name =
        ".zorpspill-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::filesystem::path folder = std::filesystem::path(beside).parent_path();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string path = (folder / name).string();
        try {
            auto file = io::create_disk_file(path);
            ::unlink(path.c_str());
            return file;
        } catch (const Error&) {
            if (attempt == 1) throw;
            folder = std::filesystem::temp_directory_path();
        }
    }
    return nullptr;
}

}  // namespace

void TxFile::spill_outermost() {
    OverlayLayer& layer = layers_.front();
    held_bytes_ = 0;
    if (layer.extents.empty()) return;
    if (!layer.spill) {
        layer.spill = std::make_shared<Spill>();
        layer.spill->file = scratch_file(name());
    }
    // The extents are newer than what the scratch file holds: they overwrite it in place.
    for (const auto& [offset, bytes] : layer.extents) {
        layer.spill->file->write_at(offset, bytes.data(), bytes.size());
        layer.spill->add(offset, offset + bytes.size());
    }
    layer.extents.clear();
    // Nobody else writes the file: scattered records are joined with the file's bytes between
    // them, so the list of ranges stays short (about one per gap of the join's size).
    if (cache_on_) join_spilled(kJoinGap);
}

void TxFile::join_spilled(std::uint64_t max_gap) {
    OverlayLayer& layer = layers_.front();
    auto& ranges = layer.spill->ranges;
    std::string gap;
    for (auto it = ranges.begin(); it != ranges.end();) {
        auto next = std::next(it);
        if (next == ranges.end()) break;
        if (next->first - it->second > max_gap) {
            it = next;
            continue;
        }
        // The gap as this level sees it (the file's bytes, zeros past a truncation).
        gap.resize(static_cast<std::size_t>(next->first - it->second));
        read_level(1, it->second, gap.data(), gap.size());
        layer.spill->file->write_at(it->second, gap.data(), gap.size());
        it->second = next->second;
        ranges.erase(next);
    }
}

std::uint64_t TxFile::size() {
    if (layers_.empty()) return base_size();
    return size_level(layers_.size());
}

void TxFile::truncate(std::uint64_t size) {
    if (tx_ == nullptr || tx_->level() == 0) {
        base_->truncate(size);
        drop_read_cache();
        return;
    }
    top_for_write().truncate(size);
}

void TxFile::unlock(std::uint64_t offset, std::uint64_t length) {
    // A waiting slot guards nothing written: it goes at once (io::wait_for_lock).
    if (tx_ != nullptr && tx_->level() > 0 && offset < io::kWaitBase) {
        if (deferred_unlocks_.empty()) tx_->defer_unlocks(this);
        deferred_unlocks_.emplace_back(offset, length);
        return;
    }
    base_->unlock(offset, length);
}

void TxFile::unlock_now(std::uint64_t offset, std::uint64_t length) {
    base_->unlock(offset, length);
}

void TxFile::release_deferred_unlocks() {
    auto ranges = std::move(deferred_unlocks_);
    deferred_unlocks_.clear();
    for (auto [offset, length] : ranges) base_->unlock(offset, length);
}

void TxFile::sync() {
    if (layers_.empty()) base_->sync();
}

void TxFile::merge_top() {
    if (layers_.size() < 2) return;
    OverlayLayer top = std::move(layers_.back());
    layers_.pop_back();
    layers_.back().absorb(std::move(top));
}

void TxFile::discard_top() {
    if (!layers_.empty()) layers_.pop_back();
    if (layers_.empty()) {
        written_.clear();
        held_bytes_ = 0;
    }
}

OverlayLayer TxFile::take_outermost() {
    OverlayLayer layer = std::move(layers_.front());
    layers_.clear();
    written_.clear();
    held_bytes_ = 0;
    drop_read_cache();  // the commit wrote the file below directly
    return layer;
}

void TxFile::coalesce_outermost(std::uint64_t max_gap) {
    if (!cache_on_ || layers_.size() != 1) return;
    if (layers_.front().spill) {
        spill_outermost();  // everything moves to the scratch file, joined there
        join_spilled(max_gap);
        return;
    }
    if (layers_.front().extents.size() < 2) return;
    ExtentMap& extents = layers_.front().extents;
    // Runs of extents less than max_gap apart become one extent each, read back as this level
    // sees it: the file's bytes with the level's writes on top (zeros past a truncation).
    ExtentMap joined;
    for (auto it = extents.begin(); it != extents.end();) {
        auto last = it;
        std::size_t count = 1;
        for (auto next = std::next(it); next != extents.end(); ++next, ++count) {
            if (next->first - (last->first + last->second.size()) > max_gap) break;
            last = next;
        }
        const std::uint64_t start = it->first, end = last->first + last->second.size();
        auto after = std::next(last);
        if (count == 1) {
            joined.emplace_hint(joined.end(), start, std::move(it->second));
        } else if (!layers_.front().cut) {
            // Nothing truncated: the run is the extents with the file's bytes between them,
            // each byte copied once (the first extent's string grows in place).
            std::string run = std::move(it->second);
            run.reserve(static_cast<std::size_t>(end - start));
            for (auto next = std::next(it); next != after; ++next) {
                const std::size_t gap =
                    static_cast<std::size_t>(next->first - (start + run.size()));
                if (gap > 0) {
                    const std::size_t at = run.size();
                    run.resize(at + gap);
                    const std::size_t got = read_base(start + at, run.data() + at, gap);
                    if (got < gap) std::memset(run.data() + at + got, 0, gap - got);
                }
                run.append(next->second);
            }
            mark_written(start, run.size());
            joined.emplace_hint(joined.end(), start, std::move(run));
        } else {
            std::string run(static_cast<std::size_t>(end - start), '\0');
            run.resize(read_level(1, start, run.data(), run.size()));
            mark_written(start, run.size());
            joined.emplace_hint(joined.end(), start, std::move(run));
        }
        it = after;
    }
    extents = std::move(joined);
}

void TxFile::apply(io::File& file, const OverlayLayer& layer) {
    if (layer.cut) file.truncate(*layer.cut);
    if (layer.sized && *layer.sized != *layer.cut) file.truncate(*layer.sized);
    layer.for_each_write([&](std::uint64_t offset, const char* bytes, std::size_t n) {
        file.write_at(offset, bytes, n);
    });
}

}  // namespace zorp::engine::session
