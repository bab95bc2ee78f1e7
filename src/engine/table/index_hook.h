// IndexHook: how a table keeps its tags up to date. The table calls the hook after every change
// has reached the table (record() gives the new image; gathered appends of an exclusive table
// reach the file at the next flush), with the record images involved (record_length bytes, deletion
// mark first); the hook updates its tags through the table's Index file (Storage Part::Index).
// The compound-index layer implements it; a table without a structural index has no hook.
//
// The table passes itself to every call: a Table is movable, so a hook must not keep a
// reference to it.
//
// Delete and recall are field changes of the deletion mark: on_update with images that differ
// in byte 0. After pack, zap and restructure record numbers and fields have changed wholesale:
// on_rebuild asks the hook to rebuild every tag from the table (by sorting).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::table {

class Table;

// A tag as `zorp db info` lists it.
struct TagInfo {
    std::string name;
    std::string key;         // key expression as stored
    std::string for_clause;  // "" when none
    bool descending = false;
    bool unique = false;
    bool candidate = false;
    std::string collation;  // "" = MACHINE
    char key_type = 'C';    // the key's type: C N I Y D T L
    int key_length = 0;     // bytes per key, a nullable key's marker byte included
};

class IndexHook {
  public:
    virtual ~IndexHook() = default;

    // Before a change, so a uniqueness violation can refuse it with nothing written
    // (zorp::Error 1884 naming the tag). `old_record` is null for an append.
    virtual void check_change(Table& table, std::uint32_t recno, const char* old_record,
                              const char* new_record) = 0;
    virtual void on_append(Table& table, std::uint32_t recno, const char* record) = 0;
    virtual void on_update(Table& table, std::uint32_t recno, const char* old_record,
                           const char* new_record) = 0;
    virtual void on_rebuild(Table& table) = 0;  // after pack, zap and restructure
    // Problems of the tags against the table (order, completeness), one line each.
    virtual std::vector<std::string> check(Table& table) = 0;
    // Writes pending pages (the table's flush and close call it).
    virtual void flush(Table& table) = 0;
    // Drops cached pages when the index file changed under the hook (another process advanced
    // its change counter, or a transaction rollback restored older pages). The session layer
    // calls it before using the tags of a shared table and after every rollback.
    virtual void refresh(Table& /*table*/) {}
    // The tags, in the index file's order.
    virtual std::vector<TagInfo> tags(Table& table) = 0;
    // Record numbers in the order of `tag` (name without case), for listings. Throws
    // zorp::Error naming the tag when it does not exist or cannot be used.
    virtual std::vector<std::uint32_t> records_in_order(Table& table, const std::string& tag) = 0;
    // Rebuilds every tag from the table (`db check --repair`).
    virtual void rebuild(Table& table) = 0;
    // Called before the table closes or replaces its index file: drop every page and handle.
    virtual void detach() = 0;
};

// How Table::open opens a table's structural index: the compound-index layer's opener
// (open_structural_index) unless replaced. Table::open calls it (with the table being opened;
// the hook keeps no reference to it) when the table's storage has an index part;
// Table::create does not (tags are added later through the index layer). A table with an
// index part and no opener (register_index_opener(nullptr)) opens read-only only, so that no
// write can leave its tags stale.
using IndexOpener = std::unique_ptr<IndexHook> (*)(Table& table);
void register_index_opener(IndexOpener opener);
IndexOpener index_opener();

}  // namespace zorp::engine::table
