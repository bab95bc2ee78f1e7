#include "libs/zpcorreo/xml_stream.h"

#include "platform/text.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zorp::zpcorreo {

namespace {

constexpr int kMaxDepth = 256;
constexpr std::size_t kBatchBytes = 1u << 20;
constexpr std::size_t kBatchRows = 4096;
constexpr std::size_t kQueueDepth = 4;
constexpr std::size_t kReadChunk = 256u << 10;

// Offsets into a batch's arena (a batch stays far below 4 GB).
struct Span {
    std::uint32_t off = 0, len = 0;
};
struct AttrRec {
    Span name, value;
};
struct ChildRec {
    Span name, text;
    std::uint32_t attr_begin = 0, attr_count = 0;
};
struct RowRec {
    Span name;
    std::uint32_t attr_begin = 0, attr_count = 0;
    std::uint32_t child_begin = 0, child_count = 0;
    bool has_child_nodes = false;
    Span converted;  // the caller's conversion of the row, made on the parsing thread
};

// Rows parsed but not yet delivered; offsets into `arena`, which may grow while filling.
struct Batch {
    std::string arena;
    std::vector<AttrRec> attrs;
    std::vector<ChildRec> children;
    std::vector<RowRec> rows;
    void clear() {
        arena.clear();
        attrs.clear();
        children.clear();
        rows.clear();
    }
};

// UTF-8 from the parser -> cp1252 bytes appended to `out`. Code points below 256 keep their
// byte (the files are ISO-8859-1); others map through the code page or become '?'.
void append_cp1252(std::string& out, const char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && static_cast<unsigned char>(s[run]) < 0x80) ++run;
        out.append(s + i, run - i);
        i = run;
        if (i >= n) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int len;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3;
        } else {
            cp = c & 0x07, len = 4;
        }
        for (int k = 1; k < len && i + k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += static_cast<std::size_t>(len);
        if (cp < 0x100) {
            out += static_cast<char>(cp);
        } else {
            const int b = text::byte_of(cp);
            out += b < 0 ? '?' : static_cast<char>(b);
        }
    }
}

std::string_view without_prefix(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

bool all_white(const char* s, int n) {
    for (int i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
    return true;
}

// Where a parser's finished batches go.
class BatchSink {
  public:
    virtual ~BatchSink() = default;
    // Hands a batch over; false when the consumer has given up.
    virtual bool push(std::unique_ptr<Batch> b) = 0;
    virtual std::unique_ptr<Batch> spare() = 0;
};

// The handing over of batches between the parsing thread and the caller's thread.
class Channel final : public BatchSink {
  public:
    // Producer side. Returns false when the consumer has given up.
    bool push(std::unique_ptr<Batch> b) override {
        std::unique_lock lock(mu_);
        space_.wait(lock, [&] { return cancelled_ || full_.size() < kQueueDepth; });
        if (cancelled_) return false;
        full_.push_back(std::move(b));
        ready_.notify_one();
        return true;
    }
    void finish() {
        std::lock_guard lock(mu_);
        done_ = true;
        ready_.notify_one();
    }
    // Consumer side. nullptr once the producer finished and everything was taken.
    std::unique_ptr<Batch> pop() {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return done_ || !full_.empty(); });
        if (full_.empty()) return nullptr;
        auto b = std::move(full_.front());
        full_.pop_front();
        space_.notify_one();
        return b;
    }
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
    std::mutex mu_;
    std::condition_variable ready_, space_;
    std::deque<std::unique_ptr<Batch>> full_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool done_ = false;
    bool cancelled_ = false;
};

// The parsing side: expat callbacks that build row records into the current batch.
class Collector {
  public:
    Collector(const ScanOptions& options, BatchSink& channel)
        : options_(options), channel_(channel), batch_(channel.spare()) {
        parser_ = XML_ParserCreate(nullptr);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Collector::on_start, &Collector::on_end);
        XML_SetCharacterDataHandler(parser_, &Collector::on_text);
        XML_SetCommentHandler(parser_, &Collector::on_comment);
        XML_SetProcessingInstructionHandler(parser_, &Collector::on_pi);
        XML_SetStartCdataSectionHandler(parser_, &Collector::on_cdata);
        XML_SetStartDoctypeDeclHandler(parser_, &Collector::on_doctype);
        XML_SetUnknownEncodingHandler(parser_, &Collector::on_unknown_encoding, nullptr);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Collector() { XML_ParserFree(parser_); }

    // Feeds bytes; false once the parser failed or the consumer gave up.
    bool feed(const char* data, std::size_t n, bool final) {
        if (XML_Parse(parser_, data, static_cast<int>(n), final) != XML_STATUS_OK) {
            if (error_.empty()) error_ = XML_ErrorString(XML_GetErrorCode(parser_));
            return false;
        }
        return !stopped_;
    }
    // Hands over the last batch. Returns whether the consumer still listens.
    bool flush() {
        if (batch_->rows.empty()) return true;
        const bool ok = channel_.push(std::move(batch_));
        batch_ = channel_.spare();
        return ok;
    }
    const std::string& error() const { return error_; }
    bool root_matched() const { return root_matched_; }

  private:
    void stop(const char* why) {
        if (error_.empty()) error_ = why;
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    Span put(const char* s, std::size_t n) {
        const std::size_t off = batch_->arena.size();
        append_cp1252(batch_->arena, s, n);
        return {static_cast<std::uint32_t>(off),
                static_cast<std::uint32_t>(batch_->arena.size() - off)};
    }
    Span put_raw(std::string_view s) {
        const std::size_t off = batch_->arena.size();
        batch_->arena.append(s);
        return {static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(s.size())};
    }
    void put_attributes(const XML_Char** atts, bool strip_prefix, std::uint32_t& begin,
                        std::uint32_t& count) {
        begin = static_cast<std::uint32_t>(batch_->attrs.size());
        for (; atts[0]; atts += 2) {
            AttrRec a;
            if (strip_prefix) {
                const std::string_view n = without_prefix(atts[0]);
                a.name = put(n.data(), n.size());
            } else {
                a.name = put(atts[0], std::strlen(atts[0]));
            }
            a.value = put(atts[1], std::strlen(atts[1]));
            batch_->attrs.push_back(a);
        }
        count = static_cast<std::uint32_t>(batch_->attrs.size()) - begin;
    }

    void start(const XML_Char* name, const XML_Char** atts) {
        ++depth_;
        if (depth_ > kMaxDepth) return stop("nesting too deep");
        if (depth_ == 1) {
            root_matched_ = std::string_view(name) == options_.root;
            return;
        }
        if (depth_ == 2) {
            collecting_ = root_matched_ && (!options_.wanted || options_.wanted(name));
            if (!collecting_) return;
            row_start_ = batch_->arena.size();
            RowRec r;
            r.name = put(name, std::strlen(name));
            put_attributes(atts, true, r.attr_begin, r.attr_count);
            r.child_begin = static_cast<std::uint32_t>(batch_->children.size());
            batch_->rows.push_back(r);
            check_size();
            return;
        }
        if (!collecting_) return;
        RowRec& r = batch_->rows.back();
        r.has_child_nodes = true;
        if (depth_ == 3) {
            ChildRec c;
            c.name = put(name, std::strlen(name));
            put_attributes(atts, false, c.attr_begin, c.attr_count);
            text_.clear();
            batch_->children.push_back(c);
            ++r.child_count;
        }
        check_size();
    }

    void end() {
        if (collecting_ && depth_ == 3) {
            ChildRec& c = batch_->children.back();
            std::string_view t = text::trim_any(text_, " \t\r\n");
            c.text = put_raw(t);
            check_size();
        }
        if (collecting_ && depth_ == 2) {
            collecting_ = false;
            if (options_.convert) convert_row();
            if (batch_->rows.size() >= kBatchRows || batch_->arena.size() >= kBatchBytes) {
                if (!flush()) stop("cancelled");
            }
        }
        --depth_;
    }

    // The caller's conversion of the row just completed, kept in the batch.
    void convert_row() {
        const Batch& b = *batch_;
        const RowRec& r = b.rows.back();
        auto view = [&](const Span& sp) {
            return std::string_view(b.arena.data() + sp.off, sp.len);
        };
        conv_attrs_.clear();
        for (std::uint32_t i = 0; i < r.attr_count; ++i) {
            const AttrRec& a = b.attrs[r.attr_begin + i];
            conv_attrs_.push_back({view(a.name), view(a.value)});
        }
        conv_children_.clear();
        for (std::uint32_t i = 0; i < r.child_count; ++i) {
            const ChildRec& c = b.children[r.child_begin + i];
            conv_children_.push_back({view(c.name), view(c.text), {}});
        }
        XmlRow row;
        row.name = view(r.name);
        row.attributes = conv_attrs_;
        row.children = conv_children_;
        row.has_child_nodes = r.has_child_nodes;
        row.converted = view(r.converted);
        conv_out_.clear();
        // An exception must not cross the parser's frames or end a parsing thread: the row is
        // left unconverted, and the caller's thread meets the failure again when it stores it.
        bool made = false;
        try {
            made = options_.convert(row, conv_out_);
        } catch (...) {
        }
        if (!made) return;
        // The converted row needs no fields any more: only its name and its bytes are kept.
        RowRec& done = batch_->rows.back();
        batch_->attrs.resize(done.attr_begin);
        batch_->children.resize(done.child_begin);
        done.attr_count = done.child_count = 0;
        batch_->arena.resize(done.name.off + done.name.len);
        done.converted = put_raw(conv_out_);
    }

    void chars(const XML_Char* s, int len) {
        if (!collecting_) return;
        if (depth_ == 2) {
            if (!all_white(s, len)) batch_->rows.back().has_child_nodes = true;
        } else if (depth_ >= 3) {
            append_cp1252(text_, s, static_cast<std::size_t>(len));
            if (text_.size() > options_.max_row_bytes) stop("row too large");
        }
    }

    void child_node() {
        if (collecting_ && depth_ == 2) batch_->rows.back().has_child_nodes = true;
    }

    void check_size() {
        if (batch_->arena.size() - row_start_ > options_.max_row_bytes) stop("row too large");
    }

    static void on_start(void* u, const XML_Char* name, const XML_Char** atts) {
        static_cast<Collector*>(u)->start(name, atts);
    }
    static void on_end(void* u, const XML_Char*) { static_cast<Collector*>(u)->end(); }
    static void on_text(void* u, const XML_Char* s, int len) {
        static_cast<Collector*>(u)->chars(s, len);
    }
    static void on_comment(void* u, const XML_Char*) { static_cast<Collector*>(u)->child_node(); }
    static void on_pi(void* u, const XML_Char*, const XML_Char*) {
        static_cast<Collector*>(u)->child_node();
    }
    static void on_cdata(void* u) { static_cast<Collector*>(u)->child_node(); }
    static void on_doctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Collector*>(u)->stop("a document type declaration is not accepted");
    }
    static int on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
        if (!text::iequal(name, "windows-1252") && !text::iequal(name, "cp1252")) {
            return XML_STATUS_ERROR;
        }
        for (int b = 0; b < 256; ++b) {
            const char32_t cp = text::code_point(static_cast<unsigned char>(b));
            info->map[b] = static_cast<int>(cp);
        }
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

    const ScanOptions& options_;
    BatchSink& channel_;
    std::unique_ptr<Batch> batch_;
    XML_Parser parser_;
    int depth_ = 0;
    bool root_matched_ = false;
    bool collecting_ = false;
    bool stopped_ = false;
    std::size_t row_start_ = 0;
    std::string text_;
    std::string error_;
    std::vector<XmlAttribute> conv_attrs_;
    std::vector<XmlChild> conv_children_;
    std::string conv_out_;
};

// Delivers the rows of one batch to the caller.
std::uint64_t deliver(const Batch& b, std::vector<XmlAttribute>& attrs,
                      std::vector<XmlChild>& children,
                      const std::function<void(const XmlRow&)>& on_row) {
    auto view = [&](const Span& s) { return std::string_view(b.arena.data() + s.off, s.len); };
    attrs.resize(b.attrs.size());
    for (std::size_t i = 0; i < b.attrs.size(); ++i)
        attrs[i] = {view(b.attrs[i].name), view(b.attrs[i].value)};
    children.resize(b.children.size());
    for (std::size_t i = 0; i < b.children.size(); ++i) {
        const ChildRec& c = b.children[i];
        children[i] = {view(c.name), view(c.text),
                       std::span<const XmlAttribute>(attrs.data() + c.attr_begin, c.attr_count)};
    }
    for (const RowRec& r : b.rows) {
        XmlRow row;
        row.name = view(r.name);
        row.attributes = std::span<const XmlAttribute>(attrs.data() + r.attr_begin, r.attr_count);
        row.children = std::span<const XmlChild>(children.data() + r.child_begin, r.child_count);
        row.has_child_nodes = r.has_child_nodes;
        row.converted = view(r.converted);
        on_row(row);
    }
    return b.rows.size();
}

using Source = std::function<std::size_t(char* buf, std::size_t n)>;  // 0 at the end

ScanResult run_scan(const Source& source, const ScanOptions& options,
                    const std::function<void(const XmlRow&)>& on_row) {
    Channel channel;
    ScanResult result;
    bool parsed = false;
    std::string error;
    bool root_matched = false;
    std::thread producer([&] {
        Collector collector(options, channel);
        std::vector<char> buf(kReadChunk);
        bool ok = true;
        for (;;) {
            if (channel.cancelled()) {
                ok = false;
                break;
            }
            const std::size_t n = source(buf.data(), buf.size());
            if (!collector.feed(buf.data(), n, n == 0)) {
                ok = false;
                break;
            }
            if (n == 0) break;
        }
        if (ok) ok = collector.flush();
        parsed = ok;
        error = collector.error();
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
        failure = std::current_exception();
        channel.cancel();
        while (auto batch = channel.pop()) {
        }
    }
    producer.join();
    if (failure) std::rethrow_exception(failure);
    result.parsed = parsed;
    result.error = error;
    result.root_matched = root_matched;
    return result;
}

// --- Parallel scan of large files -------------------------------------------------------
//
// A large file in a single-byte encoding or UTF-8 is cut into segments at lines that begin
// with the start tag of a wanted row, and each segment is parsed by its own parser as the
// content of a NewDataSet element: the first with the file's own beginning and a closing tag
// added, the others inside an added declaration and start tag. Rows are delivered in segment
// order. If every segment parses, the file is well-formed with exactly these rows: a cut
// inside a comment, CDATA section, processing instruction, tag or nested element leaves a
// segment unbalanced, and a root closed early or a different root makes a segment fail. When
// any segment fails, the verdict is left to the ordinary sequential scan (after on_restart,
// when rows were delivered already).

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
    for (const char* ok : {"ISO-8859-1", "US-ASCII", "UTF-8", "windows-1252", "cp1252"})
        if (text::iequal(enc, ok)) return enc;
    return {};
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
            if (delivered) options.on_restart();
            ::lseek(fd, 0, SEEK_SET);
        }
        r = run_scan(source, options, on_row);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (read_failed) {
        r.parsed = false;
        r.error = "read error";
    }
    return r;
}

ScanResult scan_rows_in(std::string_view bytes, const ScanOptions& options,
                        const std::function<void(const XmlRow&)>& on_row) {
    std::size_t pos = 0;
    Source source = [&](char* buf, std::size_t n) {
        const std::size_t k = std::min(n, bytes.size() - pos);
        if (k > 0) std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return k;
    };
    return run_scan(source, options, on_row);
}

}  // namespace zorp::zpcorreo
