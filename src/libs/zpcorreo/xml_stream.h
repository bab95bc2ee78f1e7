// A streaming scan of an interchange file: the direct children of the root element, in
// document order, each handed over whole (its attributes, its child elements with their text
// and attributes), without ever holding the document. It gives what the reader's walk over a
// parsed document sees, and nothing when the file is not well-formed.
//
// The parser is the conforming push parser from Debian's expat, run on a thread of its own
// that hands batches of row nodes to the caller's thread; every callback runs on the caller's
// thread. Hostile input is refused as "does not parse", at a cost linear in the bytes fed: any
// DOCTYPE (so no entity is ever declared, expanded or fetched), nesting deeper than 256
// levels, a row node over the row limit (its names, texts, comments and the records of its
// fields counted), a token (tag, comment, ...) still unfinished after the row limit's worth
// of bytes. Files are read in UTF-8, UTF-16, and every ASCII-compatible single-byte encoding
// the system's converter knows, under its registered names and aliases (ISO-8859-1, latin1,
// ISO-8859-15, windows-1250, UTF8, ...); an encoding that cannot be converted is reported in
// ScanResult::unreadable_encoding. Texts come out as cp1252 bytes (code points below 256 as
// their byte, so ISO-8859-1 text round-trips every byte; others through the code page, '?'
// when it lacks them).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zorp::zpcorreo {

struct XmlAttribute {
    std::string_view name;  // without namespace prefix
    std::string_view value;
};

struct XmlChild {
    std::string_view name;  // qualified name as written
    std::string_view text;  // all character data below it, ends trimmed
    std::span<const XmlAttribute> attributes;
};

// One direct child of the root. Views are valid only during the callback.
struct XmlRow {
    std::string_view name;
    std::span<const XmlAttribute> attributes;
    std::span<const XmlChild> children;
    // Whether the node has child nodes as the document model counts them: an element, a
    // comment, a processing instruction, CDATA or text that is not all white space.
    bool has_child_nodes = false;
    // What ScanOptions::convert made of the row ("" when it made nothing).
    std::string_view converted;
};

struct ScanOptions {
    // Only rows whose name this accepts are collected (others are skipped cheaply).
    std::function<bool(std::string_view row_name)> wanted;
    // The root element's name must be this, exactly; otherwise no row is delivered.
    std::string_view root = "NewDataSet";
    // A row node bigger than this (its names and texts together) makes the file refused.
    std::size_t max_row_bytes = 64u << 20;
    // Large files are parsed in segments on several threads when this is set: it is called
    // when that attempt delivered rows and then failed, before the file is scanned again in
    // one piece (the caller drops what it received so far).
    std::function<void()> on_restart;
    // Files from this size on are parsed in segments of about `segment_bytes`.
    std::uint64_t parallel_min_bytes = 8u << 20;
    std::uint64_t segment_bytes = 1u << 20;
    // Called on the parsing threads for every wanted row, with the row complete: it may turn
    // the row into bytes (returning true), which the row then carries as `converted`. It runs
    // concurrently with itself and with `on_row`, so it may only read what does not change.
    std::function<bool(const XmlRow& row, std::string& out)> convert;
};

struct ScanResult {
    bool parsed = false;         // the whole file is well-formed (and within the limits)
    bool root_matched = false;   // the root is options.root
    std::uint64_t rows = 0;      // rows delivered
    std::uint64_t segments = 1;  // pieces the file was parsed in
    std::string error;           // why it did not parse (for diagnostics only)
    // The declared encoding when it is one whose text cannot be converted (the file is then
    // not parsed), else "".
    std::string unreadable_encoding;
};

// Scans the file at `path` (an OS path), calling `on_row` for every wanted row of a matching
// root, in document order. Rows are delivered while parsing goes on, so a file found malformed
// at its end has already delivered its earlier rows: callers undo them when !parsed. An
// exception thrown by `on_row` stops the scan and propagates. A file that cannot be opened
// gives parsed == false.
ScanResult scan_rows(const std::string& path, const ScanOptions& options,
                     const std::function<void(const XmlRow&)>& on_row);
// The same over bytes in memory (tests, small texts).
ScanResult scan_rows_in(std::string_view bytes, const ScanOptions& options,
                        const std::function<void(const XmlRow&)>& on_row);

}  // namespace zorp::zpcorreo
