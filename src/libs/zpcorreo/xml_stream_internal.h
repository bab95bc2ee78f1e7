// The inside of the streaming scan (xml_stream.h), shared by the sequential scan and the
// segmented scan of large files: the batches of parsed rows handed from a parser to the
// caller's thread, the parser that fills them, and the segmented scan itself.
#pragma once

#include "libs/zpcorreo/xml_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorp::zpcorreo::stream {

// Bytes a parser is fed at a time.
inline constexpr std::size_t kReadChunk = 256u << 10;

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

// Where a parser's finished batches go.
class BatchSink {
  public:
    virtual ~BatchSink() = default;
    // Hands a batch over; false when the consumer has given up.
    virtual bool push(std::unique_ptr<Batch> b) = 0;
    virtual std::unique_ptr<Batch> spare() = 0;
};

// The parsing side: a push parser whose callbacks build row records into the current batch
// and hand full batches to `sink`.
class Collector {
  public:
    Collector(const ScanOptions& options, BatchSink& sink);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Feeds bytes; false once the parser failed, the consumer gave up, or a token (a tag, a
    // comment, ...) grew past the row limit unfinished.
    bool feed(const char* data, std::size_t n, bool final);
    // Feeds the next piece `source` reads (0 bytes at the end, which sets `at_end`) straight
    // into the parser's buffer; false as feed() is.
    bool feed_from(const std::function<std::size_t(char*, std::size_t)>& source, bool& at_end);
    // Hands over the last batch. Returns whether the consumer still listens.
    bool flush();
    const std::string& error() const;
    bool root_matched() const;
    // The declared encoding when the file was refused for it, else "".
    const std::string& unreadable_encoding() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// Whether files declared in this encoding are read, and their markup is ASCII (so a file may
// be cut between ASCII bytes): UTF-8 and the single-byte encodings read.
bool ascii_compatible_encoding(std::string_view label);

// Delivers the rows of one batch to the caller.
std::uint64_t deliver(const Batch& b, std::vector<XmlAttribute>& attrs,
                      std::vector<XmlChild>& children,
                      const std::function<void(const XmlRow&)>& on_row);

// The segmented scan of the file open as `fd`: nullopt when the file is not for it or a
// segment failed, `delivered_any` telling whether rows were delivered before that.
std::optional<ScanResult> parallel_scan(int fd, const ScanOptions& options,
                                        const std::function<void(const XmlRow&)>& on_row,
                                        bool& delivered_any);

}  // namespace zorp::zpcorreo::stream
