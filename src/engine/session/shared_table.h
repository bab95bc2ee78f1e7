// SharedTable: one table as a session holds it open, shared by every work area on it (USE
// AGAIN): the Table over transaction-aware files, its use lock, and the record, header and
// index locks this session holds on it. Internal to the session layer.
#pragma once

#include "engine/session/locks.h"
#include "engine/session/table_rules.h"
#include "engine/session/transaction.h"
#include "engine/table/table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace zorp::engine::session {

// The storage of a session's table: every file handed to the Table is a TxFile, so writes
// made inside a transaction are held back. Rewrites (pack, zap, structure changes) replace
// whole files and are refused inside a transaction.
// `cache_reads`: nobody else writes the files (exclusive use), so reads may be cached.
// `after_rewrite` (may hold an empty function) runs when a rewrite has put new files in place
// of the old ones: locks held on the old DBF must be taken again on the new one.
std::unique_ptr<table::Storage> transactional_storage(
    std::unique_ptr<table::Storage> base, Transactions& tx, bool cache_reads,
    std::shared_ptr<std::function<void()>> after_rewrite = nullptr);

struct SharedTable {
    SharedTable(std::string key, table::Table t, bool exclusive)
        : key(std::move(key)), table(std::move(t)), exclusive(exclusive) {}

    std::string key;     // resolved absolute path: one SharedTable per file per session
    std::string folder;  // where journals of transactions over this table may lie
    table::Table table;
    bool exclusive;
    std::unique_ptr<io::File> use_file;  // a descriptor of the DBF that holds the use lock
    UseLock use;

    // Locks held on the file. `records`/`whole` are the program's (RLOCK, FLOCK); the rest
    // are kept for the running transaction and released when its outermost level ends.
    std::set<std::uint32_t> records;
    bool whole = false;
    std::set<std::uint32_t> tx_records;
    bool tx_whole = false;
    bool tx_header = false;
    bool tx_index = false;
    int index_depth = 0;             // nesting of with_index_lock on this table
    std::uint64_t index_writes = 0;  // with_index_lock calls that write, ever

    // The container's rules, asked of the session's provider once per generation of it.
    std::shared_ptr<TableRules> rules;
    std::uint64_t rules_generation = 0;
};

// A shared table's writer calls this after taking a lock and before writing: a journal left
// by a process that died while committing is finished first, so nothing is written over half
// a commit. Cheap when there is no journal (one directory listing).
void recover_orphans(SharedTable& table, const std::string& journal_folder);

// Releases the index lock of `index` taken only to read under it, at once.
void release_read_lock(io::File& index);

// Re-reads what other processes (or a rollback) changed: record count, memo and index caches.
// A shared table's index is re-read only under its lock (skipped while another holds it).
void refresh_table(SharedTable& table);

}  // namespace zorp::engine::session
