// The parser of the streaming scan: expat's push parser, its callbacks building the rows of a
// document's root into batches, and the delivery of a batch to the caller.
#include "libs/zpcorreo/xml_stream_internal.h"

#include "platform/text.h"

#include <expat.h>

#include <cstring>

namespace zorp::zpcorreo::stream {

namespace {

constexpr int kMaxDepth = 256;
constexpr std::size_t kBatchBytes = 1u << 20;
constexpr std::size_t kBatchRows = 4096;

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

}  // namespace

// The parser and the batch it is filling; the callbacks are its member functions.
struct Collector::State {
    State(const ScanOptions& options, BatchSink& channel)
        : options_(options), channel_(channel), batch_(channel.spare()) {
        parser_ = XML_ParserCreate(nullptr);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &State::on_start, &State::on_end);
        XML_SetCharacterDataHandler(parser_, &State::on_text);
        XML_SetCommentHandler(parser_, &State::on_comment);
        XML_SetProcessingInstructionHandler(parser_, &State::on_pi);
        XML_SetStartCdataSectionHandler(parser_, &State::on_cdata);
        XML_SetStartDoctypeDeclHandler(parser_, &State::on_doctype);
        XML_SetUnknownEncodingHandler(parser_, &State::on_unknown_encoding, nullptr);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~State() { XML_ParserFree(parser_); }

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
        static_cast<State*>(u)->start(name, atts);
    }
    static void on_end(void* u, const XML_Char*) { static_cast<State*>(u)->end(); }
    static void on_text(void* u, const XML_Char* s, int len) {
        static_cast<State*>(u)->chars(s, len);
    }
    static void on_comment(void* u, const XML_Char*) { static_cast<State*>(u)->child_node(); }
    static void on_pi(void* u, const XML_Char*, const XML_Char*) {
        static_cast<State*>(u)->child_node();
    }
    static void on_cdata(void* u) { static_cast<State*>(u)->child_node(); }
    static void on_doctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<State*>(u)->stop("a document type declaration is not accepted");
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

Collector::Collector(const ScanOptions& options, BatchSink& sink)
    : s_(std::make_unique<State>(options, sink)) {}
Collector::~Collector() = default;
bool Collector::feed(const char* data, std::size_t n, bool final) {
    return s_->feed(data, n, final);
}
bool Collector::flush() {
    return s_->flush();
}
const std::string& Collector::error() const {
    return s_->error();
}
bool Collector::root_matched() const {
    return s_->root_matched();
}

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

}  // namespace zorp::zpcorreo::stream
