// The streaming scan (xml_stream.h): a parser on a thread of its own handing batches of rows
// to the caller's thread, or the segmented scan for large files.
#include "libs/zpcorreo/xml_stream.h"

#include "libs/zpcorreo/xml_stream_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorp::zpcorreo {

using namespace stream;

namespace {

// At most four parsed batches wait at a time. The fifth push blocks until the consumer takes one,
// so a slow `on_row` holds back the reading instead of letting the queue grow with the file.
constexpr std::size_t kQueueDepth = 4;

// The handing over of batches between the parsing thread and the caller's thread.
class Channel final : public BatchSink {
  public:
    // Producer side. Returns false when the consumer has given up.
    bool push(std::unique_ptr<Batch> b) override {
        std::unique_lock lock(mu_);
        // Cancellation ends the wait as well as free space does. A batch refused for that reason
        // is destroyed with `b` and never queued.
        space_.wait(lock, [&] { return cancelled_ || full_.size() < kQueueDepth; });
        if (cancelled_) return false;
        full_.push_back(std::move(b));
        ready_.notify_one();
        return true;
    }
    // The producer must call this after its last push, whether or not the parse succeeded, or
    // `pop` would wait forever on an empty queue.
    void finish() {
        std::lock_guard lock(mu_);
        done_ = true;
        ready_.notify_one();
    }
    // Consumer side. nullptr once the producer finished and everything was taken.
    std::unique_ptr<Batch> pop() {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return done_ || !full_.empty(); });
        // The wait ends only on a queued batch or on `done_`, so an empty queue here means the
        // producer has finished. Batches queued before `finish` are still handed out first.
        if (full_.empty()) return nullptr;
        auto b = std::move(full_.front());
        full_.pop_front();
        space_.notify_one();
        return b;
    }
    // This refuses further pushes but neither empties the queue nor sets `done_`, so the consumer
    // must still pop until the producer finishes.
    void cancel() {
        std::lock_guard lock(mu_);
        cancelled_ = true;
        space_.notify_all();
    }
    bool cancelled() {
        std::lock_guard lock(mu_);
        return cancelled_;
    }
    // Spare batches, so arenas are reused rather than reallocated.
    std::unique_ptr<Batch> spare() override {
        std::lock_guard lock(mu_);
        if (spare_.empty()) return std::make_unique<Batch>();
        auto b = std::move(spare_.back());
        spare_.pop_back();
        b->clear();
        return b;
    }
    void give_back(std::unique_ptr<Batch> b) {
        std::lock_guard lock(mu_);
        spare_.push_back(std::move(b));
    }

  private:
    // Guards every field below. `ready_` wakes the consumer, `space_` the producer.
    std::mutex mu_;
    std::condition_variable ready_, space_;
    std::deque<std::unique_ptr<Batch>> full_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool done_ = false;
    bool cancelled_ = false;
};

using Source = std::function<std::size_t(char* buf, std::size_t n)>;  // 0 at the end

// Inputs up to this size are parsed on the caller's thread and their rows delivered after:
// starting and handing over to a parsing thread would cost more than the parse.
constexpr std::uint64_t kSameThreadBytes = 4 << 20;

// Keeps every batch (an input of at most kSameThreadBytes).
class Gather final : public BatchSink {
  public:
    bool push(std::unique_ptr<Batch> b) override {
        full.push_back(std::move(b));
        return true;
    }
    std::unique_ptr<Batch> spare() override { return std::make_unique<Batch>(); }
    std::vector<std::unique_ptr<Batch>> full;
};

// Parses the whole input before the first `on_row` call. As in `run_scan`, rows gathered before a
// parse failure are still delivered, with `parsed` left false.
ScanResult scan_here(const Source& source, const ScanOptions& options,
                     const std::function<void(const XmlRow&)>& on_row) {
    Gather gather;
    ScanResult result;
    {
        Collector collector(options, gather);
        bool ok = true;
        for (bool at_end = false; !at_end;) {
            if (!collector.feed_from(source, at_end)) {
                ok = false;
                break;
            }
        }
        // Flushing can fail too, so its result, not just that of the feeding, decides `parsed`.
        if (ok) ok = collector.flush();
        result.parsed = ok;
        result.error = collector.error();
        result.unreadable_encoding = collector.unreadable_encoding();
        result.root_matched = collector.root_matched();
    }
    std::vector<XmlAttribute> attrs;
    std::vector<XmlChild> children;
    for (auto& batch : gather.full) {
        result.rows += deliver(*batch, attrs, children, on_row);
        // Frees each batch once its rows are delivered rather than holding them all until the end.
        batch.reset();
    }
    return result;
}

ScanResult run_scan(const Source& source, const ScanOptions& options,
                    const std::function<void(const XmlRow&)>& on_row) {
    Channel channel;
    ScanResult result;
    // The producer writes these locals without a lock. That works because the caller's thread
    // reads them only after `join`.
    bool parsed = false;
    std::string error, unreadable;
    bool root_matched = false;
    std::thread producer([&] {
        Collector collector(options, channel);
        bool ok = true;
        for (bool at_end = false; !at_end;) {
            // Checked before each feed, so that a consumer's failure stops the reading even while
            // no batch is being pushed.
            if (channel.cancelled() || !collector.feed_from(source, at_end)) {
                ok = false;
                break;
            }
        }
        if (ok) ok = collector.flush();
        parsed = ok;
        error = collector.error();
        unreadable = collector.unreadable_encoding();
        root_matched = collector.root_matched();
        channel.finish();
    });
    std::vector<XmlAttribute> attrs;
    std::vector<XmlChild> children;
    std::exception_ptr failure;
    try {
        while (auto batch = channel.pop()) {
            result.rows += deliver(*batch, attrs, children, on_row);
            channel.give_back(std::move(batch));
        }
    } catch (...) {
        // The exception is held back because destroying a `std::thread` that is still joinable
        // ends the process. It is rethrown after the join.
        failure = std::current_exception();
        channel.cancel();
        // Discards what is queued and returns only once the producer has called `finish`.
        while (auto batch = channel.pop()) {
        }
    }
    producer.join();
    if (failure) std::rethrow_exception(failure);
    result.parsed = parsed;
    result.error = error;
    result.unreadable_encoding = unreadable;
    result.root_matched = root_matched;
    return result;
}

}  // namespace

ScanResult scan_rows(const std::string& path, const ScanOptions& options,
                     const std::function<void(const XmlRow&)>& on_row) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ScanResult r;
        r.error = "cannot open the file";
        return r;
    }
    bool read_failed = false;
    Source source = [&](char* buf, std::size_t n) -> std::size_t {
        for (;;) {
            const ssize_t got = ::read(fd, buf, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == EINTR) continue;
            // The parser sees this 0 as the end of the input, so the flag is what tells a failed
            // read from a complete file.
            read_failed = true;
            return 0;
        }
    };
    ScanResult r;
    try {
        if (options.on_restart) {
            bool delivered = false;
            if (auto p = parallel_scan(fd, options, on_row, delivered)) {
                ::close(fd);
                return *p;
            }
            // The scan below starts again from the first row, so the caller must drop the rows
            // already received or it would get them twice.
            if (delivered) options.on_restart();
            ::lseek(fd, 0, SEEK_SET);
        }
        struct stat st {};
        // A regular file of exactly 4194304 bytes still takes the same-thread path; one byte more
        // starts a thread. So does anything whose size is not known from `fstat`, such as a pipe.
        const bool small = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           static_cast<std::uint64_t>(st.st_size) <= kSameThreadBytes;
        r = small ? scan_here(source, options, on_row) : run_scan(source, options, on_row);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // Overrides the parser's verdict, since the bytes read before the failure may happen to parse.
    // `rows` keeps the count already delivered.
    if (read_failed) {
        r.parsed = false;
        r.error = "read error";
    }
    return r;
}

// Never tries the segmented scan, so `on_restart` is not called whatever the size.
ScanResult scan_rows_in(std::string_view bytes, const ScanOptions& options,
                        const std::function<void(const XmlRow&)>& on_row) {
    std::size_t pos = 0;
    Source source = [&](char* buf, std::size_t n) {
        // Ten bytes read with `n` = 4 give 4, 4, 2 and then 0, which marks the end.
        const std::size_t k = std::min(n, bytes.size() - pos);
        if (k > 0) std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return k;
    };
    if (bytes.size() <= kSameThreadBytes) return scan_here(source, options, on_row);
    return run_scan(source, options, on_row);
}

}  // namespace zorp::zpcorreo
