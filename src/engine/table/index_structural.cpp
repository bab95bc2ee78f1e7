/*
 * Keeps the tags of a table's compound index in step with its records, and checks or rebuilds
 * them. bind() pairs each tag in the file with its compiled expressions and notes why a tag cannot
 * be used; later calls work from those pairs. A change goes through check_change() first, which
 * can refuse it, and then on_append() or on_update(), which edit the trees entry by entry.
 * Creating and rebuilding tags goes through build_all(), which sorts the keys first. Whatever
 * replaces the file's tags must call bind() again, since the pairs point into the CdxFile.
 */
#include "engine/table/index_structural.h"

#include "engine/io/file.h"

#include "engine/table/index_order.h"
#include "engine/table/table.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::engine::table {

namespace cdx = format::cdx;

std::unique_ptr<IndexHook> open_structural_index(Table& table) {
    return std::make_unique<StructuralIndex>(table);
}

StructuralIndex::StructuralIndex(Table& table) : StructuralIndex(table, *table.index_file()) {}

// The file is a parameter because the table-level create_tag() also builds an index in a file that
// the table has not taken over yet. A file that cannot be read does not throw: damage_ keeps the
// reason and cdx_ stays null, so the object exists but calls that need the tags report the damage.
StructuralIndex::StructuralIndex(Table& table, io::File& file) {
    try {
        cdx_ = std::make_unique<cdx::CdxFile>(file);
    } catch (const Error& e) {
        damage_ = e.message();
        return;
    }
    bind(table);
}

StructuralIndex::~StructuralIndex() = default;

void StructuralIndex::bind(Table& table) {
    tags_.clear();
    // Orders compare this number with their own and fetch tag, keys and cursor anew when it
    // differs; without the step they would go on using pointers into the old list.
    ++generation_;
    for (cdx::Tag* tag : cdx_->tags()) {
        Bound b;
        b.tag = tag;
        try {
            b.keys = std::make_unique<TagKeys>(table, tag->name(), tag->key_expression(),
                                               tag->for_expression());
            cdx::KeyFormat own = b.keys->format(tag->candidate());
            // Length and null marker come from the tag as stored, the kind from the expression.
            // Only value lengths are compared: a 10-byte value stored with a marker (11) or
            // without one (10) agrees with an expression that gives 10.
            b.format = tag->key_format();
            b.format.kind = own.kind;
            if (b.format.value_length() != own.value_length())
                b.problem = "tag " + tag->name() + " of " + cdx_->name() + ": key length " +
                            std::to_string(tag->key_format().length) +
                            " does not match its expression " + tag->key_expression();
            else
                tag->set_key_kind(own.kind);
        } catch (const Error& e) {
            b.problem =
                "tag " + tag->name() + " of " + cdx_->name() + " cannot be used: " + e.message();
        }
        if (!tag->damage().empty()) b.problem = tag->damage();
        if (b.problem.empty() && !tag->machine_collation())
            b.problem = "tag " + tag->name() + " of " + cdx_->name() + " uses collation " +
                        tag->collation() + ", which this engine does not support";
        tags_.push_back(std::move(b));
    }
}

// The reference and the pointers in it last until the next bind() or detach(), which clear tags_.
const StructuralIndex::Bound& StructuralIndex::bound(const std::string& name) {
    if (!damage_.empty()) throw Error(err::kIndexCorrupt, damage_);
    for (const Bound& b : tags_) {
        if (!text::iequal(b.tag->name(), name)) continue;
        if (!b.problem.empty())
            throw Error(b.tag->machine_collation() ? err::kIndexCorrupt : err::kCollationNotFound,
                        b.problem);
        return b;
    }
    throw Error(err::kTagNotFound, "tag " + text::upper(name) + " is not found in " + cdx_->name());
}

// One unusable tag blocks every change to the table, because that tag could not be kept up to date
// and would go stale.
void StructuralIndex::require_writable_tags() const {
    if (!damage_.empty())
        throw Error(err::kIndexCorrupt, damage_, "repair the index before changing the table");
    for (const Bound& b : tags_)
        if (!b.problem.empty())
            throw Error(b.tag->machine_collation() ? err::kIndexCorrupt : err::kCollationNotFound,
                        b.problem + "; the table cannot be changed while it has this tag");
}

void StructuralIndex::check_change(Table& table, std::uint32_t recno, const char* old_record,
                                   const char* new_record) {
    require_writable_tags();
    for (const Bound& b : tags_) {
        if (!b.tag->candidate()) continue;
        if (old_record && b.keys->same_inputs(table.header(), old_record, new_record)) continue;
        KeyRecordRow now(table, new_record, recno);
        if (!b.keys->included(now)) continue;
        b.keys->key(now, b.format, new_key_);
        if (old_record) {
            KeyRecordRow before(table, old_record, recno);
            if (b.keys->included(before)) {
                b.keys->key(before, b.format, old_key_);
                if (old_key_ == new_key_) continue;
            }
        }
        auto owner = b.tag->find(new_key_);
        // The tree may already hold this key for the record being changed, so finding its own
        // number is no violation.
        if (owner && *owner != recno)
            throw Error(err::kUniqueViolation, "uniqueness of index " + b.tag->name() +
                                                   " is violated (table " + table.name() +
                                                   ", record " + std::to_string(*owner) +
                                                   " has the same key)");
    }
}

// A unique tag holds, for each key, the lowest record number that has it: an entry taken away
// is handed to the next record with the same key, and a lower record takes a key over.
void StructuralIndex::insert_entry(const Bound& b, const std::string& key, std::uint32_t recno) {
    // A unique tag's insert refuses a key it already has: only then is the owner looked up.
    if (b.tag->insert(key, recno) || !b.tag->unique()) return;
    // If record 7 holds the key and record 3 now has it too, 7 is taken out and 3 put in; for
    // record 9 nothing changes.
    auto owner = b.tag->find(key);
    if (!owner || *owner <= recno) return;
    b.tag->erase(key, *owner);
    b.tag->insert(key, recno);
}

void StructuralIndex::erase_entry(Table& table, const Bound& b, const std::string& key,
                                  std::uint32_t recno) {
    // When erase finds no such entry in a unique tag, this record did not hold the key and no
    // successor is needed.
    if (!b.tag->erase(key, recno) || !b.tag->unique()) return;
    std::string other;
    // Counting up from 1 makes the first match the lowest record, as a unique tag requires. The
    // scan reads the table until it finds one, so giving up a key that no other record has costs a
    // full pass.
    for (std::uint32_t r = 1; r <= table.record_count(); ++r) {
        if (r == recno) continue;
        KeyRecordRow row(table, table.record(r), r);
        if (!b.keys->included(row)) continue;
        // The key goes into a local string because the parameter refers to the caller's old_key_,
        // and new_key_ is still needed for the insert that follows in on_update().
        b.keys->key(row, b.format, other);
        if (other == key) {
            b.tag->insert(key, r);
            return;
        }
    }
}

void StructuralIndex::on_append(Table& table, std::uint32_t recno, const char* record) {
    require_writable_tags();
    KeyRecordRow row(table, record, recno);
    for (const Bound& b : tags_) {
        if (!b.keys->included(row)) continue;
        b.keys->key(row, b.format, new_key_);
        insert_entry(b, new_key_, recno);
    }
}

void StructuralIndex::on_update(Table& table, std::uint32_t recno, const char* old_record,
                                const char* new_record) {
    require_writable_tags();
    KeyRecordRow before(table, old_record, recno), now(table, new_record, recno);
    for (const Bound& b : tags_) {
        if (b.keys->same_inputs(table.header(), old_record, new_record)) continue;
        // The FOR clause decides each side separately: a record can enter the tag (only is), leave
        // it (only was) or change its key (both).
        bool was = b.keys->included(before), is = b.keys->included(now);
        if (was) b.keys->key(before, b.format, old_key_);
        if (is) b.keys->key(now, b.format, new_key_);
        // The fields can differ while the key stays the same, as with a change of case under
        // UPPER(). Skipping here also saves a unique tag the scan in erase_entry().
        if (was && is && old_key_ == new_key_) continue;
        if (was) erase_entry(table, b, old_key_, recno);
        if (is) insert_entry(b, new_key_, recno);
    }
}

std::vector<TagSpec> StructuralIndex::specs() const {
    std::vector<TagSpec> out;
    for (const Bound& b : tags_) {
        TagSpec s;
        s.name = b.tag->name();
        s.key = b.tag->key_expression();
        s.for_clause = b.tag->for_expression();
        s.unique = b.tag->unique();
        s.candidate = b.tag->candidate();
        s.descending = b.tag->descending();
        out.push_back(std::move(s));
    }
    return out;
}

// One pass over the records computes the keys of every tag in `specs`, then each tag is built
// by sorting, into a fresh file or the file as it is. Candidate duplicates and bad definitions
// fail before the file is touched.
void StructuralIndex::build_all(Table& table, const std::vector<TagSpec>& specs, bool drop_broken,
                                bool whole_file) {
    struct Work {
        TagSpec spec;
        std::unique_ptr<TagKeys> keys;
        cdx::KeyFormat format;
        cdx::KeySet set{1};
    };
    std::vector<Work> work;
    for (const TagSpec& s : specs) {
        Work w;
        w.spec = s;
        try {
            w.keys = std::make_unique<TagKeys>(table, text::upper(s.name), s.key, s.for_clause);
        } catch (const Error&) {
            if (drop_broken) continue;  // its fields are gone: the tag cannot exist any more
            throw;
        }
        w.format = w.keys->format(s.candidate);
        if (w.format.length > cdx::kMaxKeyLength)
            throw Error(err::kInvalidKeyLength, "tag " + text::upper(s.name) + ": key length " +
                                                    std::to_string(w.format.length) +
                                                    " is more than 240 bytes");
        w.set = cdx::KeySet(w.format.length);
        w.set.reserve(table.record_count());
        work.push_back(std::move(w));
    }
    std::string key;
    const std::uint32_t count = table.record_count();
    for (std::uint32_t recno = 1; recno <= count; ++recno) {
        const char* image = table.record(recno);
        KeyRecordRow row(table, image, recno);
        for (Work& w : work) {
            if (!w.keys->included(row)) continue;
            w.keys->key(row, w.format, key);
            w.set.add(key, recno);
        }
    }
    for (Work& w : work) {
        w.set.sort();
        // After sorting, equal keys are neighbours, so comparing each entry with the one before
        // finds any duplicate. With i starting at 1, sets of zero or one entry pass.
        if (w.spec.candidate)
            for (std::size_t i = 1; i < w.set.size(); ++i)
                if (w.set.key(i) == w.set.key(i - 1))
                    throw Error(err::kUniqueViolation,
                                "uniqueness of index " + text::upper(w.spec.name) +
                                    " is violated (table " + table.name() + ", records " +
                                    std::to_string(w.set.recno(i - 1)) + " and " +
                                    std::to_string(w.set.recno(i)) + " have the same key)");
    }
    auto definition = [](const Work& w) {
        cdx::TagDefinition d;
        d.name = w.spec.name;
        d.key_expression = w.spec.key;
        d.for_expression = w.spec.for_clause;
        d.key = w.format;
        d.unique = w.spec.unique;
        d.candidate = w.spec.candidate;
        d.descending = w.spec.descending;
        return d;
    };
    if (!whole_file) {
        for (Work& w : work) cdx_->add_tag(definition(w)).build(w.set);
        cdx_->flush();
        bind(table);
        return;
    }
    // A whole new file, put in place so that a failure at any point leaves a usable index,
    // either the old one or the new one: the new pages are written beyond the old end and the
    // file header (one page) switches to them; then, when it fits, a second copy goes to the
    // front, the header switches again and the file is cut.
    io::File& file = *table.index_file();
    std::uint32_t counter = cdx_->counter();
    // Builds a complete index in memory whose pages start at first_page, so offsets in the
    // returned bytes are the offsets they will have in the file. It runs up to twice over the same
    // sorted key sets.
    auto image = [&](std::uint32_t first_page) {
        auto memory = io::memory_file(file.name());
        auto out = cdx::CdxFile::create(*memory, first_page);
        for (Work& w : work) out->add_tag(definition(w)).build(w.set);
        out->flush();
        std::string bytes(static_cast<std::size_t>(memory->size()), '\0');
        memory->read_at(0, bytes.data(), bytes.size());
        ++counter;  // other users see the change
        // The counter is stored high byte first at offsets 8 to 11: 258 gives 0, 0, 1, 2.
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(counter >> (24 - 8 * i));
        return bytes;
    };
    // Rounded up to a whole 512-byte page and at least 1024: 3000 gives 3511 / 512 = 6 pages, so
    // 3072.
    const auto old_end =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1024, (file.size() + 511) / 512 * 512));
    cdx_->flush();
    // From here tags_ holds pointers to destroyed tags until bind() runs again or tags_ is
    // cleared, on success as well as after a failure. The file is written directly below, so no
    // page cache may remain open on it.
    cdx_.reset();
    try {
        std::string high = image(old_end);
        file.write_at(old_end, high.data() + old_end, high.size() - old_end);
        // The pages must be on disk before the header that points to them; in the other order an
        // interruption could leave a header that leads to unwritten pages.
        file.sync();
        file.write_at(0, high.data(), 512);
        file.sync();
        std::string low = image(1024);
        // The front copy may not reach into the high copy, which the header now uses. With old_end
        // at 3072, a low image of 2560 bytes fits and one of 4096 does not; then the high copy
        // stays in use and the file is not cut.
        if (low.size() <= old_end) {
            file.write_at(1024, low.data() + 1024, low.size() - 1024);
            file.sync();
            file.write_at(0, low.data(), 512);
            file.sync();
            file.truncate(low.size());
        }
    } catch (...) {
        // The old object is gone, so whatever index the file now holds is opened again. If that
        // fails too, the reason goes into damage_ and tags_ is cleared because its pointers lead
        // to destroyed tags. The first error is the one rethrown.
        try {
            cdx_ = std::make_unique<cdx::CdxFile>(file);
            bind(table);
        } catch (const Error& e) {
            damage_ = e.message();
            tags_.clear();
        }
        throw;
    }
    cdx_ = std::make_unique<cdx::CdxFile>(file);
    bind(table);
}

void StructuralIndex::on_rebuild(Table& table) {
    if (!damage_.empty()) throw Error(err::kIndexCorrupt, damage_);
    // specs() carries no collation, so rebuilding such a tag would lose the one it has. Other
    // problems, such as a wrong key length, are not tested here, since build_all() works out each
    // tag's layout afresh from its expression.
    for (const Bound& b : tags_)
        if (!b.tag->machine_collation()) throw Error(err::kCollationNotFound, b.problem);
    build_all(table, specs(), true, true);
}

void StructuralIndex::rebuild(Table& table) {
    if (!damage_.empty())
        throw Error(
            err::kIndexCorrupt, damage_,
            "the tag definitions cannot be read: delete the index and create the tags again");
    for (const Bound& b : tags_)
        if (!b.tag->machine_collation()) throw Error(err::kCollationNotFound, b.problem);
    // Unlike in on_rebuild(), a tag whose expressions do not compile makes this fail instead of
    // being dropped, since here no change of fields explains it.
    build_all(table, specs(), false, true);
}

void StructuralIndex::create_tag(Table& table, const TagSpec& spec) {
    require_writable_tags();
    // Only the new tag is built (a tag of the same name is replaced); a bad expression or
    // duplicate candidate keys are found before the file is touched.
    build_all(table, {spec}, false, false);
}

void StructuralIndex::delete_tag(Table& table, const std::string& name) {
    require_writable_tags();
    cdx_->remove_tag(name);
    cdx_->flush();
    bind(table);
}

namespace {

// An order-free digest of a set of (key, record) entries: two sums of a strong hash of each
// entry and their count. Equal sets give equal digests; a lost, added or changed entry
// changes them (but for a chance of about 2^-64), so a tag is compared with its records
// without holding either side's entries.
struct EntryDigest {
    std::uint64_t count = 0, sum = 0, squares = 0;
    void add(std::string_view key, std::uint32_t recno) {
        std::uint64_t h = 0xcbf29ce484222325ull ^ recno;
        for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
        h += 0x9E3779B97F4A7C15ull + (std::uint64_t{recno} << 32);
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
        ++count;
        sum += h;
        // Sums do not depend on order, and the second one catches changes that cancel out in the
        // first: hashes 4 and 6 add up like 5 and 5, but their squares give 52 and 50. Both sums
        // wrap at 64 bits.
        squares += h * h;
    }
    bool operator==(const EntryDigest&) const = default;
};

// Calls a C++ callable from the structural walk's visitor.
template <class F>
void visit_entries(cdx::Tag& tag, F&& f, std::vector<std::string>& structure) {
    // The inner lambda captures nothing so that it can be passed as a plain function pointer; the
    // callable itself travels as ctx. Pass a temporary: for a named callable F would be a
    // reference type, and F* would not compile.
    structure = tag.check(
        [](void* ctx, std::string_view k, std::uint32_t r) { (*static_cast<F*>(ctx))(k, r); }, &f);
}

constexpr std::size_t kMaxReported = 5;

// A check reads each page about once: a small page cache serves it, so its memory stays the same
// whatever the size of the table.
constexpr std::size_t kCheckCacheBudget = std::size_t{8} << 20;

}  // namespace

std::vector<std::string> StructuralIndex::check(Table& table) {
    if (!damage_.empty()) return {damage_};
    // The destructor puts the old budget back even when the check throws.
    struct CacheBudget {
        cdx::CdxFile& file;
        std::size_t was = file.cache_budget();
        ~CacheBudget() { file.set_cache_budget(was); }
    } budget{*cdx_};
    // The budget is only ever lowered: 64 MB becomes 8 MB, while 2 MB stays as it is.
    cdx_->set_cache_budget(std::min(budget.was, kCheckCacheBudget));
    struct Checked {
        const Bound* bound;
        std::string where;
        std::vector<std::string> problems;
        EntryDigest actual, expected;
        bool compare = false;  // the tree is sound: its entries are compared with the records
        bool out_of_order = false;
        std::unique_ptr<cdx::Cursor> cursor;
    };
    std::vector<Checked> checked;
    std::string key, previous;
    for (const Bound& b : tags_) {
        Checked& c = checked.emplace_back();
        c.bound = &b;
        if (!b.problem.empty()) {
            c.problems.push_back(b.problem);
            continue;
        }
        cdx::Tag& tag = *b.tag;
        c.where = cdx_->name() + ": tag " + tag.name() + ": ";
        // The tag's entries, walked once (adjacent equal keys of a candidate are reported).
        std::uint32_t previous_recno = 0;
        bool first = true;
        std::size_t duplicates = 0;
        std::vector<std::string> structure;
        visit_entries(
            tag,
            [&](std::string_view k, std::uint32_t r) {
                c.actual.add(k, r);
                if (!first && cdx::compare_entry(previous, previous_recno, k, r) >= 0)
                    c.out_of_order = true;
                // duplicates goes up only when the keys are equal, because the tests before it
                // stop the expression early; five pairs are reported and the rest only counted.
                if (tag.candidate() && !first && k == previous && duplicates++ < kMaxReported)
                    c.problems.push_back(c.where + "records " + std::to_string(previous_recno) +
                                         " and " + std::to_string(r) +
                                         " have the same key in a candidate tag");
                previous.assign(k);
                previous_recno = r;
                first = false;
            },
            structure);
        c.problems.insert(c.problems.end(), structure.begin(), structure.end());
        // A tree with structural problems gets no cursor and is not compared with the records,
        // because searches in it could not be relied on.
        c.compare = structure.empty();
        if (c.compare) c.cursor = std::make_unique<cdx::Cursor>(tag);
    }
    // The entry a record calls for in a sound tag, if any. A unique tag keeps the first record
    // of each key: a record is called for unless the tag holds its key for an earlier record
    // (when that entry is wrong, that record's own entry is then missing).
    auto expected_entry = [&](Checked& c, const KeyRecordRow& row, std::uint32_t recno) {
        const Bound& b = *c.bound;
        if (!b.keys->included(row)) return false;
        // The key is left in the string shared by the whole check, and the callers read it right
        // after a true result.
        b.keys->key(row, b.format, key);
        // Say records 3 and 8 share a key. If the unique tag holds 3, then 8 is not called for. If
        // it holds 8, both are, so two entries are expected against one found and record 3 is
        // reported missing.
        return !(b.tag->unique() && c.cursor->seek(key) && c.cursor->recno() < recno);
    };
    // One pass over the records gives every sound tag the digest of the entries they call for.
    if (std::any_of(checked.begin(), checked.end(), [](const Checked& c) { return c.compare; }))
        for (std::uint32_t recno = 1; recno <= table.record_count(); ++recno) {
            KeyRecordRow row(table, table.record(recno), recno);
            for (Checked& c : checked)
                if (c.compare && expected_entry(c, row, recno)) c.expected.add(key, recno);
        }
    std::vector<std::string> problems;
    for (Checked& c : checked) {
        if (c.compare && c.actual == c.expected) {
            if (c.out_of_order) c.problems.push_back(c.where + "entries are out of order");
        } else if (c.compare) {
            // They differ: a second pass of each side names the first differences.
            const Bound& b = *c.bound;
            cdx::Cursor& cursor = *c.cursor;
            std::size_t missing = 0, extra = 0;
            for (std::uint32_t recno = 1; recno <= table.record_count() && missing < kMaxReported;
                 ++recno) {
                KeyRecordRow row(table, table.record(recno), recno);
                if (!expected_entry(c, row, recno)) continue;
                if (cursor.seek_entry(key, recno) && cursor.key() == key && cursor.recno() == recno)
                    continue;
                ++missing;
                c.problems.push_back(c.where + "record " + std::to_string(recno) +
                                     " is missing or has a stale key");
            }
            std::vector<std::string> structure;
            visit_entries(
                *b.tag,
                [&](std::string_view k, std::uint32_t r) {
                    // The visitor returns nothing and so cannot stop the walk; once five entries
                    // have been reported the rest are passed over.
                    if (extra >= kMaxReported) return;
                    bool matches = r >= 1 && r <= table.record_count();
                    if (matches) {
                        KeyRecordRow row(table, table.record(r), r);
                        matches = b.keys->included(row);
                        if (matches) {
                            b.keys->key(row, b.format, key);
                            matches = key == k;
                        }
                    }
                    if (matches) return;
                    ++extra;
                    c.problems.push_back(c.where + "entry for record " + std::to_string(r) +
                                         " does not match the record");
                },
                structure);
            // The digests differed, so the tag must not leave without a message even when neither
            // pass found a difference.
            if ((missing == 0 && extra == 0) || c.out_of_order)
                c.problems.push_back(c.where + "entries are out of order");
        }
        problems.insert(problems.end(), c.problems.begin(), c.problems.end());
    }
    return problems;
}

void StructuralIndex::flush(Table&) {
    // cdx_ is null for a damaged or detached index, which has nothing to write.
    if (cdx_) cdx_->flush();
}

void StructuralIndex::refresh(Table& table) {
    if (cdx_ && cdx_->refresh()) bind(table);
}

std::vector<TagInfo> StructuralIndex::tags(Table&) {
    if (!damage_.empty()) throw Error(err::kIndexCorrupt, damage_);
    std::vector<TagInfo> out;
    for (const Bound& b : tags_) {
        TagInfo t;
        t.name = b.tag->name();
        t.key = b.tag->key_expression();
        t.for_clause = b.tag->for_expression();
        t.descending = b.tag->descending();
        t.unique = b.tag->unique();
        t.candidate = b.tag->candidate();
        t.collation = b.tag->collation();
        // Indexed by KeyKind, so the letters must keep the order of its enumerators.
        static constexpr char kTypes[] = {'C', 'N', 'I', 'Y', 'D', 'T', 'L'};
        t.key_type = kTypes[static_cast<int>(b.tag->key_format().kind)];
        t.key_length = b.tag->key_format().length;
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::uint32_t> StructuralIndex::records_in_order(Table& table, const std::string& tag) {
    std::vector<std::uint32_t> out;
    Order order(table, tag);
    for (bool ok = order.first(); ok; ok = order.next()) out.push_back(order.recno());
    return out;
}

void StructuralIndex::detach() {
    // The bound tags point into cdx_ and must not outlast it.
    tags_.clear();
    cdx_.reset();
    ++generation_;
}

// --- Table-level functions ---

StructuralIndex* structural_index(Table& table) {
    // Null both when the table has no hook and when its hook is of another class; create_tag()
    // tells the two apart through table.index().
    return dynamic_cast<StructuralIndex*>(table.index());
}

void create_tag(Table& table, const TagSpec& spec, const Storage::Alongside* alongside) {
    StructuralIndex* index = structural_index(table);
    if (!index) {
        if (table.index())
            throw Error(err::kGeneric, "table " + table.name() + " has an index of another kind");
        // Validate before creating any file.
        TagKeys probe(table, text::upper(spec.name), spec.key, spec.for_clause);
        (void)probe;
        table.create_index_aside(
            [&](io::File& file) {
                cdx::CdxFile::create(file);
                StructuralIndex aside(table, file);
                aside.create_tag(table, spec);
                // detach() lets go of the file before create_index_aside() goes on with it.
                aside.detach();
            },
            alongside);
        return;
    }
    index->create_tag(table, spec);
    // Reached only when the tag was built: an exception above leaves the alongside change undone.
    if (alongside) alongside->change();
}

void delete_tag(Table& table, const std::string& name) {
    StructuralIndex* index = structural_index(table);
    if (!index)
        throw Error(err::kTagNotFound, "tag " + text::upper(name) + " is not found: table " +
                                           table.name() + " has no index");
    index->delete_tag(table, name);
    if (index->empty()) table.remove_index_file();
}

void delete_all_tags(Table& table) {
    // Goes by the file and not by the hook, so an index that is damaged or of another kind is
    // removed too.
    if (table.index_file()) table.remove_index_file();
}

void reindex(Table& table) {
    if (StructuralIndex* index = structural_index(table)) index->rebuild(table);
}

std::vector<TagInfo> list_tags(Table& table) {
    StructuralIndex* index = structural_index(table);
    return index ? index->tags(table) : std::vector<TagInfo>{};
}

}  // namespace zorp::engine::table
