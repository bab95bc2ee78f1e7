// The structural index of a table: its CDX file's tags kept in step with the records. It is the
// table's IndexHook (the opener Table::open uses, so every Table with a CDX gets one): each append
// and record change updates every tag (key from the record through the tag's expression, FOR
// clause applied, unique tags keeping the first record of a key, candidate tags refusing a
// second one with error 1884 before anything is written), and pack, zap and restructure rebuild
// every tag by sorting. A unique tag always holds the lowest record number of each key (the
// entry passes to the next record with that key when its owner changes).
//
// A tag that cannot be maintained (its collation is not machine order, its expression no longer
// compiles, its key length does not match the expression) makes the table refuse writes, with
// an error naming the tag, rather than let the tag go stale; reading through other tags works.
// An index file whose header or directory cannot be read opens "damaged": the table can be
// read, check() reports the damage, writes are refused.
//
// The table-level functions below are what statements, sessions and `zorp db` use.
#pragma once

#include "engine/format/cdx_file.h"
#include "engine/table/index_hook.h"
#include "engine/table/index_keys.h"
#include "engine/table/storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::table {

// A tag to create (INDEX ON key TAG name [FOR f] [UNIQUE | CANDIDATE] [DESCENDING]).
struct TagSpec {
    std::string name;
    std::string key;
    std::string for_clause;
    bool unique = false;
    bool candidate = false;
    bool descending = false;
};

// The IndexOpener of the table library: a table's structural index.
std::unique_ptr<IndexHook> open_structural_index(Table& table);

class StructuralIndex final : public IndexHook {
  public:
    // Over the table's open index file (table.index_file()).
    explicit StructuralIndex(Table& table);
    // Over `file`, an index file of `table` being written aside.
    StructuralIndex(Table& table, io::File& file);
    ~StructuralIndex() override;

    // IndexHook.
    void check_change(Table& table, std::uint32_t recno, const char* old_record,
                      const char* new_record) override;
    void on_append(Table& table, std::uint32_t recno, const char* record) override;
    void on_update(Table& table, std::uint32_t recno, const char* old_record,
                   const char* new_record) override;
    void on_rebuild(Table& table) override;
    std::vector<std::string> check(Table& table) override;
    void flush(Table& table) override;
    void refresh(Table& table) override;
    std::vector<TagInfo> tags(Table& table) override;
    std::vector<std::uint32_t> records_in_order(Table& table, const std::string& tag) override;
    void rebuild(Table& table) override;
    void detach() override;

    // Builds a new tag by sorting (replacing a tag of the same name). Candidate tags refuse
    // duplicate keys (error 1884; nothing changed).
    void create_tag(Table& table, const TagSpec& spec);
    void delete_tag(Table& table, const std::string& name);
    bool empty() const { return tags_.empty(); }

    // A usable tag and its compiled keys (throws naming the tag: 1683 absent, or why it cannot
    // be used). Pointers stay valid until generation() changes.
    struct Bound {
        format::cdx::Tag* tag = nullptr;
        std::unique_ptr<TagKeys> keys;
        format::cdx::KeyFormat format;
        std::string problem;  // why the tag cannot be used; "" when it can
    };
    const Bound& bound(const std::string& name);
    // Advances whenever tag objects are replaced (rebuild, refresh after others' changes).
    std::uint64_t generation() const { return generation_; }
    format::cdx::CdxFile* file() { return cdx_.get(); }

  private:
    void bind(Table& table);
    void insert_entry(const Bound& b, const std::string& key, std::uint32_t recno);
    void erase_entry(Table& table, const Bound& b, const std::string& key, std::uint32_t recno);
    void require_writable_tags() const;
    // Builds `specs` by sorting: the whole file afresh, or those tags into the file as it is.
    void build_all(Table& table, const std::vector<TagSpec>& specs, bool drop_broken,
                   bool whole_file);
    std::vector<TagSpec> specs() const;

    std::unique_ptr<format::cdx::CdxFile> cdx_;
    std::vector<Bound> tags_;
    std::string damage_;  // the file could not be read
    std::uint64_t generation_ = 1;
    std::string old_key_, new_key_;
};

// The structural index of `table`, or null when it has none.
StructuralIndex* structural_index(Table& table);
// Creates a tag. A table without an index file gets its first one built aside and put in
// place whole, together with the change of `alongside` (Table::create_index_aside); a tag
// added to an existing index file is written in place and `alongside`'s change runs after.
void create_tag(Table& table, const TagSpec& spec, const Storage::Alongside* alongside = nullptr);
// Deletes a tag; deleting the last one removes the index file.
void delete_tag(Table& table, const std::string& name);
void delete_all_tags(Table& table);
// Rebuilds every tag from the records (REINDEX).
void reindex(Table& table);
std::vector<TagInfo> list_tags(Table& table);

}  // namespace zorp::engine::table
