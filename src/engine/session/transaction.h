// Transactions: the nested transaction levels of one session (BEGIN TRANSACTION, END
// TRANSACTION, ROLLBACK) over the TxFiles the session opens its tables through.
//
// - Levels nest up to kMaxLevel (5). level() is 0 outside any transaction.
// - Every write made while level() > 0 is held in the written file's overlay (tx_file.h): this
//   session reads it back, other processes do not see it.
// - end() of an inner level folds its writes into the level around it; end() of the outermost
//   level commits every held write of every file at once through the journal (journal.h), so
//   a crash leaves each file as before the transaction or as after it.
// - rollback() drops the innermost level's writes; rollback_all() drops every level, innermost
//   first.
// - Listeners hear of each rollback (so caches above the files, such as a table's record count
//   or index pages, are read again) and of the end of the outermost level, committed or rolled
//   back (so record locks kept for the transaction are released).
#pragma once

#include "engine/session/tx_file.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::session {

enum class TxEvent {
    RolledBack,  // a level was rolled back: cached file contents may be stale
    Finished,    // the outermost level ended (committed or rolled back): level() is 0
};

class Transactions {
  public:
    static constexpr int kMaxLevel = 5;

    Transactions() = default;
    ~Transactions();  // rolls back whatever is still open
    Transactions(const Transactions&) = delete;
    Transactions& operator=(const Transactions&) = delete;

    int level() const { return level_; }
    // Throws zorp::Error when kMaxLevel levels are open already.
    void begin();
    // Throws zorp::Error outside a transaction, or when the outermost commit fails: when the
    // journal could not be written the transaction stays open with its writes held (the caller
    // may retry or roll back); see journal::commit for a failure after that.
    void end();
    // Throws zorp::Error outside a transaction.
    void rollback();
    // Rolls every open level back, innermost first; nothing to do outside a transaction.
    void rollback_all();

    // Where the outermost commit writes its journal: the open database's folder. When empty,
    // the folder of the first file that holds writes.
    void set_journal_folder(std::string folder) { journal_folder_ = std::move(folder); }
    const std::string& journal_folder() const { return journal_folder_; }

    using Listener = std::function<void(TxEvent)>;
    int subscribe(Listener listener);
    void unsubscribe(int id);

    // For TxFile: a file holds writes for the first time in this transaction; a file that
    // still holds writes is being closed (its base file and writes stay until the end).
    void enlist(TxFile* file);
    void release(TxFile* file, std::unique_ptr<io::File> base, std::vector<OverlayLayer> layers);
    // A file has unlocks to perform when the outermost level ends.
    void defer_unlocks(TxFile* file);

  private:
    struct Released {
        std::unique_ptr<io::File> base;
        std::vector<OverlayLayer> layers;
    };
    void notify(TxEvent event);
    void finish();  // the outermost level ended: deferred unlocks, then listeners
    void commit_outermost();

    int level_ = 0;
    std::string journal_folder_;
    std::vector<TxFile*> files_;      // open files holding writes
    std::vector<Released> released_;  // closed files holding writes
    std::vector<TxFile*> deferred_;   // open files with unlocks kept for the end
    std::vector<std::pair<int, Listener>> listeners_;
    int next_listener_ = 1;
};

}  // namespace zorp::engine::session
