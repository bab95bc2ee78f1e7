// WorkArea orders: navigation in the order of a tag, and SEEK. The tag's entries are walked
// through a cursor placed at the current row's own entry, so each step costs one descent and
// survives any change made to the tag meanwhile. A descending tag is the stored order walked
// backwards. Pending new rows of a buffer are not in any tag until committed.
#include "engine/format/cdx_key.h"
#include "engine/format/cdx_tag.h"
#include "engine/session/session.h"
#include "engine/session/shared_table.h"
#include "engine/table/index_structural.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::engine::session {
namespace {

namespace cdx = format::cdx;

// Steps in the area's order: forward is the tag's stored order unless it is descending.
bool step(cdx::Cursor& c, bool forward, bool descending) {
    return forward != descending ? c.next() : c.prev();
}
bool start(cdx::Cursor& c, bool at_top, bool descending) {
    return at_top != descending ? c.first() : c.last();
}

std::uint32_t recno_of(std::uint32_t recno) {
    return recno;
}
template <class Row>
std::uint32_t recno_of(const Row& row) {
    return row.recno;
}

}  // namespace

struct OrderContext {
    table::StructuralIndex* index;
    const table::StructuralIndex::Bound* bound;
};

static OrderContext order_context(table::Table& t, const std::string& order) {
    table::StructuralIndex* index = table::structural_index(t);
    if (index == nullptr) throw Error(err::kGeneric, "Table " + t.name() + " has no index tags");
    const auto& bound = index->bound(order);
    if (!bound.problem.empty()) throw Error(err::kGeneric, bound.problem, t.name());
    return {index, &bound};
}

void WorkArea::set_order(std::string_view tag) {
    if (tag.empty()) {
        order_.clear();
        return;
    }
    if (table::IndexHook* hook = shared_->table.index())
        for (const auto& info : hook->tags(shared_->table))
            if (text::iequal(info.name, tag)) {
                order_context(shared_->table, info.name);  // refuses a tag that cannot be used
                order_ = info.name;
                return;
            }
    throw Error(err::kTagNotFound, "Index tag '" + std::string(tag) + "' is not found",
                shared_->table.name());
}

// Visits rows in order from a start until `accept` takes one; runs under the index lock when
// shared, so another process's half-written pages are never read.
void WorkArea::ordered_first(bool last) {
    bool placed = false;
    auto walk = [&] {
        OrderContext ctx = order_context(shared_->table, order_);
        cdx::Cursor c(*ctx.bound->tag);
        const bool desc = ctx.bound->tag->descending();
        for (bool ok = start(c, !last, desc); ok; ok = step(c, !last, desc))
            if (visible(c.recno())) {
                move_to(c.recno());
                placed = true;
                return;
            }
    };
    if (shared())
        with_index_lock(walk, true);
    else
        walk();
    if (!placed) {
        move_to(physical_count() + 1);
        bof_ = true;
    }
}

void WorkArea::ordered_skip(long n) {
    if (n == 0) return;
    const bool forward = n > 0;
    long left = forward ? n : -n;
    std::uint32_t target = 0;
    std::string arrived_key;
    bool before_first = false;
    const void* arrived_tag = nullptr;
    std::uint64_t arrived_version = 0;
    auto walk = [&] {
        OrderContext ctx = order_context(shared_->table, order_);
        cdx::Cursor c(*ctx.bound->tag);
        const bool desc = ctx.bound->tag->descending();
        bool ok;
        // The key the walk went on from: a step never arrives before it in the tag's order.
        std::string from_key;
        if (eof_) {
            if (forward) return;  // stays at end of file
            ok = start(c, false, desc);
            if (ok && visible(c.recno())) --left;
            if (left == 0) {
                target = c.recno();
                return;
            }
        } else {
            std::string image = current_image();
            std::string key;
            table::KeyRecordRow row(shared_->table, image.data(), recno_);
            ctx.bound->keys->key(row, ctx.bound->format, key);
            // The walk goes on from the entry it last arrived at while the tag still holds it:
            // a row listed under a key it does not have (a damaged tag, or one seen in shared
            // use between another user's two writes) is then passed, never returned to.
            bool at_current = false;
            if (entry_recno_ == recno_ && entry_key_ != key) {
                ok = c.seek_entry(entry_key_, recno_);
                at_current = ok && c.recno() == recno_ && c.key() == entry_key_;
                if (at_current) from_key = entry_key_;
                // Nobody changed the tag since the walk arrived at the entry (another user's
                // change re-reads it, this session's own advances its version): a sound tag
                // finds it again.
                if (!at_current && entry_tag_ == ctx.bound->tag &&
                    entry_version_ == ctx.bound->tag->version())
                    throw Error(err::kIndexCorrupt,
                                "tag " + ctx.bound->tag->name() + " of " + shared_->table.name() +
                                    " cannot find its own entry for record " +
                                    std::to_string(recno_),
                                "the index must be rebuilt (reindex)");
            }
            if (!at_current) {
                from_key = key;
                ok = c.seek_entry(key, recno_);
                at_current = ok && c.recno() == recno_ && c.key() == key;
            }
            if (!at_current) {
                // A row that the tag must hold under this key (no pending change, included by
                // the FOR clause, every record kept) and does not: the tag is damaged, and
                // walking on from the key's place could come back to this row for ever
                // (exclusive use only, as below).
                const bool pending = std::binary_search(
                    pending_.begin(), pending_.end(), recno_,
                    [](const auto& a, const auto& b) { return recno_of(a) < recno_of(b); });
                if (!pending && !shared() && !ctx.bound->tag->unique() &&
                    ctx.bound->keys->included(row))
                    throw Error(err::kIndexCorrupt,
                                "tag " + ctx.bound->tag->name() + " of " + shared_->table.name() +
                                    " has no entry for record " + std::to_string(recno_) +
                                    " under its key",
                                "the index must be rebuilt (reindex)");
                // The current row is not in the tag (a FOR clause, a pending change): the cursor
                // stands after its place in stored order; the neighbour in the walking
                // direction is one step already.
                const bool stored_forward = forward != desc;
                if (!stored_forward) ok = ok ? c.prev() : c.last();
                if (ok && visible(c.recno())) --left;
            }
        }
        while (ok && left > 0) {
            ok = step(c, forward, desc);
            if (ok && visible(c.recno())) --left;
        }
        if (ok) {
            target = c.recno();
            arrived_key = c.key();
            arrived_tag = ctx.bound->tag;
            arrived_version = ctx.bound->tag->version();
            // Keys out of order (a damaged tag; the index lock keeps another user's half-written
            // pages out of sight) would lead a walk that goes on by seeking back to where it has
            // been, for ever, in shared use as well.
            const bool stored_forward = forward != desc;
            if (!from_key.empty() &&
                (stored_forward ? arrived_key < from_key : arrived_key > from_key))
                throw Error(err::kIndexCorrupt,
                            "tag " + ctx.bound->tag->name() + " of " + shared_->table.name() +
                                " holds its keys out of order",
                            "the index must be rebuilt (reindex)");
            // The entry arrived at must be the row's own: the next step starts from the row's
            // key, and a row listed under another key (a damaged tag) would bring the walk
            // back here for ever. Checked in exclusive use only: a shared table's row and its
            // entry may be seen between another user's two writes.
            const bool pending = std::binary_search(
                pending_.begin(), pending_.end(), target,
                [](const auto& a, const auto& b) { return recno_of(a) < recno_of(b); });
            if (!pending && !shared() && target <= shared_->table.record_count()) {
                const std::string image = shared_->table.read_record(target);
                table::KeyRecordRow row(shared_->table, image.data(), target);
                std::string key;
                ctx.bound->keys->key(row, ctx.bound->format, key);
                if (key != c.key())
                    throw Error(err::kIndexCorrupt,
                                "tag " + ctx.bound->tag->name() + " of " + shared_->table.name() +
                                    " lists record " + std::to_string(target) +
                                    " under a key it does not have",
                                "the index must be rebuilt (reindex)");
            }
        } else if (!forward)
            before_first = true;
    };
    if (shared())
        with_index_lock(walk, true);
    else
        walk();
    if (target != 0) {
        move_to(target);
        entry_recno_ = target;
        entry_key_ = std::move(arrived_key);
        entry_tag_ = arrived_tag;
        entry_version_ = arrived_version;
    } else if (before_first) {
        ordered_first(false);
        bof_ = true;
    } else if (forward) {
        move_to(physical_count() + 1);
    }
}

bool WorkArea::seek(const Value& key) {
    if (order_.empty())
        throw Error(err::kGeneric, "No index order set for " + alias_, shared_->table.name());
    std::uint32_t hit = 0, near = 0;
    auto walk = [&] {
        OrderContext ctx = order_context(shared_->table, order_);
        cdx::Cursor c(*ctx.bound->tag);
        const bool desc = ctx.bound->tag->descending();
        const Value own = ctx.bound->keys->in_key_code_page(key);
        std::string wanted = cdx::search_key(own, ctx.bound->format);
        if (session_.settings().exact && ctx.bound->format.kind == cdx::KeyKind::Character)
            cdx::encode_key(own, ctx.bound->format, wanted);
        bool ok = desc ? c.seek_last(wanted) : c.seek(wanted);
        // A pending row's entry in the tag is its key before the change (a new row has none):
        // its buffered image is judged instead, and the first match in the area's order wins.
        std::string best_key;
        if (!pending_.empty()) {
            table::Table& t = shared_->table;
            std::string k;
            for (const PendingRow& p : pending_) {
                if (session_.settings().deleted && p.current[0] == format::kDeletedMark) continue;
                table::KeyRecordRow row(t, p.current.data(), p.recno);
                if (!ctx.bound->keys->included(row)) continue;
                ctx.bound->keys->key(row, ctx.bound->format, k);
                if (k.compare(0, wanted.size(), wanted) != 0) continue;
                // Rows are in record order: on equal keys the first one found stays
                // (ascending), the last (descending).
                if (hit == 0 || (desc ? k >= best_key : k < best_key)) {
                    hit = p.recno;
                    best_key = k;
                }
            }
        }
        auto pending = [&](std::uint32_t r) {
            return std::any_of(pending_.begin(), pending_.end(),
                               [&](const PendingRow& p) { return p.recno == r; });
        };
        while (ok && c.matches(wanted)) {
            if (!pending(c.recno()) && visible(c.recno())) {
                // The tag's entry comes first unless a pending row sorts before it (equal
                // keys: by record number, backwards in a descending order).
                const int cmp = hit == 0 ? -1 : c.key().compare(best_key) * (desc ? -1 : 1);
                if (cmp < 0 || (cmp == 0 && (desc ? c.recno() > hit : c.recno() < hit)))
                    hit = c.recno();
                return;
            }
            ok = step(c, true, desc);
        }
        if (hit != 0) return;
        // Not found: the next row in the area's order, for SET NEAR (seek() said no match,
        // yet the cursor may stand on the next key).
        ok = c.valid();
        while (ok && !visible(c.recno())) ok = step(c, true, desc);
        if (ok) near = c.recno();
    };
    refresh_if_shared();
    if (shared())
        with_index_lock(walk, true);
    else
        walk();
    if (hit != 0) {
        move_to(hit);
        return found_ = true;
    }
    if (session_.settings().near && near != 0)
        move_to(near);
    else
        move_to(physical_count() + 1);
    return found_ = false;
}

}  // namespace zorp::engine::session
