// The segmented scan of large files. A large file in a single-byte encoding or UTF-8 is cut into
// segments at lines that begin with the start tag of a wanted row, and each segment is parsed by
// its own parser as the content of a NewDataSet element: the first with the file's own beginning
// and a closing tag added, the others inside an added declaration and start tag. Rows are delivered
// in segment order. If every segment parses, the file is well-formed with exactly these rows: a cut
// inside a comment, CDATA section, processing instruction, tag or nested element leaves a
// segment unbalanced, and a root closed early or a different root makes a segment fail. When
// any segment fails, the verdict is left to the ordinary sequential scan (after on_restart,
// when rows were delivered already).
#include "libs/zpcorreo/xml_stream_internal.h"

#include "platform/text.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorp::zpcorreo::stream {

namespace {

struct SegmentSink final : BatchSink {
    std::vector<std::unique_ptr<Batch>> batches;
    bool push(std::unique_ptr<Batch> b) override {
        batches.push_back(std::move(b));
        return true;
    }
    std::unique_ptr<Batch> spare() override { return std::make_unique<Batch>(); }
};

struct Segment {
    std::uint64_t begin = 0, end = 0;
    bool done = false, ok = false;
    std::vector<std::unique_ptr<Batch>> batches;
};

bool pread_all(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t k = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

// The declared encoding when the file may be cut anywhere between ASCII bytes; "" otherwise.
std::string splittable_encoding(int fd) {
    std::string head;
    if (!pread_all(fd, 0, 512, head)) return {};
    std::string_view h(head);
    if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
    if (!h.starts_with("<?xml")) return h.starts_with("<") ? "UTF-8" : "";
    const std::size_t end = h.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view decl = h.substr(0, end);
    const std::size_t e = decl.find("encoding");
    if (e == std::string_view::npos) return "UTF-8";
    const std::size_t q = decl.find_first_of("\"'", e);
    if (q == std::string_view::npos) return {};
    const std::size_t q2 = decl.find(decl[q], q + 1);
    if (q2 == std::string_view::npos) return {};
    const std::string enc(decl.substr(q + 1, q2 - q - 1));
    return ascii_compatible_encoding(enc) ? enc : std::string();
}

// The offset of the next line at or after `from` that begins (after blanks) with the start
// tag of a wanted row; 0 when none within kRowLineSearch bytes.
constexpr std::uint64_t kRowLineSearch = 1u << 20;
std::uint64_t next_row_line(int fd, std::uint64_t from, std::uint64_t size,
                            const ScanOptions& options) {
    std::string buf;
    const std::uint64_t limit = std::min(size, from + kRowLineSearch);
    for (std::uint64_t at = from; at < limit; at += 60000) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(65536, size - at));
        if (!pread_all(fd, at, n, buf)) return 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (buf[i] != '\n') continue;
            std::size_t j = i + 1;
            while (j < n && (buf[j] == ' ' || buf[j] == '\t' || buf[j] == '\r')) ++j;
            if (j + 1 >= n || buf[j] != '<') continue;
            std::size_t k = j + 1;
            while (k < n && buf[k] != ' ' && buf[k] != '>' && buf[k] != '/' && buf[k] != '\t' &&
                   buf[k] != '\n' && buf[k] != '\r')
                ++k;
            if (k >= n) continue;
            const std::string_view name(buf.data() + j + 1, k - j - 1);
            if (name.empty() ||
                !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
                continue;
            if (options.wanted && !options.wanted(name)) continue;
            return at + j;
        }
    }
    return 0;
}

// Parses one segment; its batches are kept in the segment.
void parse_segment(int fd, Segment& seg, bool first, bool last, const std::string& encoding,
                   const ScanOptions& options) {
    SegmentSink sink;
    Collector collector(options, sink);
    std::string bytes;
    if (!pread_all(fd, seg.begin, static_cast<std::size_t>(seg.end - seg.begin), bytes)) return;
    const std::string root(options.root);
    bool ok = true;
    if (!first) {
        const std::string prefix =
            "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><" + root + ">";
        ok = collector.feed(prefix.data(), prefix.size(), false);
    }
    // In pieces, so that the parser's own buffer stays small.
    for (std::size_t at = 0; ok && at < bytes.size(); at += kReadChunk)
        ok = collector.feed(bytes.data() + at, std::min(kReadChunk, bytes.size() - at), false);
    if (ok && !last) {
        const std::string suffix = "</" + root + ">";
        ok = collector.feed(suffix.data(), suffix.size(), false);
    }
    ok = ok && collector.feed(nullptr, 0, true) && collector.flush();
    seg.ok = ok && collector.root_matched();
    seg.batches = std::move(sink.batches);
}

}  // namespace

// Returns nullopt when the file is not for the parallel scan or a segment failed.
std::optional<ScanResult> parallel_scan(int fd, const ScanOptions& options,
                                        const std::function<void(const XmlRow&)>& on_row,
                                        bool& delivered_any) {
    const off_t size_signed = ::lseek(fd, 0, SEEK_END);
    if (size_signed < static_cast<off_t>(options.parallel_min_bytes)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(size_signed);
    const std::string encoding = splittable_encoding(fd);
    if (encoding.empty()) return std::nullopt;
    std::vector<Segment> segs;
    std::uint64_t begin = 0;
    while (begin < size) {
        std::uint64_t cut = size;
        if (begin + options.segment_bytes < size) {
            const std::uint64_t from = begin + options.segment_bytes;
            cut = next_row_line(fd, from, size, options);
            // No row line within the megabyte looked at: the rest of the file would make one
            // segment held whole in memory, unless the file ends within that megabyte.
            if (cut <= begin && from + kRowLineSearch < size) return std::nullopt;
            if (cut <= begin) cut = size;
        }
        Segment s;
        s.begin = begin;
        s.end = cut;
        segs.push_back(std::move(s));
        begin = cut;
    }
    if (segs.size() < 2) return std::nullopt;

    const unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(std::min(hw - 1, 10u), segs.size());
    const std::size_t window = workers + 2;
    std::mutex mu;
    std::condition_variable changed;
    std::size_t next = 0, delivered = 0;
    bool stop = false;
    std::vector<std::thread> pool;
    auto finish = [&] {
        {
            std::lock_guard lock(mu);
            stop = true;
            changed.notify_all();
        }
        for (auto& t : pool) t.join();
    };
    // A worker takes the next segment while fewer than `window` are taken and not delivered,
    // which bounds the parsed rows held in memory.
    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mu);
                changed.wait(
                    lock, [&] { return stop || next >= segs.size() || next < delivered + window; });
                if (stop || next >= segs.size()) return;
                i = next++;
            }
            try {
                parse_segment(fd, segs[i], i == 0, i + 1 == segs.size(), encoding, options);
            } catch (...) {
                segs[i].ok = false;  // out of memory, say: the sequential scan has the last word
            }
            std::lock_guard lock(mu);
            segs[i].done = true;
            if (!segs[i].ok) stop = true;
            changed.notify_all();
        }
    };
    ScanResult result;
    std::vector<XmlAttribute> attrs;
    std::vector<XmlChild> children;
    try {
        for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
        for (std::size_t i = 0; i < segs.size(); ++i) {
            {
                std::unique_lock lock(mu);
                // Segment i parsed, or never to be parsed (a failure stopped the workers first).
                changed.wait(lock, [&] { return segs[i].done || (stop && next <= i); });
                if (!segs[i].done || !segs[i].ok) break;
            }
            for (auto& b : segs[i].batches) {
                delivered_any = delivered_any || !b->rows.empty();
                result.rows += deliver(*b, attrs, children, on_row);
                b.reset();
            }
            std::lock_guard lock(mu);
            delivered = i + 1;
            changed.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (delivered != segs.size()) return std::nullopt;
    result.parsed = true;
    result.root_matched = true;
    result.segments = segs.size();
    return result;
}

}  // namespace zorp::zpcorreo::stream
