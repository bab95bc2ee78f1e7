// WorkArea locks: record and table locks of the program, the automatic locks of writes, and
// the header and index locks that coordinate appends and tag updates between processes.
//
// Byte-range locks of one open file description merge: unlocking the table's range would also
// drop single record locks inside it, so those are taken again afterwards.
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "engine/session/shared_table.h"
#include "engine/session/tx_file.h"
#include "platform/error.h"

namespace zorp::engine::session {

void recover_orphans(SharedTable& s, const std::string& journal_folder) {
    const io::LockWait& wait = s.table.lock_wait();
    bool replayed = false;
    auto same_folder = [](std::string_view a, std::string_view b) {
        while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
        while (b.size() > 1 && b.back() == '/') b.remove_suffix(1);
        return a == b;
    };
    const std::string* folders[] = {&s.folder, &journal_folder};
    for (const std::string* folder : folders) {
        if (folder->empty() || (folder == &journal_folder && same_folder(journal_folder, s.folder)))
            continue;
        if (journal::may_hold_journal(*folder))
            replayed = journal::recover(*folder, wait).replayed > 0 || replayed;
    }
    if (replayed) s.table.refresh();
}

void refresh_table(SharedTable& s) {
    io::File* index = s.table.index_file();
    if (s.exclusive || index == nullptr || s.tx_index || s.index_depth > 0) {
        s.table.refresh();
        return;
    }
    // The index is read only under its lock, never while another process writes it. When the
    // lock is busy the table keeps what it saw last; searches wait for the lock instead.
    if (!index->try_lock(format::kHeaderLockOffset, 1)) return;
    try {
        s.table.refresh();
    } catch (...) {
        release_read_lock(*index);
        throw;
    }
    release_read_lock(*index);
}

void release_read_lock(io::File& index) {
    // Nothing written under it: it goes at once even inside a transaction, where an unlock
    // would wait for the end (held so, unaccounted, it deadlocks with writers that hold the
    // memo or header lock and wait for the index).
    if (auto* tx = dynamic_cast<TxFile*>(&index))
        tx->unlock_now(format::kHeaderLockOffset, 1);
    else
        index.unlock(format::kHeaderLockOffset, 1);
}

void WorkArea::refresh_if_shared() {
    if (shared()) refresh_table(*shared_);
}

bool WorkArea::record_locked(std::uint32_t recno) const {
    const SharedTable& s = *shared_;
    return s.exclusive || s.whole || s.tx_whole || s.records.count(recno) ||
           s.tx_records.count(recno);
}

bool WorkArea::table_locked() const {
    return shared_->exclusive || shared_->whole;
}

bool WorkArea::acquire_record(std::uint32_t recno) {
    if (record_locked(recno)) return true;
    table::Table& t = shared_->table;
    if (!io::wait_for_lock(session_.settings().reprocess, t.data_file(),
                           [&] { return t.try_lock_record(recno); }))
        return false;
    if (session_.level() > 0) shared_->tx_records.insert(recno);
    recover_orphans(*shared_, session_.transactions().journal_folder());
    return true;
}

bool WorkArea::lock_for_write(std::uint32_t recno) {
    SharedTable& s = *shared_;
    table::Table& t = s.table;
    io::File* index = t.index_file();
    // Inside a transaction the write's index lock is kept to its end: it is taken before the
    // row's, in the order every writer of the table takes them, or two transactions could
    // each hold what the other waits for.
    if (!s.exclusive && index != nullptr && session_.level() > 0 && !s.tx_index &&
        s.index_depth == 0) {
        if (!io::wait_for_lock(session_.settings().reprocess, *index,
                               [&] { return index->try_lock(format::kHeaderLockOffset, 1); }))
            return false;
        s.tx_index = true;
        recover_orphans(s, session_.transactions().journal_folder());
        if (auto* hook = t.index()) hook->refresh(t);
    }
    return acquire_record(recno);
}

void WorkArea::release_record(std::uint32_t recno) {
    SharedTable& s = *shared_;
    if (s.exclusive) return;
    if (session_.level() > 0) {
        s.tx_records.insert(recno);  // kept until the transaction ends
        return;
    }
    if (s.records.count(recno) || s.whole) return;  // the program's own lock
    s.table.unlock_record(recno);
}

bool WorkArea::lock_record() {
    if (eof_) return false;
    return lock_records({recno_});
}

bool WorkArea::lock_records(const std::vector<std::uint32_t>& recnos) {
    SharedTable& s = *shared_;
    if (!session_.settings().multilocks) unlock();
    if (s.exclusive) {
        s.records.insert(recnos.begin(), recnos.end());
        return true;
    }
    std::vector<std::uint32_t> taken;
    for (std::uint32_t r : recnos) {
        if (record_locked(r)) {
            s.records.insert(r);
            continue;
        }
        if (!io::wait_for_lock(session_.settings().reprocess, s.table.data_file(),
                               [&] { return s.table.try_lock_record(r); })) {
            for (std::uint32_t t : taken) {
                s.records.erase(t);
                release_record(t);
            }
            return false;
        }
        taken.push_back(r);
        s.records.insert(r);
    }
    // Locked rows are read again: another user may have changed them.
    refresh_if_shared();
    return true;
}

bool WorkArea::lock_table() {
    SharedTable& s = *shared_;
    if (s.exclusive || s.whole) return s.whole = true;
    if (!io::wait_for_lock(session_.settings().reprocess, s.table.data_file(),
                           [&] { return s.table.try_lock_table(); }))
        return false;
    s.whole = true;
    refresh_if_shared();
    return true;
}

void WorkArea::unlock() {
    SharedTable& s = *shared_;
    if (s.exclusive) {
        s.records.clear();
        s.whole = false;
        return;
    }
    if (session_.level() > 0) {
        // Locks taken inside a transaction stay until it ends.
        s.tx_records.insert(s.records.begin(), s.records.end());
        s.tx_whole = s.tx_whole || s.whole;
        s.records.clear();
        s.whole = false;
        return;
    }
    if (s.whole) {
        s.table.unlock_table();
        s.whole = false;
        for (std::uint32_t r : s.tx_records) s.table.try_lock_record(r);
        s.records.clear();
        return;
    }
    for (std::uint32_t r : s.records) s.table.unlock_record(r);
    s.records.clear();
}

void WorkArea::unlock_record(std::uint32_t recno) {
    SharedTable& s = *shared_;
    if (!s.records.erase(recno) || s.exclusive) return;
    release_record(recno);
}

void WorkArea::with_index_lock(const std::function<void()>& change, bool reading) {
    SharedTable& s = *shared_;
    if (!reading) ++s.index_writes;
    const std::uint64_t writes_before = s.index_writes;
    table::Table& t = s.table;
    io::File* index = t.index_file();
    if (s.exclusive || index == nullptr || s.index_depth > 0) {
        change();
        if (!s.exclusive && s.index_depth == 0) t.flush();
        return;
    }
    const bool took = !s.tx_index;
    if (took) {
        if (!io::wait_for_lock(session_.settings().reprocess, *index,
                               [&] { return index->try_lock(format::kHeaderLockOffset, 1); }))
            throw_record_in_use(t.name());
        recover_orphans(s, session_.transactions().journal_folder());
        if (auto* hook = t.index()) hook->refresh(t);
    }
    auto release = [&] {
        --s.index_depth;
        if (!took) return;
        // Inside a transaction a lock that guarded a write (this one's, or one made under it,
        // as a row-buffered commit caused by moving) stays to the end; a read's goes now.
        const bool wrote = !reading || s.index_writes != writes_before;
        if (session_.level() > 0 && wrote)
            s.tx_index = true;
        else if (session_.level() > 0)
            release_read_lock(*index);
        else
            index->unlock(format::kHeaderLockOffset, 1);
    };
    ++s.index_depth;
    try {
        change();
        t.flush();
    } catch (...) {
        release();
        throw;
    }
    release();
}

void WorkArea::with_append_lock(const std::function<void()>& append) {
    SharedTable& s = *shared_;
    table::Table& t = s.table;
    const bool took = !(s.tx_header || s.whole || s.tx_whole);
    if (took && !io::wait_for_lock(session_.settings().reprocess, t.data_file(),
                                   [&] { return t.try_lock_header(); }))
        throw_record_in_use(t.name());
    if (took) recover_orphans(s, session_.transactions().journal_folder());
    try {
        with_index_lock([&] {
            t.refresh();  // the count others appended up to now, their index pages
            append();
        });
    } catch (...) {
        if (took && session_.level() == 0) t.unlock_header();
        if (took && session_.level() > 0) s.tx_header = true;
        throw;
    }
    if (!took) return;
    if (session_.level() > 0)
        s.tx_header = true;
    else
        t.unlock_header();
}

}  // namespace zorp::engine::session
