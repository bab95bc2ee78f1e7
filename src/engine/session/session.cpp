// Session: opening, work areas, transactions (session.h). Navigation, fields and buffering of
// a work area are in work_area.cpp; locks in work_area_locks.cpp.
#include "engine/session/session.h"

#include "engine/session/journal.h"
#include "engine/session/shared_table.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <filesystem>

namespace zorp::engine::session {
namespace {

// A name without an extension gets .dbf: "orders" becomes "orders.dbf", while "orders.old" stays
// as given.
std::string dbf_path(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_extension()) p += ".dbf";
    return table::resolve_without_case(p.string());
}

// Normalizing makes "data/../data/a.dbf" and "data/a.dbf" the same text, which use() needs to
// recognize a table it has open. If the path cannot be made absolute, it is returned unchanged.
std::string absolute(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

void recover_folder(const std::string& folder, const io::LockWait& wait) {
    if (journal::may_hold_journal(folder)) journal::recover(folder, wait);
}

}  // namespace

Session::Session(Clock& clock) : clock_(clock) {
    listener_ = tx_.subscribe([this](TxEvent event) {
        // Caches are re-read while the transaction's locks are still held.
        if (event == TxEvent::RolledBack) return reload_all();
        // Locks kept for the transaction go now.
        for (auto& weak : tables_) {
            // Tables whose last work area is gone, and exclusive ones, have nothing to release
            // here.
            auto t = weak.lock();
            if (!t || t->exclusive) continue;
            // Worked out before the marks below are cleared, since it decides whether waiters get
            // a turn.
            const bool held = !t->tx_records.empty() || t->tx_whole || t->tx_header || t->tx_index;
            // A record that is also in records, or covered by a whole-table lock, was locked apart
            // from the transaction and stays locked.
            for (std::uint32_t r : t->tx_records)
                if (!t->records.count(r) && !t->whole) t->table.unlock_record(r);
            t->tx_records.clear();
            if (t->tx_whole && !t->whole) t->table.unlock_table();
            if (t->tx_header && !t->whole) t->table.unlock_header();
            // Unlike the record and header locks, the index lock goes even when the whole table
            // stays locked.
            if (t->tx_index && t->table.index_file())
                t->table.index_file()->unlock(format::kHeaderLockOffset, 1);
            t->tx_whole = t->tx_header = t->tx_index = false;
            // Whoever waited for what the transaction held goes first, before this process
            // locks again (io::give_waiters_a_turn).
            if (!held) continue;
            const io::LockWait& wait = settings_.reprocess;
            io::give_waiters_a_turn(t->table.data_file(), wait);
            if (io::File* memo = t->table.memo_file()) io::give_waiters_a_turn(*memo, wait);
            if (io::File* index = t->table.index_file()) io::give_waiters_a_turn(*index, wait);
        }
    });
}

Session::~Session() {
    try {
        // A destructor must not throw, so a failing rollback is swallowed and the work areas are
        // still closed. The listener is unsubscribed last because the rollback reports through it.
        rollback_all();
    } catch (...) {
    }
    for (auto& area : areas_) area->pending_.clear();
    areas_.clear();
    current_ = nullptr;
    tx_.unsubscribe(listener_);
}

void Session::set_rules(RulesProvider provider) {
    rules_provider_ = std::move(provider);
    ++rules_generation_;
}

void Session::set_database_folder(std::string folder) {
    database_folder_ = absolute(folder);
    tx_.set_journal_folder(database_folder_);
    recover_folder(database_folder_, settings_.reprocess);
}

// Finds the SharedTable this session already has for the path or opens a new one, then puts a work
// area on it. An error before the area is added leaves the list of areas and current_ as they
// were.
WorkArea& Session::use(const std::string& path, UseOptions options) {
    const std::string resolved = dbf_path(path);
    const std::string key = absolute(resolved);
    const std::string folder = std::filesystem::path(key).parent_path().string();
    std::string alias =
        options.alias.empty() ? std::filesystem::path(resolved).stem().string() : options.alias;
    if (find(alias) != nullptr)
        throw Error(err::kGeneric, "Alias name is already in use: " + alias, resolved);

    std::shared_ptr<SharedTable> shared;
    // tables_ holds weak pointers, so a table expires with its last owner; its entry is dropped
    // here and the next USE opens the files anew.
    std::erase_if(tables_, [](const auto& w) { return w.expired(); });
    for (auto& weak : tables_)
        if (auto t = weak.lock(); t && t->key == key) shared = t;
    if (shared && !options.again)
        throw Error(err::kFileInUse, "File is in use: " + resolved + " is open already", alias);

    if (!shared) {
        if (tx_.level() == 0) {
            recover_folder(folder, settings_.reprocess);
        }
        // An explicit mode wins over the setting: with settings_.exclusive true, Default opens
        // exclusively but Shared still opens shared.
        const bool exclusive = options.mode == OpenMode::Exclusive ||
                               (options.mode == OpenMode::Default && settings_.exclusive);
        const auto mode = options.read_only ? io::OpenMode::ReadOnly : io::OpenMode::ReadWrite;
        // Claim the use first, so a table held exclusively elsewhere (maybe mid-write) is
        // reported as in use rather than read.
        auto use_file = io::open_disk_file(resolved, mode);
        UseLock use(*use_file, exclusive, resolved, settings_.reprocess);
        // While we waited for the use, its holder may have dropped the table or renamed new
        // files over it (pack, structure change): what the name means now is what opens.
        for (int tries = 0; !use_file->is_at(resolved); ++tries) {
            // The claim points at the old file object, so it must be released before use_file is
            // replaced.
            use.release();
            // Tries 0 to 7 each open the file again, so the error comes after nine openings that
            // all found the name pointing elsewhere.
            if (tries == 8)
                throw Error(err::kFileInUse, "File is in use: " + resolved + " keeps changing",
                            alias);
            use_file = io::open_disk_file(resolved, mode);
            use = UseLock(*use_file, exclusive, resolved, settings_.reprocess);
        }
        // A shared table is read under its header lock, so no append is caught halfway.
        const bool header_locked = !exclusive && !options.read_only &&
                                   io::wait_for_lock(settings_.reprocess, *use_file, [&] {
                                       return use_file->try_lock(format::kHeaderLockOffset, 1);
                                   });
        struct Unlock {
            io::File& f;
            bool on;
            ~Unlock() {
                // This may run while another error is unwinding the block, where a second
                // exception would end the program.
                try {
                    if (on) f.unlock(format::kHeaderLockOffset, 1);
                } catch (const Error&) {
                }
            }
        } unlock{*use_file, header_locked};
        // The storage needs the callback at opening, but the callback needs the SharedTable, which
        // exists only afterwards. So an empty function is shared now and filled in below.
        auto after_rewrite = std::make_shared<std::function<void()>>();
        table::Table t = table::Table::open(
            transactional_storage(table::disk_storage(resolved), tx_, exclusive, after_rewrite),
            {mode, !exclusive, &settings_.reprocess, &clock_});
        shared = std::make_shared<SharedTable>(key, std::move(t), exclusive);
        shared->folder = folder;
        // Pack, zap and structure changes rename new files over the old: the use claim moves
        // to the new DBF (the old one is gone from the folder).
        *after_rewrite = [weak = std::weak_ptr<SharedTable>(shared), resolved, mode] {
            auto t = weak.lock();
            if (!t) return;
            auto file = io::open_disk_file(resolved, mode);
            UseLock use(*file, t->exclusive, resolved, t->table.lock_wait());
            // The move assignment releases the old claim through the old file, so it must come
            // before that file is replaced on the next line.
            t->use = std::move(use);
            t->use_file = std::move(file);
        };
        // Only ownership moves; the file object stays where it is, so the pointers in use and
        // unlock remain good. The header lock is dropped when this block ends.
        shared->use_file = std::move(use_file);
        shared->use = std::move(use);
        tables_.push_back(shared);
    }

    // The constructor is private and Session is a friend, so make_unique could not call it.
    areas_.push_back(std::unique_ptr<WorkArea>(new WorkArea(*this, shared, std::move(alias))));
    WorkArea& area = *areas_.back();
    current_ = &area;
    try {
        // The order is set before go_top() so that the area starts on the first row of the tag,
        // not of the file.
        if (!options.order.empty()) area.set_order(options.order);
        area.go_top();
        if (options.buffering != Buffering::None) area.set_buffering(options.buffering);
    } catch (...) {
        // A failed set-up takes the new area away again; current_ then becomes the last area in
        // the list, or null when none is left.
        areas_.pop_back();
        current_ = areas_.empty() ? nullptr : areas_.back().get();
        throw;
    }
    return area;
}

WorkArea& Session::use_cursor(table::Table cursor, std::string alias) {
    if (find(alias) != nullptr)
        throw Error(err::kGeneric, "Alias name is already in use: " + alias, cursor.name());
    // The cursor is entered as exclusive, so the transaction listener passes over it when it
    // releases locks. The "cursor:" key sets it apart from tables known by their path.
    auto shared = std::make_shared<SharedTable>("cursor:" + alias, std::move(cursor), true);
    tables_.push_back(shared);
    areas_.push_back(std::unique_ptr<WorkArea>(new WorkArea(*this, shared, std::move(alias))));
    current_ = areas_.back().get();
    current_->go_top();
    return *current_;
}

WorkArea* Session::find(std::string_view alias) {
    for (auto& a : areas_)
        if (text::iequal(a->alias(), alias)) return a.get();
    return nullptr;
}

WorkArea& Session::area(std::string_view alias) {
    if (WorkArea* a = find(alias)) return *a;
    throw Error(err::kAliasNotFound, "Alias '" + std::string(alias) + "' is not found");
}

WorkArea& Session::select(std::string_view alias) {
    // area() throws on an unknown alias before the assignment, so the current area then stays
    // selected.
    current_ = &area(alias);
    return *current_;
}

// The pointers are in opening order and do not own the areas; each one dangles once its area is
// closed.
std::vector<WorkArea*> Session::areas() {
    std::vector<WorkArea*> out;
    for (auto& a : areas_) out.push_back(a.get());
    return out;
}

void Session::close(std::string_view alias) {
    WorkArea& a = area(alias);
    if (!a.pending_.empty())
        throw Error(err::kUncommittedChanges,
                    "Table buffer for alias '" + a.alias() + "' contains uncommitted changes",
                    a.table().name());
    // No other area is selected in its place, so current() returns null until the next use() or
    // select().
    if (current_ == &a) current_ = nullptr;
    std::erase_if(areas_, [&](const auto& p) { return p.get() == &a; });
}

void Session::close_all() {
    // Pending changes are dropped here, where close() would refuse to go on.
    for (auto& a : areas_) a->revert(true);
    areas_.clear();
    current_ = nullptr;
}

void Session::flush_all() {
    for (auto& weak : tables_)
        if (auto t = weak.lock(); t && !t->table.read_only()) t->table.flush();
}

// All tables are read again before any pointer is judged, as a rollback can take rows away.
// Example: with 12 rows cut back to 10, an area on row 12 moves to 11, the end of file.
void Session::reload_all() {
    for (auto& weak : tables_) {
        auto t = weak.lock();
        if (!t) continue;
        refresh_table(*t);
    }
    for (auto& a : areas_)
        if (a->recno_ > a->physical_count()) a->move_to(a->physical_count() + 1);
}

void Session::begin_transaction() {
    // What earlier levels wrote must be in their own layers before a new one starts.
    flush_all();
    tx_.begin();
}

void Session::end_transaction() {
    // Writes still held in the tables' caches must reach the transaction before it ends, or they
    // would not be part of it.
    flush_all();
    tx_.end();
}

void Session::rollback() {
    // Flushing first puts cached writes into the level being dropped, so they cannot be written
    // later and outlive the rollback.
    flush_all();
    tx_.rollback();  // re-reads caches (the listener above)
}

void Session::rollback_all() {
    // Returning at level 0 lets the destructor call this whether or not a transaction is open.
    if (tx_.level() == 0) return;
    flush_all();
    tx_.rollback_all();
}

}  // namespace zorp::engine::session
