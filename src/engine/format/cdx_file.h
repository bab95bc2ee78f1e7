// CdxFile: a compound index file — the tag directory and every tag's B+tree — over an io::File
// it does not own. Pages are read through a cache of decoded nodes (no system call for a page
// already seen); changes stay in the cache until flush(), which writes them in file order, then
// the headers, and advances the change counter once. Another process that changes the file
// advances the counter too: refresh() compares it and drops every cached page when it moved.
//
// Layout (all pointers are byte offsets, multiples of 512): the file header at 0 (1024 bytes,
// describing the directory, whose keys are upper-case tag names padded to 10 and whose record
// numbers are tag-header offsets), then per tag a 1024-byte header and its pages. Freed pages
// form a list whose head is in the file header; new pages come from it, else from the end.
//
// Errors are zorp::Error naming the file (and the tag): 114 for a damaged file, 1683 for an
// unknown tag, 112 for a key too long, 1915 when a tag's collation is not machine order.
#pragma once

#include "engine/format/cdx_key.h"
#include "engine/format/cdx_page.h"
#include "engine/format/cdx_tag.h"
#include "engine/io/file.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::format::cdx {

// The page cache's default budget of decoded bytes, dirty pages included.
inline constexpr std::size_t kDefaultCacheBudget = std::size_t{96} << 20;

class CdxFile {
  public:
    // Opens an existing index file: reads and checks the file header, the directory and every
    // tag header (nothing is written).
    explicit CdxFile(io::File& file);
    // Writes an empty index (header and empty directory) into `file`, replacing its content.
    // Pages start at `first_page` (a multiple of 512, at least 1024): an image built to be
    // copied beyond the end of a file that is still in use.
    static std::unique_ptr<CdxFile> create(io::File& file, std::uint32_t first_page = 1024);
    ~CdxFile();
    CdxFile(const CdxFile&) = delete;
    CdxFile& operator=(const CdxFile&) = delete;

    const std::string& name() const { return file_->name(); }
    io::File& file() { return *file_; }

    // Tags in directory order (by name). find() is without case; null when absent.
    std::vector<Tag*> tags();
    Tag* find(std::string_view name);
    Tag& tag(std::string_view name);  // throws err::kTagNotFound naming the tag and the file
    // Adds an empty tag (replacing one of the same name). Names are 1-10 characters.
    Tag& add_tag(const TagDefinition& definition);
    void remove_tag(std::string_view name);
    // Empties the whole file (every tag gone), as the first step of rebuilding it.
    void clear(std::uint32_t first_page = 1024);

    // Writes every changed page and header; advances the change counter when anything changed.
    void flush();
    bool dirty() const;
    // Re-reads the change counter; when another process moved it, drops every cached page and
    // re-reads the directory (tag objects stay valid while their tag exists). Returns whether
    // the file had changed. Unwritten changes are discarded (the rollback of a transaction
    // whose file overlay was thrown away comes here).
    bool refresh();
    std::uint32_t counter() const { return counter_; }

    // The page cache's budget of decoded bytes, dirty pages included: beyond it the least
    // recently used pages are dropped, changed ones written to the file first.
    void set_cache_budget(std::size_t bytes) { budget_ = bytes; }
    std::size_t cache_budget() const { return budget_; }
    std::size_t cached_bytes() const { return cached_bytes_; }

  private:
    friend class Tag;
    friend class Cursor;
    CdxFile(io::File& file, bool fresh);
    void read_headers();
    std::shared_ptr<Node> load(std::uint32_t offset, const Tag& tag);
    std::shared_ptr<Node> new_node(const Tag& tag, bool leaf);
    std::uint32_t allocate();
    std::uint32_t allocate_run(std::uint32_t pages);  // contiguous, at the end
    void free_page(std::uint32_t offset);
    void trim();
    void drop_cache();
    [[noreturn]] void corrupt(const Tag* tag, const std::string& what) const;
    void write_raw(std::uint32_t offset, const char* bytes, std::size_t n);
    std::string read_raw(std::uint32_t offset, std::size_t n);
    bool page_in_range(std::uint32_t offset) const;

    // One slot per page of the file (offset / 512): a hit costs one indexed load. Cached pages
    // form a list from the least to the most recently used, so eviction takes the oldest in
    // constant time; a dirty page that is evicted is written to the file first (in a
    // transaction that is its private overlay), so a change of any size runs in the budget.
    // A page among the newest quarter of the list stays where it is when used again: the
    // pages every search passes (the root, the upper levels) are not relinked each time.
    static constexpr std::uint32_t kNil = 0xFFFFFFFF;
    struct Cached {
        std::shared_ptr<Node> node;
        std::uint32_t bytes = 0;
        std::uint32_t older = kNil, newer = kNil;  // slot indexes in the use list
        std::uint32_t owner = 0;                   // as in owners_, for a hit without a lookup
        std::uint64_t linked = 0;                  // link_clock_ when it became the newest
        bool listed = false;                       // in used_since_flush_
    };
    Cached* slot(std::uint32_t offset) {
        std::size_t i = offset / kPageSize;
        return i < slots_.size() && slots_[i].node ? &slots_[i] : nullptr;
    }
    void remember(const std::shared_ptr<Node>& node, std::uint32_t bytes, const Tag& tag);
    void forget(std::uint32_t offset);
    void link_newest(std::uint32_t i);
    void unlink(std::uint32_t i);
    // Marks a cached page as just used (and re-measures a page that changes may have grown).
    void touch(Cached& c) {
        const std::uint32_t i = c.node->offset / kPageSize;
        note_use(c, i);
        if (c.node->dirty) {
            const std::uint32_t now = node_bytes(*c.node);
            cached_bytes_ += now;
            cached_bytes_ -= c.bytes;
            c.bytes = now;
        }
        if (i == newest_ || link_clock_ - c.linked < cached_pages_ / 4) return;
        unlink(i);
        link_newest(i);
    }
    // A page changes only after it is loaded, made or touched, so the pages used since the
    // last flush are the only ones a flush must look at (not the whole cache per statement).
    void note_use(Cached& c, std::uint32_t i) {
        if (c.listed) return;
        c.listed = true;
        used_since_flush_.push_back(i);
        // Pages dropped and read again are listed again: stale entries go now and then.
        if (used_since_flush_.size() > 2 * slots_.size() + 64) compact_used();
    }
    void compact_used();
    static std::uint32_t node_bytes(const Node& n) {
        return static_cast<std::uint32_t>(n.keys.capacity() + 4 * n.recnos.capacity() +
                                          4 * n.children.capacity() + 160);
    }
    // Writes `pages` (dirty, cached) in file order, contiguous runs in one write each, and
    // marks them clean.
    void write_pages(std::vector<Node*>& pages);
    // A cached page without taking a reference (valid until the next trim).
    Node* peek(std::uint32_t offset, const Tag& tag) {
        if (Cached* c = slot(offset)) {
            if (c->owner != tag.header_offset_ + 1) claim(offset, tag);
            touch(*c);
            return c->node.get();
        }
        return load(offset, tag).get();
    }

    // Every page belongs to one tag (its tree pages) or is a tag header; the owner of each page
    // used since the cache was last dropped is kept, so a damaged file whose tags share a page
    // is reported instead of decoding the page with another tag's key length. Owners are tag
    // header offsets plus 1 (tree pages) or plus 2 (header pages).
    void claim(std::uint32_t offset, const Tag& tag);
    bool claim_header(const Tag& tag);  // false when its pages are already someone else's
    void set_owner(std::uint32_t offset, std::uint32_t owner);
    std::string owner_name(std::uint32_t owner) const;
    std::vector<std::uint32_t> owners_;  // by page (offset / 512); 0 unknown

    io::File* file_;
    std::unique_ptr<Tag> directory_;
    std::map<std::string, std::unique_ptr<Tag>> tags_;  // by upper-case name
    std::vector<Cached> slots_;
    std::vector<std::uint32_t> used_since_flush_;  // slot indexes, each once while listed
    // Read-ahead: pages are read from disk in aligned chunks, kept raw until decoded (a tag
    // built in one run lies in consecutive pages).
    static constexpr std::uint32_t kChunkBytes = 64 * 1024;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::uint32_t length = 0;
    };
    std::map<std::uint32_t, Chunk> chunks_;  // by chunk start
    std::size_t chunk_bytes_ = 0;
    const char* read_page(std::uint32_t offset);
    void drop_chunks(std::uint32_t offset, std::size_t n);
    std::uint32_t oldest_ = kNil, newest_ = kNil;
    std::uint64_t link_clock_ = 0;   // advances at every link to the newest end
    std::uint64_t cache_epoch_ = 0;  // advances whenever every cached page is dropped
    std::size_t cached_pages_ = 0;
    std::map<std::uint32_t, std::uint32_t> freed_;  // freed page -> next in the free list
    std::size_t cached_bytes_ = 0;
    std::size_t budget_ = kDefaultCacheBudget;
    std::uint32_t free_head_ = 0;
    std::uint32_t counter_ = 0;
    std::uint32_t end_ = 0;          // first offset past every page (file end, rounded)
    std::uint32_t disk_end_ = 0;     // the file's size when last read or written
    std::uint32_t flushed_end_ = 0;  // the file's size after the last flush (or when read)
    bool header_dirty_ = false;
    bool changed_ = false;  // anything to write since the last flush
};

}  // namespace zorp::engine::format::cdx
