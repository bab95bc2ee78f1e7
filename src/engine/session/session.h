// Session: what a program sees of the engine. Work areas with aliases, record pointers and
// orders; the SET options; shared and exclusive opening coordinated between processes; record
// and table locks that wait as SET REPROCESS says; buffering modes 1 to 5; nested transactions
// whose outermost end commits through a journal (transaction.h).
//
// Ownership: the Session owns its work areas; a WorkArea& stays valid until that area is
// closed. Work areas opened on the same table (USE AGAIN) share one Table, its files and its
// locks, each with its own pointer, order and buffer.
//
// Sharing: a table opened shared is opened by every process through its own files; appends
// take the header lock and re-read the record count, changes lock their record, tag updates
// hold the index file's lock byte and re-read its change counter, so no row or key is lost and
// each process sees what others committed (at the next navigation, search, lock or write).
// The index is read only under its lock: while another process's transaction holds it,
// navigation keeps what it saw last and a search retries as REPROCESS says, then fails (109).
// Inside a transaction every lock taken stays until the outermost level ends, so others
// wait (or fail with 109) for rows, appends and tag updates of tables it wrote.
//
// Crashes: opening a table, and every new lock of a shared table's writer, first finishes or
// drops the journal of a process that died while committing (journal.h).
//
// Errors are zorp::Error: 108 file in use, 109 record in use, 13 alias not found, 5 record out
// of range, 1585 update conflict (from commit with `force` false: the changes stay pending),
// 1545 closing an area with uncommitted changes, naming table and field.
#pragma once

#include "engine/io/lock_wait.h"
#include "engine/session/table_rules.h"
#include "engine/session/transaction.h"
#include "engine/table/table.h"
#include "engine/value/value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::session {

// SET options of one session. The defaults are the xBase ones; the installer's start-up sets
// its own (exclusive, deleted hidden, multilocks, no near match).
struct Settings {
    bool deleted = false;  // true: rows marked deleted are hidden from navigation and searches
    bool exact = false;    // true: seek compares whole keys (else a shorter key is a prefix)
    bool near = false;     // true: a failed seek stops at the next greater key, else at EOF
    // How long a refused lock is tried again (SET REPROCESS); by default a bounded wait.
    io::LockWait reprocess;
    bool multilocks = false;  // false: locking a record releases this table's other record locks
    bool exclusive = true;    // the opening mode when a USE does not say
};

// Restores every SET option to its value at construction (SET ... TO previous).
class SettingsRestorer {
  public:
    explicit SettingsRestorer(Settings& settings) : settings_(settings), saved_(settings) {}
    ~SettingsRestorer() { settings_ = saved_; }
    SettingsRestorer(const SettingsRestorer&) = delete;
    SettingsRestorer& operator=(const SettingsRestorer&) = delete;

  private:
    Settings& settings_;
    Settings saved_;
};

enum class Buffering {
    None = 1,
    RowPessimistic = 2,
    RowOptimistic = 3,
    TablePessimistic = 4,
    TableOptimistic = 5,
};

enum class OpenMode { Default, Exclusive, Shared };

struct UseOptions {
    std::string alias;                  // "" = the file's name without extension
    OpenMode mode = OpenMode::Default;  // Default: Settings::exclusive
    bool again = false;  // another work area on a table this session has open already
    bool read_only = false;
    std::string order;  // tag that orders the area; "" physical order
    Buffering buffering = Buffering::None;
};

class Session;
struct SharedTable;

// A work area: a table under an alias, with a record pointer, an order and a buffer.
class WorkArea {
  public:
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    const std::string& alias() const { return alias_; }
    table::Table& table();
    bool exclusive() const;
    bool shared() const { return !exclusive(); }
    bool is_cursor() const;  // a table in memory (use_cursor)

    // --- Record pointer. At end of file recno() is record_count() + 1. ---
    std::uint32_t recno() const { return recno_; }
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool found() const { return found_; }
    // RECCOUNT: rows of the table, deleted and pending new rows included.
    std::uint32_t record_count();
    void go_top();
    void go_bottom();
    void go(std::uint32_t recno);  // any row, deleted or not; error 5 when out of range
    void skip(long n = 1);

    // --- Orders (tags of the structural index) ---
    void set_order(std::string_view tag);  // "" physical order
    const std::string& order() const { return order_; }

    // SEEK in the current order: found() tells. Not found: with Settings::near the pointer
    // stops at the next key, else at end of file. `key` is the tag's key type (text keys
    // padded or, without EXACT, matched as a prefix).
    bool seek(const Value& key);

    // LOCATE FOR ... WHILE ... from the top (continue_locate(): from the next row); SCAN runs
    // `body` on each matching row from the current one until `while_cond` fails or the end.
    using Condition = std::function<bool(WorkArea&)>;
    bool locate(const Condition& for_cond, const Condition& while_cond = {});
    bool continue_locate();
    void scan(const Condition& for_cond, const Condition& while_cond,
              const std::function<void(WorkArea&)>& body);

    // --- Fields of the current row (its buffered values when buffered) ---
    Value get(int field);
    // By name: the container's column name (long names included) or the DBF field name,
    // without case. Error 12 naming the table when there is no such column.
    Value get(std::string_view name);
    int field(std::string_view name);
    // Memo field `field` of the current row handed to `sink` at most `piece` bytes at a time,
    // so that a large value is never held whole. Returns its length.
    std::uint64_t read_memo(int field, std::size_t piece,
                            const std::function<void(std::string_view)>& sink);
    // The current row's image (its buffered one when pending, blank at end of file), valid
    // until the next call on the area's table: for reading many fields without a copy.
    const char* record() { return current_record(); }
    void replace(int field, const Value& value);
    void replace(std::string_view name, const Value& value);
    // REPLACE f1 WITH v1, f2 WITH v2 ...: one write of the row (and one tag update).
    void replace(const std::vector<std::pair<int, Value>>& fields);
    void append_blank();  // the new row becomes current
    // INSERT: a new row holding these values, written once (tags updated once); it becomes
    // current. Fields not named are blank.
    void insert(const std::vector<std::pair<int, Value>>& fields);
    void delete_record();
    void recall();
    bool deleted();

    // --- Locks (held until unlock(), the table's close or the outermost transaction end) ---
    // Each returns false when another user holds the record after REPROCESS retries.
    bool lock_record();  // the current row
    // The lock a write of row `recno` takes, taken ahead of the write so that the row can be
    // read and judged under it (UPDATE and DELETE: lock, read again, test WHERE, compute).
    // Kept like the write's own lock; false when another user holds the row after the wait.
    bool lock_for_write(std::uint32_t recno);
    bool lock_records(const std::vector<std::uint32_t>& recnos);
    bool lock_table();
    bool record_locked(std::uint32_t recno) const;
    bool table_locked() const;
    void unlock();  // every lock of this table
    void unlock_record(std::uint32_t recno);

    // --- Buffering ---
    void set_buffering(Buffering mode);  // pending changes are committed first
    Buffering buffering() const { return buffering_; }
    // Row buffering (2, 3) commits the changed row when the pointer leaves it.
    // TABLEUPDATE: writes the pending changes of the current row (all_rows false) or of every
    // row. Without `force` a row another user changed since it was read is a conflict: false,
    // and every not yet written change stays pending. With `force` the last writer wins.
    bool commit(bool all_rows = true, bool force = false);
    // TABLEREVERT: drops the pending changes; returns how many rows were reverted.
    int revert(bool all_rows = true);
    // Rows with pending changes, in record order (GETNEXTMODIFIED), and whether a field of the
    // current row is pending (GETFLDSTATE): 1 unchanged, 2 changed, 3 new row, 4 new and changed.
    std::vector<std::uint32_t> pending_rows() const;
    int field_state(int field) const;
    int row_state() const;  // the deletion mark's state, the same codes

    Session& session() { return session_; }

  private:
    friend class Session;
    struct PendingRow {
        std::uint32_t recno = 0;  // new rows: numbers after the table's rows, in append order
        bool is_new = false;
        bool locked = false;   // a pessimistic lock taken for it
        std::string original;  // the image when first changed (new rows: blank)
        std::string current;
    };
    WorkArea(Session& session, std::shared_ptr<SharedTable> table, std::string alias);

    std::uint32_t physical_count();
    bool visible(std::uint32_t recno);
    void move_to(std::uint32_t recno);  // sets eof/bof
    void ordered_first(bool last);
    void ordered_skip(long n);
    // The image of row `recno` (its buffered one when pending; blank past the end), valid
    // until the next call on this area's table. current_record(): the current row's.
    const char* image_of(std::uint32_t recno);
    const char* current_record();
    std::string current_image();
    PendingRow& pending_for_write();
    // `kind` says which rules and trigger apply (none for a recall).
    void modify_record(std::uint32_t recno, const std::function<bool(std::string& image)>& change,
                       std::optional<TableRules::Write> kind);
    // The container's rules of this area's table (null: none, or while a trigger runs).
    TableRules* rules();
    // Runs `write` and then the trigger of `kind` (when one applies) as one transaction when
    // none is open.
    void with_trigger(TableRules* rules, TableRules::Write kind, const std::function<void()>& write,
                      const std::function<void()>& trigger);
    // Runs `write` as one transaction when none is open, so that a single write outside a
    // transaction is atomic (committed through the journal) like a statement; inside one it
    // is part of it.
    void atomically(const std::function<void()>& write);
    void insert_now(const std::vector<std::pair<int, Value>>& fields);
    // Lock helpers (work_area_locks.cpp). acquire_record retries as REPROCESS says; a lock
    // taken inside a transaction is kept until its outermost level ends.
    bool acquire_record(std::uint32_t recno);
    void release_record(std::uint32_t recno);
    void with_append_lock(const std::function<void()>& append);
    // `reading`: the index is only read under the lock (a walk, a search).
    void with_index_lock(const std::function<void()>& change, bool reading = false);
    void refresh_if_shared();

    Session& session_;
    std::shared_ptr<SharedTable> shared_;
    std::string alias_;
    std::uint32_t recno_ = 1;
    bool eof_ = true, bof_ = true, found_ = false;
    std::string order_;
    // The tag entry an ordered skip arrived at (key bytes and record; recno 0: none), where the
    // next skip goes on from.
    std::string entry_key_;
    std::uint32_t entry_recno_ = 0;
    // The tag and its version when the entry was arrived at: unchanged, the tag must find it.
    const void* entry_tag_ = nullptr;
    std::uint64_t entry_version_ = 0;
    Buffering buffering_ = Buffering::None;
    bool committing_ = false;          // a row-buffered commit caused by moving is running
    std::vector<PendingRow> pending_;  // sorted by recno
    std::string spare_image_;          // modify_record's record image, reused
    std::string blank_image_;          // image_of past the end
    Condition locate_for_, locate_while_;
};

class Session {
  public:
    // Tables the session opens date their header changes by `clock`.
    explicit Session(Clock& clock = real_clock());
    ~Session();  // rolls back open transactions, closes every work area
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    Clock& clock() { return clock_; }

    // The open database's folder: transactions journal there, and opening a table there first
    // completes or drops the journals of processes that died while committing.
    void set_database_folder(std::string folder);

    // USE: opens the table at `path` (found without case) in a new work area, which becomes
    // current. Throws 108 when another process (or this session without `again`) has it open
    // in a mode that excludes this one, 1 when absent, 15 when corrupt.
    WorkArea& use(const std::string& path, UseOptions options = {});
    // A cursor (a table in memory, table::Table::create_cursor) in a new work area under
    // `alias`, which becomes current. Cursors are private to the session: no locks, and their
    // writes are not part of transactions.
    WorkArea& use_cursor(table::Table cursor, std::string alias);
    WorkArea* find(std::string_view alias);  // without case; null when not open
    WorkArea& area(std::string_view alias);  // throws 13
    WorkArea& select(std::string_view alias);
    WorkArea* current() { return current_; }
    void close(std::string_view alias);  // the table's locks go with its last work area
    void close_all();
    std::vector<WorkArea*> areas();

    // The container rules that work areas apply to every write (table_rules.h); an empty
    // provider: none. Tables already open take the new rules at their next write.
    void set_rules(RulesProvider provider);
    const RulesProvider& rules_provider() const { return rules_provider_; }
    // Advances with every set_rules().
    std::uint64_t rules_generation() const { return rules_generation_; }
    // While a trigger runs, its own writes (the referential procedures', which run the
    // triggers of the rows they change themselves) are not checked again.
    class RulesSuspended {
      public:
        explicit RulesSuspended(Session& s) : s_(s) { ++s_.rules_suspended_; }
        ~RulesSuspended() { --s_.rules_suspended_; }
        RulesSuspended(const RulesSuspended&) = delete;
        RulesSuspended& operator=(const RulesSuspended&) = delete;

      private:
        Session& s_;
    };

    // BEGIN TRANSACTION / END TRANSACTION / ROLLBACK. end and rollback outside a transaction
    // throw; rollback_all() rolls back every open level, innermost first (nothing outside).
    // Work areas' pending buffered changes are not touched by either: only written rows are.
    void begin_transaction();
    void end_transaction();
    void rollback();
    void rollback_all();
    int level() const { return tx_.level(); }
    Transactions& transactions() { return tx_; }

  private:
    friend class WorkArea;
    void flush_all();
    void reload_all();

    Clock& clock_;
    Settings settings_;
    Transactions tx_;
    std::string database_folder_;
    std::vector<std::unique_ptr<WorkArea>> areas_;
    WorkArea* current_ = nullptr;
    std::vector<std::weak_ptr<SharedTable>> tables_;
    int listener_ = 0;
    RulesProvider rules_provider_;
    std::uint64_t rules_generation_ = 1;
    int rules_suspended_ = 0;
};

}  // namespace zorp::engine::session
