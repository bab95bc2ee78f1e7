/*
 * Holds the decoded pages of a compound index between its tags and the file. read_headers() walks
 * the directory, itself a Tag at offset 0, and builds or reuses one Tag per entry. Tree pages then
 * come in through load(), which checks range, owner and key order before remember() caches them.
 * Changes stay in dirty nodes, in freed_ and in the header fields, with changed_ set, until
 * flush() encodes them; trim() may write dirty nodes sooner to keep to the budget. slots_, owners_
 * and freed_ describe the same pages by offset, so code that makes or frees a page must keep them
 * in step.
 */
#include "engine/format/cdx_file.h"

#include "engine/format/cdx_bytes.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace zorp::engine::format::cdx {

using namespace bytes;

namespace {

constexpr std::uint32_t kHeaderBytes = 1024;

// Pads to the directory's fixed key length of 10, so "ab" becomes "AB" and eight blanks.
// read_headers() strips those blanks again, and remove_tag() must build the same key to find the
// entry.
std::string directory_key(std::string_view name) {
    std::string k = text::upper(name);
    k.resize(10, ' ');
    return k;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

CdxFile::CdxFile(io::File& file) : CdxFile(file, false) {}

// The directory Tag must exist before read_headers(), which parses the file header into it and
// walks its tree. A fresh file has nothing to read, and create() calls clear() on it next.
CdxFile::CdxFile(io::File& file, bool fresh) : file_(&file) {
    directory_.reset(new Tag(*this, "", 0));
    if (!fresh) read_headers();
}

// Does not flush: changes not yet written are lost with the cache.
CdxFile::~CdxFile() = default;

std::unique_ptr<CdxFile> CdxFile::create(io::File& file, std::uint32_t first_page) {
    std::unique_ptr<CdxFile> cdx(new CdxFile(file, true));
    cdx->clear(first_page);
    cdx->flush();
    return cdx;
}

// Leaves an empty directory in memory and a file of length 0; the new content reaches the file at
// the next flush(). Every Tag pointer handed out before is invalid afterwards, except the
// directory's.
void CdxFile::clear(std::uint32_t first_page) {
    // Old owners and nodes must go before claim_header() and new_node(), which would otherwise
    // meet entries of the previous content.
    drop_cache();
    freed_.clear();
    tags_.clear();
    free_head_ = 0;
    // Rounds down to a page, so 5000 gives 4608, and never below the 1024 header bytes. The free
    // list is empty here, so the directory's root lands exactly at this offset.
    end_ = std::max(kHeaderBytes, first_page / kPageSize * kPageSize);
    Tag& d = *directory_;
    claim_header(d);
    d.options_ = kOptCompound | kOptDirectory;
    d.key_ = KeyFormat{KeyKind::Character, 10, false};
    d.key_expression_.clear();
    d.for_expression_.clear();
    d.collation_.clear();
    d.descending_ = false;
    auto root = new_node(d, true);
    root->root = true;
    d.root_ = root->offset;
    d.changed();
    header_dirty_ = true;
    changed_ = true;
    file_->truncate(0);
    // With both ends at 0, the next flush() treats every page as new.
    disk_end_ = flushed_end_ = 0;
}

// Offset 0 is refused, which lets free_head_ use 0 for an empty list. With end_ at 2048, page 1536
// is accepted and 2048 is not; the sum is taken in 64 bits so that a high offset cannot wrap.
bool CdxFile::page_in_range(std::uint32_t offset) const {
    return offset % kPageSize == 0 && offset >= kPageSize && offset != kNoPage &&
           std::uint64_t{offset} + kPageSize <= end_;
}

// The directory is told apart by its address, and a null tag means that the fault concerns the
// file as a whole.
void CdxFile::corrupt(const Tag* tag, const std::string& what) const {
    std::string where = file_->name();
    if (tag && tag != directory_.get())
        where += ": tag " + tag->name();
    else if (tag)
        where += ": tag directory";
    throw Error(err::kIndexCorrupt, where + ": " + what, "the index must be rebuilt (reindex)");
}

// Goes past both the node cache and the chunks, for headers and free-list links. A short read
// throws, so the result always has n bytes.
std::string CdxFile::read_raw(std::uint32_t offset, std::size_t n) {
    std::string buf(n, '\0');
    std::size_t got = file_->read_at(offset, buf.data(), n);
    if (got != n) corrupt(nullptr, "page " + hex(offset) + " lies past the end of the file");
    return buf;
}

// The chunks over this range go first, or read_page() would later serve the bytes from before the
// write. disk_end_ only grows here.
void CdxFile::write_raw(std::uint32_t offset, const char* bytes, std::size_t n) {
    drop_chunks(offset, n);
    file_->write_at(offset, bytes, n);
    disk_end_ = std::max<std::uint32_t>(disk_end_, offset + static_cast<std::uint32_t>(n));
}

void CdxFile::read_headers() {
    std::uint64_t size = file_->size();
    // The smallest index is the 1024-byte header and one directory page, 1536 bytes.
    if (size < kHeaderBytes + kPageSize)
        corrupt(nullptr, "the file is too short to be a compound index (" + std::to_string(size) +
                             " bytes)");
    // This limit also keeps the rounding below within 32 bits: 0xFFFFFE00 + 511 is 0xFFFFFFFF. A
    // size of 1537 gives an end_ of 2048.
    if (size > 0xFFFFFE00u) corrupt(nullptr, "the file is larger than an index can be");
    disk_end_ = flushed_end_ = static_cast<std::uint32_t>(size);
    end_ = (disk_end_ + kPageSize - 1) / kPageSize * kPageSize;
    std::string header = read_raw(0, kHeaderBytes);
    counter_ = be32(header.data() + 8);
    free_head_ = le32(header.data() + 4);
    // Both kNoPage and 0 end the list on disk; only 0 is used in memory.
    if (free_head_ == kNoPage) free_head_ = 0;
    if (free_head_ != 0 && !page_in_range(free_head_))
        corrupt(nullptr, "the free-page list points outside the file (" + hex(free_head_) + ")");
    Tag& d = *directory_;
    claim_header(d);
    d.parse_header(header.data());
    if (d.key_.length != 10 || header[15] != 1)
        corrupt(nullptr, "the file header is not a compound index header");
    if (!page_in_range(d.root_)) corrupt(&d, "root page " + hex(d.root_) + " is outside the file");
    std::map<std::string, std::unique_ptr<Tag>> found;
    Cursor c(d);
    for (bool ok = c.first(); ok; ok = c.next()) {
        std::string name(c.key());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::uint32_t at = c.recno();
        // The record number of a directory entry is the offset of a tag header, which takes two
        // whole pages, so both must lie below end_.
        if (at % kPageSize != 0 || at < kHeaderBytes || std::uint64_t{at} + kHeaderBytes > end_)
            corrupt(&d, "tag " + name + " has its header outside the file (" + hex(at) + ")");
        auto old = tags_.find(name);
        // A tag with the same name and header offset keeps its object, so pointers to it survive a
        // refresh(). One whose header moved gets a new object.
        std::unique_ptr<Tag> tag = old != tags_.end() && old->second->header_offset_ == at
                                       ? std::move(old->second)
                                       : std::unique_ptr<Tag>(new Tag(*this, name, at));
        std::string th = read_raw(at, kHeaderBytes);
        // The kind held by a reused Tag is put back after the parse, so re-reading the header does
        // not alter it.
        KeyKind kind = tag->key_.kind;
        tag->parse_header(th.data());
        tag->key_.kind = kind;
        // A tag whose header is readable but wrong stays listed (its definition lets it be
        // rebuilt); every use of it reports the damage.
        tag->damage_.clear();
        if (!claim_header(*tag))
            tag->damage_ = "its header at " + hex(at) + " lies on a page already in use";
        else if (tag->key_.length < 1 || tag->key_.length > kMaxKeyLength)
            tag->damage_ = "key length " + std::to_string(tag->key_.length) + " is invalid";
        else if (!page_in_range(tag->root_))
            tag->damage_ = "root page " + hex(tag->root_) + " is outside the file";
        if (!tag->damage_.empty())
            tag->damage_ = file_->name() + ": tag " + tag->name_ + ": " + tag->damage_;
        ++tag->version_;
        found[name] = std::move(tag);
    }
    // Tags that are no longer in the directory are destroyed here, and pointers to them end with
    // them.
    tags_ = std::move(found);
}

std::vector<Tag*> CdxFile::tags() {
    std::vector<Tag*> out;
    for (auto& [name, tag] : tags_) out.push_back(tag.get());
    return out;
}

Tag* CdxFile::find(std::string_view name) {
    auto it = tags_.find(text::upper(name));
    return it == tags_.end() ? nullptr : it->second.get();
}

Tag& CdxFile::tag(std::string_view name) {
    if (Tag* t = find(name)) return *t;
    throw Error(err::kTagNotFound,
                "tag " + text::upper(name) + " is not found in " + file_->name());
}

// Checks the whole definition before anything changes, so a refused one leaves an existing tag of
// that name in place. "A1" is a valid name, "1A" is not.
Tag& CdxFile::add_tag(const TagDefinition& def) {
    std::string name = text::upper(def.name);
    bool valid = !name.empty() && name.size() <= 10 && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!valid) throw Error(err::kInvalidArgument, "invalid tag name '" + def.name + "'");
    if (def.key.length < 1 || def.key.length > kMaxKeyLength)
        throw Error(err::kInvalidKeyLength, "tag " + name + ": key length " +
                                                std::to_string(def.key.length) +
                                                " is invalid (1 to 240 bytes)");
    if (def.key_expression.size() + def.for_expression.size() + 2 > 512)
        throw Error(err::kInvalidExpression, "tag " + name + ": the expressions are too long");
    if (find(name)) remove_tag(name);
    // The header is encoded as one block of 1024 bytes, so its two pages must be adjacent; pages
    // of the free list need not be.
    std::uint32_t at = allocate_run(2);
    std::unique_ptr<Tag> tag(new Tag(*this, name, at));
    claim_header(*tag);
    tag->key_ = def.key;
    tag->options_ = kOptCompound | (def.unique ? kOptUnique : 0) |
                    (def.candidate ? kOptCandidate : 0) |
                    (def.key.nullable && !def.candidate ? kOptNullable : 0) |
                    (def.for_expression.empty() ? 0 : kOptFor);
    tag->key_.nullable = (tag->options_ & kOptNullable) != 0;
    // The length given counts the marker byte: a nullable candidate of length 11 is stored with
    // 10. This has to be settled before new_node(), which copies the key length into the root.
    if (def.key.nullable && def.candidate)  // candidates keep no null marker
        tag->key_.length = def.key.length - 1;
    tag->descending_ = def.descending;
    tag->key_expression_ = def.key_expression;
    tag->for_expression_ = def.for_expression;
    auto root = new_node(*tag, true);
    root->root = true;
    tag->root_ = root->offset;
    tag->changed();
    directory_->insert(directory_key(name), at);
    // Moving the pointer into the map does not move the Tag, so the reference stays good.
    Tag& ref = *tag;
    tags_[name] = std::move(tag);
    return ref;
}

// The pages are collected while the tree can still be read, since load() refuses a freed page. The
// Tag is destroyed last because its name and header offset are needed until then; pointers to it
// are invalid afterwards.
void CdxFile::remove_tag(std::string_view name) {
    Tag& t = tag(name);
    std::vector<std::uint32_t> pages;
    t.collect_pages(pages);
    directory_->erase(directory_key(t.name_), t.header_offset_);
    for (auto p : pages) free_page(p);
    free_page(t.header_offset_);
    free_page(t.header_offset_ + kPageSize);
    tags_.erase(t.name_);
}

// Grows the table at least twofold, so claiming pages in rising order does not resize it each
// time. Clearing a page beyond the table is a no-op, as absent already means unknown.
void CdxFile::set_owner(std::uint32_t offset, std::uint32_t owner) {
    const std::size_t i = offset / kPageSize;
    if (i >= owners_.size()) {
        if (owner == 0) return;
        owners_.resize(std::max<std::size_t>(i + 1, owners_.size() * 2));
    }
    owners_[i] = owner;
}

// Undoes both encodings: for a header at 2048, owners 2049 and 2050 both give 2048. Owners 1 and 2
// give 0, the directory.
std::string CdxFile::owner_name(std::uint32_t owner) const {
    const std::uint32_t header = (owner - 1) / kPageSize * kPageSize;
    if (header == 0) return "the tag directory";
    for (const auto& [name, tag] : tags_)
        if (tag->header_offset_ == header) return "tag " + name;
    return "another tag";
}

// Claiming a page again for the same tag is harmless; an unknown page is recorded, and a page of
// another owner, or a header page, throws.
void CdxFile::claim(std::uint32_t offset, const Tag& tag) {
    const std::uint32_t owner = tag.header_offset_ + 1;
    const std::size_t i = offset / kPageSize;
    const std::uint32_t had = i < owners_.size() ? owners_[i] : 0;
    if (had == owner) return;
    if (had == 0) return set_owner(offset, owner);
    corrupt(&tag, "page " + hex(offset) + " is claimed twice (it is " +
                      (had % kPageSize == 2 ? "the header of " : "a page of ") + owner_name(had) +
                      ")");
}

// Both pages are tested before either is set, so a refusal leaves the owners as they were.
bool CdxFile::claim_header(const Tag& tag) {
    const std::uint32_t owner = tag.header_offset_ + 2;
    for (std::uint32_t at : {tag.header_offset_, tag.header_offset_ + kPageSize}) {
        const std::size_t i = at / kPageSize;
        if (i < owners_.size() && owners_[i] != 0 && owners_[i] != owner) return false;
    }
    set_owner(tag.header_offset_, owner);
    set_owner(tag.header_offset_ + kPageSize, owner);
    return true;
}

// The slot must not be in the list: it is new or has just been through unlink(). The clock value
// kept here lets touch() estimate how far the page has since moved from the newest end.
void CdxFile::link_newest(std::uint32_t i) {
    Cached& c = slots_[i];
    c.older = newest_;
    c.newer = kNil;
    if (newest_ != kNil)
        slots_[newest_].newer = i;
    else
        oldest_ = i;
    newest_ = i;
    c.linked = ++link_clock_;
}

void CdxFile::unlink(std::uint32_t i) {
    Cached& c = slots_[i];
    if (c.older != kNil)
        slots_[c.older].newer = c.newer;
    else
        oldest_ = c.newer;
    if (c.newer != kNil)
        slots_[c.newer].older = c.older;
    else
        newest_ = c.older;
    c.older = c.newer = kNil;
}

// Takes over the slot of the node's page. A node already there is replaced and its bytes are
// subtracted first; only an empty slot raises the page count. The resize may move the slots, so no
// Cached pointer may be held across this call.
void CdxFile::remember(const std::shared_ptr<Node>& node, std::uint32_t bytes, const Tag& tag) {
    const std::size_t i = node->offset / kPageSize;
    if (i >= slots_.size()) slots_.resize(std::max<std::size_t>(i + 1, slots_.size() * 2));
    Cached& c = slots_[i];
    if (c.node) {
        cached_bytes_ -= c.bytes;
        unlink(static_cast<std::uint32_t>(i));
    } else {
        ++cached_pages_;
    }
    c.node = node;
    c.bytes = bytes;
    c.owner = tag.header_offset_ + 1;
    cached_bytes_ += bytes;
    note_use(c, static_cast<std::uint32_t>(i));
    link_newest(static_cast<std::uint32_t>(i));
}

// The listed flag doubles as a "not seen yet" mark. With entries 5, 7, 5 and both slots listed,
// the first 5 clears its flag, the second is skipped, and 5 and 7 are marked again at the end.
// Entries of forgotten slots drop out because their flag is already false.
void CdxFile::compact_used() {
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i : used_since_flush_)
        if (i < slots_.size() && slots_[i].listed) {
            slots_[i].listed = false;  // a second entry of the slot is not kept
            kept.push_back(i);
        }
    for (std::uint32_t i : kept) slots_[i].listed = true;
    used_since_flush_ = std::move(kept);
}

// Drops the node without writing it, so a caller that wants to keep changes writes them first.
// Holders of a shared_ptr keep the node itself; the page's owner stays recorded.
void CdxFile::forget(std::uint32_t offset) {
    Cached* c = slot(offset);
    if (!c) return;
    cached_bytes_ -= c->bytes;
    --cached_pages_;
    unlink(offset / kPageSize);
    *c = Cached{};
}

// For page 70144 the chunk starts at 65536 and the page lies 4608 bytes into it. The pointer holds
// only until the chunk is dropped, by a write over it, trim() or drop_cache(). Null means that the
// file ends before the page does.
const char* CdxFile::read_page(std::uint32_t offset) {
    const std::uint32_t start = offset / kChunkBytes * kChunkBytes;
    auto it = chunks_.find(start);
    if (it == chunks_.end()) {
        Chunk c;
        c.bytes = std::make_unique<char[]>(kChunkBytes);
        c.length = static_cast<std::uint32_t>(file_->read_at(start, c.bytes.get(), kChunkBytes));
        chunk_bytes_ += kChunkBytes;
        it = chunks_.emplace(start, std::move(c)).first;
    }
    if (offset - start + kPageSize > it->second.length) return nullptr;
    return it->second.bytes.get() + (offset - start);
}

// Chunk starts are aligned, so the search begins at the chunk holding the first byte and stops at
// the first one that starts past the range.
void CdxFile::drop_chunks(std::uint32_t offset, std::size_t n) {
    if (chunks_.empty()) return;
    auto it = chunks_.lower_bound(offset / kChunkBytes * kChunkBytes);
    while (it != chunks_.end() && it->first < offset + n) {
        chunk_bytes_ -= kChunkBytes;
        it = chunks_.erase(it);
    }
}

std::shared_ptr<Node> CdxFile::load(std::uint32_t offset, const Tag& tag) {
    if (Cached* c = slot(offset)) {
        // The owner kept in the slot spares the lookup; a different tag goes to claim(), which
        // throws because the page is recorded for the first one.
        if (c->owner != tag.header_offset_ + 1) claim(offset, tag);
        touch(*c);
        return c->node;
    }
    if (!page_in_range(offset) || freed_.count(offset))
        corrupt(&tag, "page pointer " + hex(offset) + " is outside the file");
    claim(offset, tag);
    const char* page = read_page(offset);
    if (!page) corrupt(&tag, "page " + hex(offset) + " lies past the end of the file");
    auto node = std::make_shared<Node>();
    std::string problem = decode_page(page, offset, tag.key_.length, tag.key_.pad(), *node);
    // Kept in the node so that write_pages() and flush() can encode it without its tag.
    node->pad = tag.key_.pad();
    if (!problem.empty()) corrupt(&tag, "page " + hex(offset) + ": " + problem);
    // Entries must rise strictly by key and then record number, so an exact duplicate is refused
    // too. The node is cached only after this, and a page that fails never enters the cache.
    for (int i = 1; i < node->count(); ++i)
        if (compare_entry(node->key(i - 1), node->recnos[i - 1], node->key(i), node->recnos[i]) >=
            0)
            corrupt(&tag, "page " + hex(offset) + ": keys out of order");
    remember(node, node_bytes(*node), tag);
    return node;
}

std::shared_ptr<Node> CdxFile::new_node(const Tag& tag, bool leaf) {
    auto node = std::make_shared<Node>();
    node->offset = allocate();
    // Set outright rather than claimed, since a page just allocated belongs to nobody else.
    set_owner(node->offset, tag.header_offset_ + 1);
    node->leaf = leaf;
    node->key_length = tag.key_.length;
    node->pad = tag.key_.pad();
    node->dirty = true;
    remember(node, node_bytes(*node), tag);
    changed_ = true;
    return node;
}

// Takes the head of the free list, or grows the file when the list is empty. The link to the next
// free page is in freed_ if the page was freed since the last flush, else in the page's first 4
// bytes on disk.
std::uint32_t CdxFile::allocate() {
    header_dirty_ = changed_ = true;
    if (free_head_ == 0) return allocate_run(1);
    std::uint32_t page = free_head_;
    auto it = freed_.find(page);
    if (it != freed_.end()) {
        free_head_ = it->second;
        freed_.erase(it);
    } else {
        if (!page_in_range(page)) corrupt(nullptr, "the free-page list points outside the file");
        std::string raw = read_raw(page, 4);
        free_head_ = le32(raw.data());
        if (free_head_ == kNoPage) free_head_ = 0;
        if (free_head_ != 0 && !page_in_range(free_head_))
            corrupt(nullptr,
                    "the free-page list points outside the file (" + hex(free_head_) + ")");
    }
    return page;
}

std::uint32_t CdxFile::allocate_run(std::uint32_t pages) {
    std::uint32_t at = end_;
    // Compared in 64 bits, so that the sum cannot wrap round to a low offset and hand out a page
    // in use.
    if (std::uint64_t{end_} + std::uint64_t{pages} * kPageSize >= kNoPage)
        throw Error(err::kIndexCorrupt, file_->name() + ": the index file is full");
    end_ += pages * kPageSize;
    header_dirty_ = changed_ = true;
    return at;
}

// Puts the page at the head of the list: with the head at 3072, freeing 4096 links 4096 to 3072
// and makes 4096 the head. The cached node goes first, even if dirty, so flush() writes only the
// link.
void CdxFile::free_page(std::uint32_t offset) {
    forget(offset);
    set_owner(offset, 0);
    freed_[offset] = free_head_;
    free_head_ = offset;
    header_dirty_ = changed_ = true;
}

void CdxFile::write_pages(std::vector<Node*>& pages) {
    std::sort(pages.begin(), pages.end(),
              [](const Node* a, const Node* b) { return a->offset < b->offset; });
    std::string run;
    std::uint32_t run_start = 0;
    for (Node* n : pages) {
        // A gap in the offsets or 1 MiB of gathered pages ends the run.
        if (!run.empty() && (run_start + run.size() != n->offset || run.size() >= (1u << 20))) {
            write_raw(run_start, run.data(), run.size());
            run.clear();
        }
        if (run.empty()) run_start = n->offset;
        run.resize(run.size() + kPageSize);
        encode_page(*n, n->pad, run.data() + run.size() - kPageSize);
        n->dirty = false;
    }
    if (!run.empty()) write_raw(run_start, run.data(), run.size());
}

void CdxFile::trim() {
    if (cached_bytes_ + chunk_bytes_ <= budget_) return;
    chunks_.clear();  // raw read-ahead goes first
    chunk_bytes_ = 0;
    if (cached_bytes_ <= budget_) return;
    // The least recently used pages go, down to 7/8 of the budget so that the writes of
    // dirty ones come in batches; those are written first (nothing is lost by evicting them).
    const std::size_t goal = budget_ - budget_ / 8;
    std::vector<std::uint32_t> victims;
    std::vector<Node*> dirty;
    std::size_t left = cached_bytes_;
    for (std::uint32_t i = oldest_; i != kNil && left > goal; i = slots_[i].newer) {
        victims.push_back(i);
        left -= slots_[i].bytes;
        if (slots_[i].node->dirty) dirty.push_back(slots_[i].node.get());
    }
    // Must come before the loop below: the dirty list holds plain pointers to nodes that forget()
    // may free, and forget() discards unwritten changes. Victims are gathered beforehand because
    // forget() also clears the links the walk follows.
    if (!dirty.empty()) write_pages(dirty);
    for (std::uint32_t i : victims) forget(i * kPageSize);
}

// Discards dirty nodes as well, and every pointer from peek() with them. freed_ is left alone, so
// callers that may have unwritten frees clear it themselves.
void CdxFile::drop_cache() {
    ++cache_epoch_;
    chunks_.clear();
    chunk_bytes_ = 0;
    slots_.clear();
    used_since_flush_.clear();
    owners_.clear();
    cached_bytes_ = 0;
    cached_pages_ = 0;
    oldest_ = newest_ = kNil;
}

bool CdxFile::dirty() const {
    return changed_;
}

void CdxFile::flush() {
    if (!changed_) return;
    // Pages in file order, contiguous runs in one write each.
    std::map<std::uint32_t, const char*> order;
    // Owns the page images that order points to. Each is its own allocation, so growing the vector
    // does not move them.
    std::vector<std::unique_ptr<char[]>> images;
    auto image = [&](std::uint32_t at) {
        images.push_back(std::make_unique<char[]>(kPageSize));
        order[at] = images.back().get();
        return images.back().get();
    };
    std::vector<Node*> written;
    for (std::uint32_t i : used_since_flush_) {
        if (i >= slots_.size() || !slots_[i].listed) continue;  // forgotten, or seen already
        slots_[i].listed = false;
        if (slots_[i].node && slots_[i].node->dirty) written.push_back(slots_[i].node.get());
    }
    used_since_flush_.clear();
    for (Node* n : written) encode_page(*n, n->pad, image(n->offset));
    for (auto& [offset, next] : freed_) {
        char* p = image(offset);
        std::memset(p, 0, kPageSize);
        put_le32(p, next);
    }
    auto write_tag_header = [&](Tag& t) {
        if (!t.header_dirty_) return;
        std::string h = t.encode_header();
        std::memcpy(image(t.header_offset_), h.data(), kPageSize);
        std::memcpy(image(t.header_offset_ + kPageSize), h.data() + kPageSize, kPageSize);
    };
    for (auto& [name, t] : tags_) write_tag_header(*t);
    directory_->header_dirty_ = true;
    // The counter moves before the directory header is encoded. That header is marked dirty on
    // every flush that writes, because it sits at offset 0, where refresh() looks for the counter.
    ++counter_;
    write_tag_header(*directory_);
    std::string run;
    std::uint32_t run_start = 0;
    auto flush_run = [&] {
        if (!run.empty()) write_raw(run_start, run.data(), run.size());
        run.clear();
    };
    // New pages first (nothing refers to them until the pages written after them do), then
    // the pages changed in place, then the pages freed (no longer referred to by then), the
    // file header with the free list's head last. A stop between two steps leaves at worst
    // pages that nothing uses.
    const std::uint32_t old_end = flushed_end_;
    auto step_of = [&](std::uint32_t offset) {
        return offset >= old_end ? 0 : freed_.count(offset) ? 2 : 1;
    };
    for (int step : {0, 1, 2}) {
        for (auto& [offset, bytes] : order) {
            if (offset < kHeaderBytes || step_of(offset) != step) continue;
            if (run.empty() || run_start + run.size() != offset) {
                flush_run();
                run_start = offset;
            }
            run.append(bytes, kPageSize);
            if (run.size() >= (std::size_t{1} << 20)) flush_run();
        }
        flush_run();
    }
    if (end_ > disk_end_) {  // keeps the length a multiple of the page size
        char zero[kPageSize] = {};
        write_raw(end_ - kPageSize, zero, kPageSize);
    }
    write_raw(0, order[0], kPageSize);
    write_raw(kPageSize, order[kPageSize], kPageSize);
    for (Node* n : written) n->dirty = false;
    for (auto& [name, t] : tags_) t->header_dirty_ = false;
    directory_->header_dirty_ = false;
    // From here the links are on disk, where allocate() reads them.
    freed_.clear();
    header_dirty_ = changed_ = false;
    flushed_end_ = disk_end_;
    // Comes last: the pages are clean by now, so eviction writes nothing, and the plain pointers
    // in written are no longer needed.
    trim();
}

bool CdxFile::refresh() {
    if (changed_) {  // a rollback: what was not written is discarded with it
        drop_cache();
        // Only this branch needs it: free_page() sets changed_ and flush() empties freed_, so with
        // no changes pending the map is already empty.
        freed_.clear();
        header_dirty_ = changed_ = false;
        read_headers();
        return true;
    }
    // Reads just the 4 counter bytes at offset 8, the same ones read_headers() takes, so an
    // unchanged file costs one small read and keeps its cache.
    char buf[4];
    if (file_->read_at(8, buf, 4) != 4) corrupt(nullptr, "the file header is missing");
    if (be32(buf) == counter_) return false;
    drop_cache();
    read_headers();
    return true;
}

}  // namespace zorp::engine::format::cdx
