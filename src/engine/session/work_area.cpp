// WorkArea: record pointer, fields, writes through the sharing rules, and buffering.
#include "engine/session/session.h"
#include "engine/session/shared_table.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace zorp::engine::session {

WorkArea::WorkArea(Session& session, std::shared_ptr<SharedTable> table, std::string alias)
    : session_(session), shared_(std::move(table)), alias_(std::move(alias)) {}

WorkArea::~WorkArea() = default;

table::Table& WorkArea::table() {
    return shared_->table;
}
bool WorkArea::exclusive() const {
    return shared_->exclusive;
}
bool WorkArea::is_cursor() const {
    return shared_->key.rfind("cursor:", 0) == 0;
}

// --- Record pointer ---

std::uint32_t WorkArea::physical_count() {
    // New rows are numbered after the table's rows, so they are the tail of the pending rows
    // (kept in record order): finding where they begin is a search, not a walk of the buffer.
    const auto first_new = std::partition_point(pending_.begin(), pending_.end(),
                                                [](const PendingRow& p) { return !p.is_new; });
    return shared_->table.record_count() + static_cast<std::uint32_t>(pending_.end() - first_new);
}

std::uint32_t WorkArea::record_count() {
    return physical_count();
}

const char* WorkArea::image_of(std::uint32_t recno) {
    if (!pending_.empty()) {
        auto it =
            std::lower_bound(pending_.begin(), pending_.end(), recno,
                             [](const PendingRow& p, std::uint32_t r) { return p.recno < r; });
        if (it != pending_.end() && it->recno == recno) return it->current.data();
    }
    if (recno == 0 || recno > shared_->table.record_count()) {
        blank_image_ = shared_->table.blank_record();
        return blank_image_.data();
    }
    return shared_->table.record(recno);
}

const char* WorkArea::current_record() {
    return eof_ ? image_of(0) : image_of(recno_);
}

std::string WorkArea::current_image() {
    return std::string(current_record(), shared_->table.record_length());
}

bool WorkArea::visible(std::uint32_t recno) {
    // A tag entry naming no row (a damaged tag, or another user's append the header read does
    // not count yet) is passed: standing on it would put the area at the end of file, and a
    // walk backwards from there would start over at the last entry.
    if (recno == 0 || recno > physical_count()) return false;
    if (!session_.settings().deleted) return true;
    return image_of(recno)[0] != format::kDeletedMark;
}

void WorkArea::move_to(std::uint32_t recno) {
    // Row buffering: leaving a changed row commits it (a conflict stops the move).
    if ((buffering_ == Buffering::RowPessimistic || buffering_ == Buffering::RowOptimistic) &&
        !committing_ && !pending_.empty() && pending_.front().recno != recno) {
        committing_ = true;
        bool ok = false;
        try {
            ok = commit(true, false);
        } catch (...) {
            committing_ = false;
            throw;
        }
        committing_ = false;
        if (!ok)
            throw Error(err::kUpdateConflict, "Update conflict in " + alias_,
                        shared_->table.name());
    }
    const std::uint32_t count = physical_count();
    recno_ = recno;
    entry_recno_ = 0;
    eof_ = recno == 0 || recno > count;
    if (eof_) recno_ = count + 1;
    bof_ = false;
}

void WorkArea::go_top() {
    refresh_if_shared();
    if (!order_.empty()) return ordered_first(false);
    const std::uint32_t count = physical_count();
    for (std::uint32_t r = 1; r <= count; ++r)
        if (visible(r)) {
            move_to(r);
            return;
        }
    move_to(count + 1);
    bof_ = true;
}

void WorkArea::go_bottom() {
    refresh_if_shared();
    if (!order_.empty()) return ordered_first(true);
    for (std::uint32_t r = physical_count(); r >= 1; --r)
        if (visible(r)) {
            move_to(r);
            return;
        }
    move_to(physical_count() + 1);
    bof_ = true;
}

void WorkArea::go(std::uint32_t recno) {
    if (recno == 0 || recno > physical_count()) {
        refresh_if_shared();
        if (recno == 0 || recno > physical_count())
            throw Error(err::kRecordOutOfRange, "Record is out of range: " + std::to_string(recno),
                        alias_);
    }
    move_to(recno);
}

void WorkArea::skip(long n) {
    if (!order_.empty()) return ordered_skip(n);
    if (n == 1 && pending_.empty() && !eof_) {
        // The common step of a scan: the next visible row in record order.
        table::Table& t = shared_->table;
        const std::uint32_t count = t.record_count();
        std::uint32_t r = recno_ + 1;
        if (session_.settings().deleted)
            while (r <= count && t.record(r)[0] == format::kDeletedMark) ++r;
        recno_ = r;
        eof_ = r > count;
        bof_ = false;
        return;
    }
    const std::uint32_t count = physical_count();
    if (n >= 0) {
        std::uint32_t r = eof_ ? count + 1 : recno_;
        for (long i = 0; i < n && r <= count; ++i) {
            do ++r;
            while (r <= count && !visible(r));
        }
        move_to(r);
        return;
    }
    std::uint32_t r = eof_ ? count + 1 : recno_;
    for (long i = 0; i < -n; ++i) {
        std::uint32_t s = r;
        do --s;
        while (s >= 1 && !visible(s));
        if (s < 1) {
            // Before the first row: BOF, the pointer on the first visible row.
            go_top();
            bof_ = true;
            return;
        }
        r = s;
    }
    move_to(r);
}

bool WorkArea::locate(const Condition& for_cond, const Condition& while_cond) {
    locate_for_ = for_cond;
    locate_while_ = while_cond;
    go_top();
    while (!eof_) {
        if (while_cond && !while_cond(*this)) break;
        if (!for_cond || for_cond(*this)) return found_ = true;
        skip(1);
    }
    if (!eof_) move_to(physical_count() + 1);
    return found_ = false;
}

bool WorkArea::continue_locate() {
    if (eof_) return found_ = false;
    skip(1);
    while (!eof_) {
        if (locate_while_ && !locate_while_(*this)) break;
        if (!locate_for_ || locate_for_(*this)) return found_ = true;
        skip(1);
    }
    if (!eof_) move_to(physical_count() + 1);
    return found_ = false;
}

void WorkArea::scan(const Condition& for_cond, const Condition& while_cond,
                    const std::function<void(WorkArea&)>& body) {
    while (!eof_) {
        if (while_cond && !while_cond(*this)) break;
        if (!for_cond || for_cond(*this)) {
            // The body may move the pointer; the scan goes on from where it leaves it.
            body(*this);
        }
        if (eof_) break;
        skip(1);
    }
}

// --- Fields ---

Value WorkArea::get(int field) {
    // Decoded in place: the table's record (or the buffered image) is not copied.
    table::Table& t = shared_->table;
    if (pending_.empty() && !eof_ && recno_ <= t.header().record_count)
        return t.decode(t.record(recno_), field);
    return t.decode(current_record(), field);
}

int WorkArea::field(std::string_view name) {
    if (TableRules* r = rules()) {
        const std::vector<std::string>& names = r->column_names();
        // Names that do not match the fields in number describe another structure.
        if (names.size() == static_cast<std::size_t>(shared_->table.field_count()))
            for (std::size_t i = 0; i < names.size(); ++i)
                if (text::iequal(names[i], name)) return static_cast<int>(i);
    }
    return shared_->table.field(name);
}

std::uint64_t WorkArea::read_memo(int field, std::size_t piece,
                                  const std::function<void(std::string_view)>& sink) {
    // The memo reads may move the table's read-ahead window: the image is copied first.
    const std::string image = current_image();
    return shared_->table.read_memo_pieces(image.data(), field, piece, sink);
}

Value WorkArea::get(std::string_view name) {
    return get(field(name));
}

void WorkArea::replace(std::string_view name, const Value& value) {
    replace(field(name), value);
}

void WorkArea::replace(int field, const Value& value) {
    replace({{field, value}});
}

void WorkArea::replace(const std::vector<std::pair<int, Value>>& fields) {
    if (eof_) throw Error(err::kGeneric, "No current record to change in " + alias_);
    table::Table& t = shared_->table;
    if (buffering_ != Buffering::None) {
        PendingRow& row = pending_for_write();
        std::string image = row.current;
        for (const auto& [f, v] : fields) t.put(image.data(), f, v);  // all or nothing
        row.current = std::move(image);
        return;
    }
    // Inside a transaction (the write's own, unless a cursor's) a memo rewritten goes into
    // its own blocks when it fits: a rollback, or a crash before the commit, restores them.
    // A cursor keeps the old value whole until the record points away.
    modify_record(
        recno_,
        [&](std::string& image) {
            const bool reuse = session_.level() > 0;
            for (const auto& [f, v] : fields) t.put(image.data(), f, v, reuse);
            return true;
        },
        TableRules::Write::Update);
}

bool WorkArea::deleted() {
    if (eof_) return false;
    return current_record()[0] == format::kDeletedMark;
}

void WorkArea::delete_record() {
    if (eof_) return;
    if (buffering_ != Buffering::None) {
        pending_for_write().current[0] = format::kDeletedMark;
        return;
    }
    modify_record(
        recno_,
        [](std::string& image) {
            if (image[0] == format::kDeletedMark) return false;
            image[0] = format::kDeletedMark;
            return true;
        },
        TableRules::Write::Delete);
}

void WorkArea::recall() {
    if (eof_) return;
    if (buffering_ != Buffering::None) {
        pending_for_write().current[0] = format::kLiveMark;
        return;
    }
    modify_record(
        recno_,
        [](std::string& image) {
            if (image[0] == format::kLiveMark) return false;
            image[0] = format::kLiveMark;
            return true;
        },
        std::nullopt);
}

void WorkArea::append_blank() {
    insert({});
}

void WorkArea::insert(const std::vector<std::pair<int, Value>>& fields) {
    // Unbuffered, the row with its memos and keys is one atomic write.
    if (buffering_ == Buffering::None) return atomically([&] { insert_now(fields); });
    insert_now(fields);
}

void WorkArea::insert_now(const std::vector<std::pair<int, Value>>& fields) {
    table::Table& t = shared_->table;
    std::string image = t.blank_record();
    for (const auto& [f, v] : fields) t.put(image.data(), f, v);
    TableRules* r = rules();
    if (r) {
        std::vector<int> given;
        for (const auto& fv : fields) given.push_back(fv.first);
        r->defaults(t, image.data(), given);
    }
    if (buffering_ != Buffering::None) {
        PendingRow row;
        row.is_new = true;
        row.recno = physical_count() + 1;
        row.original = t.blank_record();
        row.current = std::move(image);
        pending_.push_back(std::move(row));
        move_to(pending_.back().recno);
        return;
    }
    if (r) r->check(t, image.data(), 0);
    std::uint32_t recno = 0;
    auto append = [&] { recno = t.append_record(image.data()); };
    with_trigger(
        r, TableRules::Write::Insert,
        [&] {
            if (exclusive())
                append();
            else
                with_append_lock(append);
        },
        [&] { r->after(TableRules::Write::Insert, recno, nullptr, image.data()); });
    move_to(recno);
}

// --- Container rules ---

TableRules* WorkArea::rules() {
    if (session_.rules_suspended_ > 0) return nullptr;
    SharedTable& s = *shared_;
    if (s.rules_generation != session_.rules_generation_) {
        s.rules =
            session_.rules_provider_ && !is_cursor() ? session_.rules_provider_(s.key) : nullptr;
        s.rules_generation = session_.rules_generation_;
    }
    return s.rules.get();
}

void WorkArea::with_trigger(TableRules* rules, TableRules::Write kind,
                            const std::function<void()>& write,
                            const std::function<void()>& trigger) {
    if (!rules || !rules->has_trigger(kind)) return atomically(write);
    atomically([&] {
        write();
        trigger();
    });
}

void WorkArea::atomically(const std::function<void()>& write) {
    // Inside the caller's transaction a refusal leaves it to roll back; a cursor's writes
    // are no part of transactions.
    if (session_.level() > 0 || is_cursor()) return write();
    session_.begin_transaction();
    try {
        write();
        // A commit that fails leaves the transaction open: it goes too (what the journal
        // holds by then is completed later, else nothing was written).
        session_.end_transaction();
    } catch (...) {
        try {
            if (session_.level() > 0) session_.rollback();
        } catch (const std::exception&) {
            // the refusal is the error to report
        }
        throw;
    }
}

// --- Buffering ---

WorkArea::PendingRow& WorkArea::pending_for_write() {
    auto it = std::lower_bound(pending_.begin(), pending_.end(), recno_,
                               [](const PendingRow& p, std::uint32_t r) { return p.recno < r; });
    if (it != pending_.end() && it->recno == recno_) return *it;
    PendingRow row;
    row.recno = recno_;
    row.original = row.current = shared_->table.read_record(recno_);
    const bool pessimistic =
        buffering_ == Buffering::RowPessimistic || buffering_ == Buffering::TablePessimistic;
    if (pessimistic && shared()) {
        if (!acquire_record(recno_)) throw_record_in_use(shared_->table.name());
        row.locked = true;
        // Locked now: read it again, another user may have changed it before the lock.
        refresh_if_shared();
        row.original = row.current = shared_->table.read_record(recno_);
    }
    // Row buffering: changing another row commits the pending one first.
    if (buffering_ == Buffering::RowPessimistic || buffering_ == Buffering::RowOptimistic) {
        if (!pending_.empty() && !commit(true, false)) {
            if (row.locked) release_record(recno_);
            throw Error(err::kUpdateConflict, "Update conflict in " + alias_,
                        shared_->table.name());
        }
        // commit() may have renumbered appended rows; find the place again.
        it = std::lower_bound(pending_.begin(), pending_.end(), recno_,
                              [](const PendingRow& p, std::uint32_t r) { return p.recno < r; });
    }
    return *pending_.insert(it, std::move(row));
}

void WorkArea::set_buffering(Buffering mode) {
    if (mode == buffering_) return;
    if (!pending_.empty() && !commit(true, false))
        throw Error(err::kUpdateConflict, "Update conflict in " + alias_, shared_->table.name());
    buffering_ = mode;
}

std::vector<std::uint32_t> WorkArea::pending_rows() const {
    std::vector<std::uint32_t> out;
    for (const PendingRow& p : pending_) out.push_back(p.recno);
    return out;
}

int WorkArea::field_state(int field) const {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const PendingRow& p) { return p.recno == recno_; });
    if (it == pending_.end()) return 1;
    const format::Field& f = shared_->table.fields().at(static_cast<std::size_t>(field));
    bool changed = std::memcmp(it->original.data() + f.offset, it->current.data() + f.offset,
                               static_cast<std::size_t>(f.width)) != 0;
    if (const auto& nf = shared_->table.header().null_flags; nf && f.null_bit >= 0) {
        const std::size_t byte = nf->offset + static_cast<std::size_t>(f.null_bit / 8);
        const int bit = 1 << (f.null_bit % 8);
        changed = changed || ((it->original[byte] ^ it->current[byte]) & bit) != 0;
    }
    if (it->is_new) return changed ? 4 : 3;
    return changed ? 2 : 1;
}

int WorkArea::row_state() const {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const PendingRow& p) { return p.recno == recno_; });
    if (it == pending_.end()) return 1;
    const bool changed = it->original[0] != it->current[0];
    if (it->is_new) return changed ? 4 : 3;
    return changed ? 2 : 1;
}

int WorkArea::revert(bool all_rows) {
    int reverted = 0;
    bool dropped_new = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!all_rows && it->recno != recno_) {
            ++it;
            continue;
        }
        if (it->locked) release_record(it->recno);
        dropped_new = dropped_new || it->is_new;
        it = pending_.erase(it);
        ++reverted;
    }
    if (dropped_new) {
        // New rows after the dropped ones move down; the pointer leaves a row that is gone.
        std::uint32_t next = shared_->table.record_count() + 1;
        for (PendingRow& p : pending_)
            if (p.is_new) p.recno = next++;
        if (recno_ > physical_count()) move_to(physical_count() + 1);
    }
    return reverted;
}

bool WorkArea::commit(bool all_rows, bool force) {
    table::Table& t = shared_->table;
    std::vector<PendingRow*> rows;
    for (PendingRow& p : pending_)
        if (all_rows || p.recno == recno_) rows.push_back(&p);
    if (rows.empty()) return true;

    // Lock every changed row first (optimistic rows now, pessimistic ones already are), then
    // look for conflicts: nothing is written unless every row can be.
    std::vector<std::uint32_t> taken;
    auto release_taken = [&] {
        for (std::uint32_t r : taken) release_record(r);
    };
    refresh_if_shared();
    for (PendingRow* p : rows) {
        if (p->is_new || p->locked || !shared()) continue;
        if (!acquire_record(p->recno)) {
            release_taken();
            throw_record_in_use(t.name());
        }
        taken.push_back(p->recno);
    }
    if (!force)
        for (PendingRow* p : rows) {
            if (p->is_new) continue;
            if (t.read_record(p->recno) != p->original) {
                release_taken();
                return false;
            }
        }
    // Every row as it will be written keeps the container's rules, or nothing is written.
    TableRules* r = rules();
    auto kind_of = [](const PendingRow& p) {
        if (p.is_new) return TableRules::Write::Insert;
        const bool deleting =
            p.original[0] != format::kDeletedMark && p.current[0] == format::kDeletedMark;
        return deleting ? TableRules::Write::Delete : TableRules::Write::Update;
    };
    if (r)
        for (PendingRow* p : rows)
            if (kind_of(*p) != TableRules::Write::Delete &&
                (p->is_new || p->current != p->original)) {
                try {
                    r->check(t, p->current.data(), p->is_new ? 0 : p->recno);
                } catch (...) {
                    release_taken();
                    throw;
                }
            }

    const std::uint32_t pointer = recno_;
    std::uint32_t pointer_after = pointer;
    std::vector<PendingRow*> written;
    // Rows written leave the buffer even when a later row fails (a uniqueness violation, a
    // lock): what is on disk must not be written a second time.
    auto finish = [&] {
        for (PendingRow* p : rows)
            if (p->locked) release_record(p->recno);
        release_taken();
        // `written` follows the buffer's order, so it is sorted by address.
        std::erase_if(pending_, [&](const PendingRow& p) {
            return std::binary_search(written.begin(), written.end(), &p);
        });
        std::uint32_t next = t.record_count() + 1;
        for (PendingRow& p : pending_)
            if (p.is_new) p.recno = next++;
    };
    try {
        for (PendingRow* p : rows) {
            const TableRules::Write kind = kind_of(*p);
            if (p->is_new) {
                std::uint32_t recno = 0;
                auto append = [&] { recno = t.append_record(p->current.data()); };
                with_trigger(
                    r, kind,
                    [&] {
                        if (exclusive())
                            append();
                        else
                            with_append_lock(append);
                    },
                    [&] { r->after(kind, recno, nullptr, p->current.data()); });
                if (p->recno == pointer) pointer_after = recno;
            } else if (p->current != p->original || force) {
                with_trigger(
                    r, kind,
                    [&] {
                        if (exclusive())
                            t.write_record(p->recno, p->current.data());
                        else
                            with_index_lock([&] { t.write_record(p->recno, p->current.data()); });
                    },
                    [&] {
                        r->after(kind, p->recno, p->original.data(),
                                 kind == TableRules::Write::Delete ? nullptr : p->current.data());
                    });
            }
            written.push_back(p);
        }
    } catch (...) {
        finish();
        if (recno_ > physical_count()) move_to(physical_count() + 1);
        throw;
    }
    finish();
    move_to(pointer_after);
    return true;
}

// --- Unbuffered writes ---

void WorkArea::modify_record(std::uint32_t recno,
                             const std::function<bool(std::string& image)>& change,
                             std::optional<TableRules::Write> kind) {
    // The new values (memos included), the row and its keys: one atomic write.
    if (session_.level() == 0 && !is_cursor())
        return atomically([&] { modify_record(recno, change, kind); });
    table::Table& t = shared_->table;
    TableRules* r = kind ? rules() : nullptr;
    const bool fires = r && r->has_trigger(*kind);
    std::string before, after;  // kept for the trigger
    // Changes the image, checks it against the rules and writes it.
    auto apply = [&](std::string& image) {
        if (fires) before = image;
        if (!change(image)) return false;
        if (r && *kind == TableRules::Write::Update) r->check(t, image.data(), recno);
        t.write_record(recno, image.data());
        if (fires) after = image;
        return true;
    };
    auto trigger = [&] {
        if (after.empty()) return;  // nothing was written
        r->after(*kind, recno, before.data(),
                 *kind == TableRules::Write::Delete ? nullptr : after.data());
    };
    if (exclusive()) {
        with_trigger(
            r, kind.value_or(TableRules::Write::Update),
            [&] {
                // The image is changed in a buffer kept between calls (taken out while in
                // use, so a change that writes another row through this work area gets its
                // own).
                std::string image = std::move(spare_image_);
                image.assign(t.record(recno), t.record_length());
                try {
                    apply(image);
                } catch (...) {
                    spare_image_ = std::move(image);
                    throw;
                }
                spare_image_ = std::move(image);
            },
            trigger);
        return;
    }
    // Automatic record lock for the write, kept only when the program or a transaction holds
    // it; the row is read under the lock so another user's change to other fields survives.
    with_trigger(
        r, kind.value_or(TableRules::Write::Update),
        [&] {
            const bool held = record_locked(recno);
            if (!held && !acquire_record(recno)) throw_record_in_use(t.name());
            try {
                with_index_lock([&] {
                    std::string image = t.read_record(recno);
                    apply(image);
                });
            } catch (...) {
                if (!held) release_record(recno);
                throw;
            }
            if (!held) release_record(recno);
        },
        trigger);
}

}  // namespace zorp::engine::session
