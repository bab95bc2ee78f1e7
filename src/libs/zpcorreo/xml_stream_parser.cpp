// The parser of the streaming scan: expat's push parser, its callbacks building the rows of a
// document's root into batches, and the delivery of a batch to the caller.
#include "libs/zpcorreo/xml_stream_internal.h"

#include "platform/text.h"

#include <expat.h>
#include <iconv.h>

#include <cerrno>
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

// An encoding label reduced for comparison: upper case, without '-', '_', '.', ':', blanks.
std::string label_key(std::string_view label) {
    std::string k;
    for (char c : label)
        if (c != '-' && c != '_' && c != '.' && c != ':' && c != ' ') k += text::upper(c);
    return k;
}

bool one_of(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (key == n) return true;
    return false;
}

// UTF-8 under a label the parser does not know itself ("UTF8"): lead bytes of 2 to 4 byte
// sequences, and the decoding of one sequence (-1 for an ill-formed one).
int utf8_sequence(void*, const char* p) {
    const auto b = [&](int i) { return static_cast<unsigned char>(p[i]); };
    const auto cont = [&](int i) { return (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? ((c & 0x1F) << 6) | (b(1) & 0x3F) : -1;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return -1;
        const int cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? -1 : cp;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return -1;
        const int cp =
            ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return cp < 0x10000 || cp > 0x10FFFF ? -1 : cp;
    }
    return -1;
}

// A label as a name the system's converter may be asked about: letters, digits and . _ : -
// only, so a file cannot name a converter module by path.
bool plain_label(std::string_view label) {
    if (label.empty() || label.size() > 40) return false;
    for (char c : label)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == ':' || c == '-'))
            return false;
    return true;
}

// The code point of every byte of a single-byte encoding, through the system's converter:
// false when it does not know the label, or the encoding is not single-byte and
// ASCII-compatible (the markup must read as ASCII).
bool single_byte_map(std::string_view label, int (&map)[256]) {
    if (!plain_label(label)) return false;
    iconv_t cd = ::iconv_open("UTF-32LE", std::string(label).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        std::size_t il = 1, ol = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = ::iconv(cd, &ip, &il, &op, &ol);
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == EINVAL) ok = false;  // a byte that begins a longer sequence
            map[b] = -1;
            continue;
        }
        if (sizeof out - ol != 4) {
            ok = false;
            continue;
        }
        map[b] = static_cast<int>(out[0] | (out[1] << 8) | (out[2] << 16) |
                                  (static_cast<unsigned>(out[3]) << 24));
        if (b < 0x80 && map[b] != b) ok = false;
    }
    ::iconv_close(cd);
    return ok;
}

// Fills the parser's description of an encoding it does not know by itself; false when the
// file's text cannot be converted.
bool describe_encoding(std::string_view label, XML_Encoding* info) {
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    const std::string key = label_key(label);
    if (one_of(key, {"ISO88591", "ISO885911987", "ISOIR100", "LATIN1", "L1", "IBM819", "CP819",
                     "CSISOLATIN1"})) {
        for (int b = 0; b < 256; ++b) info->map[b] = b;
        return true;
    }
    if (one_of(key, {"ASCII", "USASCII", "ISO646US", "ANSIX341968", "ANSIX341986", "ISOIR6",
                     "IBM367", "CP367", "US", "CSASCII"})) {
        for (int b = 0; b < 256; ++b) info->map[b] = b < 0x80 ? b : -1;
        return true;
    }
    if (one_of(key, {"UTF8", "CSUTF8"})) {
        for (int b = 0; b < 256; ++b)
            info->map[b] = b < 0x80                 ? b
                           : b >= 0xC2 && b <= 0xDF ? -2
                           : b >= 0xE0 && b <= 0xEF ? -3
                           : b >= 0xF0 && b <= 0xF4 ? -4
                                                    : -1;
        info->convert = &utf8_sequence;
        return true;
    }
    if (text::iequal(label, "windows-1252") || text::iequal(label, "cp1252")) {
        for (int b = 0; b < 256; ++b)
            info->map[b] = static_cast<int>(text::code_point(static_cast<unsigned char>(b)));
        return true;
    }
    return single_byte_map(label, info->map);
}

}  // namespace

bool ascii_compatible_encoding(std::string_view label) {
    for (const char* native : {"UTF-8", "ISO-8859-1", "US-ASCII"})
        if (text::iequal(label, native)) return true;
    XML_Encoding info;
    return describe_encoding(label, &info);
}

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
        XML_SetUnknownEncodingHandler(parser_, &State::on_unknown_encoding, this);
        XML_SetDefaultHandlerExpand(parser_, &State::on_default);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~State() { XML_ParserFree(parser_); }

    // Bytes fed since the end of the last complete token (an unfinished tag, comment, ...).
    std::uint64_t pending() const { return fed_ - last_event_end_; }

    // How much to hand the parser next. The parser scans an unfinished token again from its
    // start with every piece, so while one is pending the pieces grow with it (the scans add
    // up to a few times the token), and they stop where the token would pass the row limit.
    std::size_t next_piece() const {
        const std::uint64_t cap = options_.max_row_bytes;
        const std::uint64_t p = pending();
        std::uint64_t n = std::max<std::uint64_t>(kReadChunk, p);
        if (p < cap) n = std::min(n, cap - p);
        return static_cast<std::size_t>(std::max<std::uint64_t>(n, 1));
    }

    // Hands the parser `n` bytes placed in its buffer; false once the parser failed, the
    // consumer gave up, or a token grew past the row limit.
    bool parse_buffer(std::size_t n, bool final) {
        fed_ += n;
        if (XML_ParseBuffer(parser_, static_cast<int>(n), final) != XML_STATUS_OK) {
            if (error_.empty()) error_ = XML_ErrorString(XML_GetErrorCode(parser_));
            return false;
        }
        if (stopped_) return false;
        if (!final && pending() >= options_.max_row_bytes) {
            error_ = "a token larger than the row limit";
            stopped_ = true;
            return false;
        }
        return true;
    }
    // The parser's buffer for the next `n` bytes (nullptr when it cannot have one). Once a
    // large token is pending the buffer is made room for the whole limit at once, so that it
    // is not copied again as the token grows.
    char* buffer(std::size_t n) {
        if (!reserved_ && pending() > kReadChunk) {
            reserved_ = true;
            if (!XML_GetBuffer(parser_, static_cast<int>(options_.max_row_bytes))) return nullptr;
        }
        return static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(n)));
    }

    // Feeds bytes; false once the parser failed or the consumer gave up.
    bool feed(const char* data, std::size_t n, bool final) {
        do {
            const std::size_t k = std::min(n, next_piece());
            char* buf = buffer(k);
            if (!buf) return fail("out of memory");
            if (k) std::memcpy(buf, data, k);
            data += k;
            n -= k;
            if (!parse_buffer(k, final && n == 0)) return false;
        } while (n > 0);
        return true;
    }
    // Feeds what `source` reads straight into the parser's buffer; false as feed() is.
    bool feed_from(const std::function<std::size_t(char*, std::size_t)>& source, bool& at_end) {
        const std::size_t want = next_piece();
        char* buf = buffer(want);
        if (!buf) return fail("out of memory");
        const std::size_t got = source(buf, want);
        at_end = got == 0;
        return parse_buffer(got, at_end);
    }
    bool fail(const char* why) {
        if (error_.empty()) error_ = why;
        stopped_ = true;
        return false;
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
    const std::string& unreadable_encoding() const { return unreadable_encoding_; }

    // Every callback marks where the parser has got to: the end of the token it reports.
    void progress() {
        last_event_end_ = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)) +
                          static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_));
    }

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
            row_records_ += sizeof(AttrRec) + sizeof(XmlAttribute);
        }
        count = static_cast<std::uint32_t>(batch_->attrs.size()) - begin;
    }

    void start(const XML_Char* name, const XML_Char** atts) {
        progress();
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
            row_records_ = 0;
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
            row_records_ += sizeof(ChildRec) + sizeof(XmlChild);
        }
        check_size();
    }

    void end() {
        progress();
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
        progress();
        if (!collecting_) return;
        if (depth_ == 2) {
            if (!all_white(s, len)) batch_->rows.back().has_child_nodes = true;
        } else if (depth_ >= 3) {
            append_cp1252(text_, s, static_cast<std::size_t>(len));
            if (text_.size() + row_bytes() > options_.max_row_bytes) stop("row too large");
        }
    }

    // A comment, a processing instruction or CDATA: inside a row it counts towards its size.
    void child_node(std::size_t bytes) {
        progress();
        if (!collecting_) return;
        if (depth_ == 2) batch_->rows.back().has_child_nodes = true;
        row_records_ += bytes;
        check_size();
    }

    // What the row takes so far: its names and texts, and the records of its fields (a row
    // of millions of empty children is large although its texts are not).
    std::size_t row_bytes() const { return batch_->arena.size() - row_start_ + row_records_; }
    void check_size() {
        if (row_bytes() > options_.max_row_bytes) stop("row too large");
    }

    static void on_start(void* u, const XML_Char* name, const XML_Char** atts) {
        static_cast<State*>(u)->start(name, atts);
    }
    static void on_end(void* u, const XML_Char*) { static_cast<State*>(u)->end(); }
    static void on_text(void* u, const XML_Char* s, int len) {
        static_cast<State*>(u)->chars(s, len);
    }
    static void on_comment(void* u, const XML_Char* data) {
        static_cast<State*>(u)->child_node(std::strlen(data));
    }
    static void on_pi(void* u, const XML_Char* target, const XML_Char* data) {
        static_cast<State*>(u)->child_node(std::strlen(target) + std::strlen(data));
    }
    static void on_cdata(void* u) { static_cast<State*>(u)->child_node(0); }
    static void on_default(void* u, const XML_Char*, int) { static_cast<State*>(u)->progress(); }
    static void on_doctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<State*>(u)->stop("a document type declaration is not accepted");
    }
    static int on_unknown_encoding(void* u, const XML_Char* name, XML_Encoding* info) {
        if (describe_encoding(name, info)) return XML_STATUS_OK;
        static_cast<State*>(u)->unreadable_encoding_ = name;
        return XML_STATUS_ERROR;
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
    std::size_t row_records_ = 0;
    std::uint64_t fed_ = 0, last_event_end_ = 0;
    bool reserved_ = false;
    std::string unreadable_encoding_;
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
bool Collector::feed_from(const std::function<std::size_t(char*, std::size_t)>& source,
                          bool& at_end) {
    return s_->feed_from(source, at_end);
}
bool Collector::flush() {
    return s_->flush();
}
const std::string& Collector::unreadable_encoding() const {
    return s_->unreadable_encoding();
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
