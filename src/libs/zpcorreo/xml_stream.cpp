#include "libs/zpcorreo/xml_stream.h"

#include "platform/text.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zorp::zpcorreo {

namespace {

constexpr int kMaxDepth = 256;
constexpr std::size_t kBatchBytes = 1u << 20;
constexpr std::size_t kBatchRows = 4096;
constexpr std::size_t kQueueDepth = 4;
constexpr std::size_t kReadChunk = 256u << 10;

struct Span {
    std::size_t off = 0, len = 0;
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

// The handing over of batches between the parsing thread and the caller's thread.
class Channel {
  public:
    // Producer side. Returns false when the consumer has given up.
    bool push(std::unique_ptr<Batch> b) {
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
    std::unique_ptr<Batch> spare() {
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
    Collector(const ScanOptions& options, Channel& channel)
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
        Span sp{batch_->arena.size(), 0};
        append_cp1252(batch_->arena, s, n);
        sp.len = batch_->arena.size() - sp.off;
        return sp;
    }
    Span put_raw(std::string_view s) {
        Span sp{batch_->arena.size(), s.size()};
        batch_->arena.append(s);
        return sp;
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
            if (batch_->rows.size() >= kBatchRows || batch_->arena.size() >= kBatchBytes) {
                if (!flush()) stop("cancelled");
            }
        }
        --depth_;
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
    Channel& channel_;
    std::unique_ptr<Batch> batch_;
    XML_Parser parser_;
    int depth_ = 0;
    bool root_matched_ = false;
    bool collecting_ = false;
    bool stopped_ = false;
    std::size_t row_start_ = 0;
    std::string text_;
    std::string error_;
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
        std::memcpy(buf, bytes.data() + pos, k);
        pos += k;
        return k;
    };
    return run_scan(source, options, on_row);
}

}  // namespace zorp::zpcorreo
