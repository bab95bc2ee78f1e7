// Table: one xBase table — DBF records, FPT memos, structural CDX tags — over a Storage (disk
// files, or memory for cursors: received, output and work cursors are the same class). A Table
// offers mechanisms only; sharing policy (when to lock, when to re-read the count, buffering,
// transactions) belongs to the session layer above, which uses:
//   - record images: read_record / write_record / append_record by record number, the unit of
//     buffering and journaling;
//   - refresh(): re-read the header's record count (appends by other processes); a shared
//     append re-reads it by itself;
//   - lock bytes of the shared-use scheme (try_lock_*), never taken by the table itself (it
//     takes only the memo file's allocation byte, briefly, when a shared table writes a memo);
//   - Storage: every byte goes through the io::Files it hands out.
// Every change reaches the tags through the IndexHook (index_hook.h) before the call returns.
//
// Record numbers are 1-based. Field numbers are 0-based indexes into fields() (the hidden
// _NullFlags column is not listed). Errors are zorp::Error naming the table and field.
// A Table is used by one thread; it is movable, not copyable.
#pragma once

#include "engine/format/dbf.h"
#include "engine/format/fpt.h"
#include "engine/io/file.h"
#include "engine/io/lock_wait.h"
#include "engine/table/index_hook.h"
#include "engine/table/storage.h"
#include "engine/value/value.h"
#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::engine::table {

using format::Field;
using format::FieldSpec;

struct OpenOptions {
    io::OpenMode mode = io::OpenMode::ReadWrite;
    // Shared with other processes: no read-ahead, every append and header change written
    // through at once. Exclusive (false): appends are gathered and written in large chunks, the
    // header once per flush.
    bool shared = false;
    // How long a refused memo lock is tried again; null: io::default_lock_wait(). The session
    // passes its SET REPROCESS setting, which must outlive the table.
    const io::LockWait* lock_wait = nullptr;
    // Gives the date of last update written to the header; null: the machine's clock.
    Clock* clock = nullptr;
};

struct CreateOptions {
    std::uint16_t memo_block_size = format::kDefaultBlockSize;
    std::string backlink;    // owning container path relative to the table's folder, "" free
    Clock* clock = nullptr;  // as OpenOptions::clock
};

// Where a member table's long field names come from (the container layer registers it): the
// names of the DBF at `path` whose backlink is `backlink`, one per field, or none.
using LongNameSource = std::vector<std::string> (*)(const std::string& path,
                                                    const std::string& backlink);
void register_long_name_source(LongNameSource source);

class Table {
  public:
    // Opens the DBF at `path` (found without case, ".dbf" added when there is no extension)
    // with its memo file and structural index. Throws Error 1 (absent), 1705 (refused), 15
    // (corrupt: names the file and the fault; nothing is written).
    static Table open(const std::string& path, OpenOptions options = {});
    static Table open(std::unique_ptr<Storage> storage, OpenOptions options = {});
    // Creates a new table (replacing files of that name) and opens it read-write, exclusive.
    static Table create(const std::string& path, const std::vector<FieldSpec>& fields,
                        CreateOptions options = {});
    static Table create(std::unique_ptr<Storage> storage, const std::vector<FieldSpec>& fields,
                        CreateOptions options = {});
    // The same, with the new files written aside and put in place together (with the change
    // `alongside` describes, when given: Storage::commit_replacements), so that a crash leaves
    // the whole new table or none of it.
    static Table create_whole(std::unique_ptr<Storage> storage,
                              const std::vector<FieldSpec>& fields, CreateOptions options = {},
                              const Storage::Alongside* alongside = nullptr);
    // A cursor: the same table in memory.
    static Table create_cursor(const std::string& name, const std::vector<FieldSpec>& fields);

    Table(Table&&) noexcept;
    Table& operator=(Table&&) noexcept;
    ~Table();  // flushes (errors at this point are swallowed: call close() to see them)

    // --- Structure ---
    const std::string& name() const { return name_; }  // the DBF's name for messages
    const format::DbfHeader& header() const { return header_; }
    const std::vector<Field>& fields() const { return header_.fields; }
    int field_count() const { return static_cast<int>(header_.fields.size()); }
    // Field number by name (without case), -1 when absent; field() throws Error 47.
    int field_index(std::string_view name) const { return header_.field_index(name); }
    int field(std::string_view name) const;
    std::uint32_t record_count() const { return header_.record_count + pending_appends(); }
    std::size_t record_length() const { return header_.record_length; }
    bool read_only() const { return options_.mode == io::OpenMode::ReadOnly; }
    bool shared() const { return options_.shared; }
    const io::LockWait& lock_wait() const {
        return options_.lock_wait ? *options_.lock_wait : io::default_lock_wait();
    }
    Clock& clock() const { return options_.clock ? *options_.clock : real_clock(); }
    bool has_memo() const { return memo_ != nullptr; }

    // --- Records ---
    // Copies record `recno`'s image into `out` (record_length() bytes).
    void read_record(std::uint32_t recno, char* out);
    std::string read_record(std::uint32_t recno);
    // A pointer to record `recno`'s image, valid until the next call on this table. Exclusive
    // tables serve sequential access from a read-ahead window; shared tables read the file on
    // every call (another process may have changed the record).
    const char* record(std::uint32_t recno) {
        // A record in the read-ahead window is served inline: a scan reads each one many times.
        if (!options_.shared && recno >= 1 && recno <= header_.record_count &&
            recno - window_first_ < window_count_)
            return window_.data() + std::size_t(recno - window_first_) * header_.record_length;
        return read_record_window(recno);
    }
    // Replaces record `recno` with `image` (tags updated with old and new images).
    void write_record(std::uint32_t recno, const char* image);
    // Appends `image` as record record_count()+1 and returns its number. Autoincrement fields
    // receive their next value (written into `image` as well) and the descriptor advances;
    // with `assign_autoinc` false the image's values are kept (replaying a journal).
    // Shared tables: the caller holds the header lock; the count and autoincrement values are
    // re-read from the file first.
    std::uint32_t append_record(char* image, bool assign_autoinc = true);
    std::uint32_t append_blank();  // blank_record() appended
    std::string blank_record() const;

    bool is_deleted(std::uint32_t recno);
    void set_deleted(std::uint32_t recno, bool deleted);  // delete (true) or recall (false)

    // --- Fields ---
    // The value of field `f` of record `recno` (memo bytes read), with the field's width and
    // decimals; typed null when the null bit is set.
    Value get(std::uint32_t recno, int f);
    // Decoding from an image (memo fields read their block from the memo file).
    Value decode(const char* image, int f);
    // Replaces field `f` of record `recno` (memo: blocks reused when the value fits).
    void set(std::uint32_t recno, int f, const Value& value);
    // Stores `value` into field `f` of an image in memory. A memo value is written to a new
    // memo block at once (the old value stays readable: buffers and journals rely on it) and
    // its number put in the image; write_record/append_record store the image. With
    // `reuse_blocks` the value goes into the blocks the image's value occupies when it fits
    // (for a write inside a transaction, whose rollback restores them).
    void put(char* image, int f, const Value& value, bool reuse_blocks = false);
    std::string read_memo(std::uint32_t block);
    // Memo field `f` of an image handed to `sink` piece by piece (format::MemoFile::read_pieces);
    // nothing for an empty or null value. Returns its length.
    std::uint64_t read_memo_pieces(const char* image, int f, std::size_t piece,
                                   const format::MemoFile::Sink& sink);

    // --- Whole-table operations (exclusive use; tags rebuilt through the hook) ---
    void pack();  // removes deleted records, rewrites the memo file compactly
    void zap();   // removes every record and memo
    // Rewrites the table with `fields`: new field i takes old field column_map[i] (-1: none,
    // so null when the field accepts null, else blank),
    // converting the value when the type changed (error naming the field when a value does
    // not fit; the table is unchanged then). Memos are copied; the index hook rebuilds tags.
    // With `alongside`, the change to other files it describes (the container's entry of a
    // member table) is made with the rewrite as one (Storage::commit_replacements).
    void restructure(const std::vector<FieldSpec>& fields, const std::vector<int>& column_map,
                     const Storage::Alongside* alongside = nullptr);

    // --- Sharing mechanisms ---
    // Re-reads the header's record count (written by other processes). Drops read-ahead.
    void refresh();
    bool try_lock_record(std::uint32_t recno);
    void unlock_record(std::uint32_t recno);
    bool try_lock_header();  // also the append lock
    void unlock_header();
    bool try_lock_table();  // every record and the header
    void unlock_table();

    // --- Files and index ---
    Storage& storage() { return *storage_; }
    io::File& data_file() { return *data_; }
    io::File* memo_file() { return memo_file_.get(); }  // null without memo fields
    format::MemoFile* memo() { return memo_.get(); }
    // The structural index file (null when the table has none). create_index_file() makes an
    // empty one (for the first tag) and sets the header's index flag.
    io::File* index_file() { return index_file_.get(); }
    io::File& create_index_file();
    // Gives a table without an index file its first one: `build` writes it aside (the table
    // reading its own records meanwhile), and it is put in place by rename, with the change of
    // `alongside` when given, so that a crash leaves no index file or the whole new one.
    void create_index_aside(const std::function<void(io::File&)>& build,
                            const Storage::Alongside* alongside = nullptr);
    // Removes the structural index (after the last tag is deleted) and clears the flag.
    void remove_index_file();
    void attach_index(std::unique_ptr<IndexHook> hook);
    IndexHook* index() { return index_.get(); }

    // Problems of the header, records, memos and (with an index hook) tags, one line each,
    // naming the file; empty when the table is sound. `progress` (optional) is called now and
    // then with the records looked at so far.
    using Progress = std::function<void(std::uint32_t done, std::uint32_t total)>;
    std::vector<std::string> check(const Progress& progress = {});
    // Repair of the memo file's header (exclusive use): next free goes to the end of the file,
    // so no value that can still be read is lost or written over. Returns what was changed, ""
    // when nothing was.
    std::string mend_memo_header();

    // Writes gathered appends, the header's date and count, and index pages.
    void flush();
    void close();

  private:
    Table() = default;
    std::uint32_t pending_appends() const {
        return static_cast<std::uint32_t>(append_buffer_.size() /
                                          (header_.record_length ? header_.record_length : 1));
    }
    const char* read_record_window(std::uint32_t recno);
    void open_files();
    void apply_long_names(const std::vector<std::string>& names);
    void require_writable(const char* what) const;
    void require_exclusive(const char* what) const;
    void check_recno(std::uint32_t recno) const;
    void flush_appends();
    void reload_counts();
    void mark_changed();
    void write_header();
    void invalidate_window();
    void write_through(std::uint32_t recno, const char* image);
    void rewrite(const format::DbfHeader& target, const std::vector<int>* column_map,
                 bool keep_deleted, bool keep_records,
                 const Storage::Alongside* alongside = nullptr);
    void write_autoinc_descriptors();
    void build_tags_aside(format::DbfHeader& header, std::unique_ptr<io::File>& data,
                          std::unique_ptr<io::File>& memo_file,
                          std::unique_ptr<format::MemoFile>& memo,
                          std::unique_ptr<io::File>& index_file);
    void lock_memo();
    void unlock_memo();
    // A memo value's bytes in the field's code page (a reference to the value's own bytes, or
    // to scratch_memo_).
    const std::string& memo_bytes(const Field& field, const Value& value);

    std::string name_;   // OS path (UTF-8), or the cursor's name
    std::string label_;  // name_ in the code page, for messages
    OpenOptions options_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<io::File> data_;
    std::unique_ptr<io::File> memo_file_;
    std::unique_ptr<format::MemoFile> memo_;
    std::unique_ptr<io::File> index_file_;
    std::unique_ptr<IndexHook> index_;
    format::DbfHeader header_;
    bool header_dirty_ = false;
    bool autoinc_dirty_ = false;
    std::string append_buffer_;       // gathered appended records (exclusive)
    std::string window_;              // read-ahead of whole records
    std::string spare_image_;         // write_record's copy of the old record, reused
    std::uint32_t window_first_ = 0;  // record number of window_'s first record; 0 none
    std::uint32_t window_count_ = 0;
    std::string scratch_;       // one record (old image for hooks, shared reads)
    std::string scratch_memo_;  // a memo value converted to the table's code page
};

}  // namespace zorp::engine::table
