// Table: opening, records, fields, flushing, locks.
#include "engine/table/table.h"

#include "engine/format/bytes.h"
#include "engine/format/record.h"
#include "engine/table/index_structural.h"
#include "platform/error.h"
#include "platform/text.h"

#include <cstring>

namespace zorp::engine::table {
namespace {

// Runs one open DBF table together with its memo file and structural index: records, fields,
// autoincrement values, locks, and creating or removing its files. header_.record_count counts the
// records in the file; appends to an exclusive table wait in append_buffer_ and are numbered after
// them, while a shared table writes each append at once. Reads go through window_, which a shared
// table refills every time. Changes to an existing record pass through write_record, which asks
// the index before writing and tells it afterwards. flush writes buffered records, then
// autoincrement values, header and index; close flushes before it releases anything.
constexpr std::size_t kWindowBytes = 256 * 1024;   // read-ahead of an exclusive table
constexpr std::size_t kAppendBytes = 1024 * 1024;  // appends gathered before a write
// Shared by all tables of the process. With a null opener open_files refuses a table that has an
// index unless it is opened read-only.
IndexOpener g_index_opener = &open_structural_index;
// While this is null, tables that belong to a container open without its long names.
LongNameSource g_long_names = nullptr;

void set_updated(format::DbfHeader& h, const CivilDate& today) {
    h.update_year = today.year;
    h.update_month = today.month;
    h.update_day = today.day;
}

// Picks the type stored with a memo's bytes: 'P' is a picture, 'G' general, and every other field
// type is written as text.
std::uint32_t memo_type_of(const Field& f) {
    if (f.type == 'P') return format::kMemoTypePicture;
    return f.type == 'G' ? format::kMemoTypeGeneral : format::kMemoTypeText;
}

}  // namespace

// Takes effect for tables opened or indexed afterwards; a table that already has its hook keeps
// it.
void register_index_opener(IndexOpener opener) {
    g_index_opener = opener;
}
IndexOpener index_opener() {
    return g_index_opener;
}

void register_long_name_source(LongNameSource source) {
    g_long_names = source;
}

Table::Table(Table&&) noexcept = default;
// The table held so far is closed first, so its buffered appends and header reach the file before
// its handles are replaced. The operator is noexcept, so an error of that close is lost: call
// close() beforehand when it matters.
Table& Table::operator=(Table&& other) noexcept {
    if (this != &other) {
        try {
            close();
        } catch (...) {
        }
        name_ = std::move(other.name_);
        label_ = std::move(other.label_);
        options_ = other.options_;
        storage_ = std::move(other.storage_);
        data_ = std::move(other.data_);
        // The memo and index objects may refer to these files. Moving a unique_ptr leaves the file
        // object where it is, so memo_, built over *memo_file_, stays valid after the move.
        memo_file_ = std::move(other.memo_file_);
        memo_ = std::move(other.memo_);
        index_file_ = std::move(other.index_file_);
        index_ = std::move(other.index_);
        header_ = std::move(other.header_);
        header_dirty_ = other.header_dirty_;
        autoinc_dirty_ = other.autoinc_dirty_;
        append_buffer_ = std::move(other.append_buffer_);
        window_ = std::move(other.window_);
        window_first_ = other.window_first_;
        window_count_ = other.window_count_;
        // The source has lost data_, which makes its own close() return at once; clearing the
        // flags leaves it with nothing marked as unwritten.
        other.header_dirty_ = other.autoinc_dirty_ = false;
    }
    return *this;
}

// A destructor must not throw, so a failed last flush goes unreported here. Callers that need to
// know whether their changes were written call close() themselves.
Table::~Table() {
    try {
        close();
    } catch (...) {
    }
}

Table Table::open(const std::string& path, OpenOptions options) {
    return open(disk_storage(path), options);
}

// The order matters: the header tells whether a memo file is needed, and open_files hands the
// table to the index opener, which needs the header and field names complete. If a step throws,
// the half-built table is destroyed and its handles close with it.
Table Table::open(std::unique_ptr<Storage> storage, OpenOptions options) {
    Table t;
    t.options_ = options;
    t.storage_ = std::move(storage);
    t.name_ = t.storage_->name(Part::Data);
    t.label_ = text::cp1252(t.name_);
    t.data_ = t.storage_->open(Part::Data, options.mode);
    t.header_ = format::read_header(*t.data_);
    // A member's tags and expressions name its fields by the container's long names: they
    // are known before the index binds its keys.
    if (!t.header_.backlink.empty() && g_long_names)
        t.apply_long_names(g_long_names(t.name_, t.header_.backlink));
    t.open_files();
    return t;
}

void Table::apply_long_names(const std::vector<std::string>& names) {
    if (names.size() != header_.fields.size()) return;  // the container disagrees: none hold
    for (std::size_t i = 0; i < names.size(); ++i) header_.fields[i].long_name = names[i];
}

// Opens the memo and index beside the data file. A missing memo file is an error as soon as the
// header has memo fields, while a missing index is normal.
void Table::open_files() {
    if (header_.has_memo_fields()) {
        if (storage_->exists(Part::Memo)) {
            memo_file_ = storage_->open(Part::Memo, options_.mode);
            memo_ = std::make_unique<format::MemoFile>(*memo_file_);
        } else if (!header_.foxpro_flavour() && (memo_file_ = storage_->open_legacy_memo())) {
            // A dBASE memo file serves only tables without the FoxPro flavour, and only when no
            // current memo file exists. The storage opens it read-only whatever mode the table was
            // opened with.
            memo_ = std::make_unique<format::MemoFile>(format::MemoFile::open_dbt(*memo_file_));
        } else {
            throw Error(err::kFileNotFound, "memo file " +
                                                text::cp1252(storage_->name(Part::Memo)) +
                                                " of table " + label_ + " is missing");
        }
    }
    // A CDX beside the table is its structural index even when the flags byte does not say so:
    // writing without maintaining it would leave its tags stale.
    if (storage_->exists(Part::Index)) {
        index_file_ = storage_->open(Part::Index, options_.mode);
        if (IndexOpener opener = index_opener()) {
            // The hook is given the table itself, so this runs last, with header, names and memo
            // in place.
            index_ = opener(*this);
        } else if (!read_only()) {
            throw Error(err::kAccessDenied,
                        "table " + label_ +
                            " has an index that this program cannot maintain; open it read-only");
        }
    }
}

Table Table::create(const std::string& path, const std::vector<FieldSpec>& fields,
                    CreateOptions options) {
    return create(disk_storage(path), fields, std::move(options));
}

// Creates the files in place, so a failure part way leaves what was made so far; create_whole is
// the variant that puts them in place as one change.
Table Table::create(std::unique_ptr<Storage> storage, const std::vector<FieldSpec>& fields,
                    CreateOptions options) {
    Table t;
    t.options_.clock = options.clock;
    t.storage_ = std::move(storage);
    t.name_ = t.storage_->name(Part::Data);
    t.label_ = text::cp1252(t.name_);
    t.header_ = format::layout(fields, t.label_, t.clock().today());
    t.header_.backlink = options.backlink;
    // Checked before any file is touched, so a path that is too long leaves the folder as it was.
    if (t.header_.backlink.size() > 263)
        throw Error(err::kGeneric, "table " + t.label_ + ": container path longer than 263 bytes");
    // open_files takes any index file beside the table for its own, so a leftover one would be
    // attached to records it was not built from.
    if (t.storage_->exists(Part::Index)) t.storage_->remove(Part::Index);
    if (t.header_.has_memo_fields()) {
        t.memo_file_ = t.storage_->create(Part::Memo);
        t.memo_ = std::make_unique<format::MemoFile>(
            format::MemoFile::create(*t.memo_file_, options.memo_block_size));
    } else if (t.storage_->exists(Part::Memo)) {
        t.storage_->remove(Part::Memo);
    }
    // The data file comes after the memo, so a failure to create the memo leaves no new data file
    // that refers to it.
    t.data_ = t.storage_->create(Part::Data);
    std::string bytes = format::encode_header(t.header_);
    // An empty table is its header followed by the end mark; the first append overwrites that mark
    // and writes a new one behind its records.
    bytes.push_back(format::kEofMark);
    t.data_->write_at(0, bytes.data(), bytes.size());
    return t;
}

// Writes the new files aside and lets the storage put them in place together, with the change of
// `alongside` when it is not null. Only the handles returned by the commit are kept, since those
// written here are given up to it.
Table Table::create_whole(std::unique_ptr<Storage> storage, const std::vector<FieldSpec>& fields,
                          CreateOptions options, const Storage::Alongside* alongside) {
    Table t;
    t.options_.clock = options.clock;
    t.storage_ = std::move(storage);
    t.name_ = t.storage_->name(Part::Data);
    t.label_ = text::cp1252(t.name_);
    t.header_ = format::layout(fields, t.label_, t.clock().today());
    t.header_.backlink = options.backlink;
    if (t.header_.backlink.size() > 263)
        throw Error(err::kGeneric, "table " + t.label_ + ": container path longer than 263 bytes");
    // Files of that name without their table belong to nothing: the new table must not
    // take them for its own.
    if (t.storage_->exists(Part::Index)) t.storage_->remove(Part::Index);
    if (!t.header_.has_memo_fields() && t.storage_->exists(Part::Memo))
        t.storage_->remove(Part::Memo);
    std::vector<Storage::Replacement> files;
    try {
        // Data goes into the list first and the commit returns its handles in list order, which is
        // why placed[0] is the data file below, whatever order the storage renames in.
        auto data = t.storage_->create_replacement(Part::Data);
        std::string bytes = format::encode_header(t.header_);
        bytes.push_back(format::kEofMark);
        data->write_at(0, bytes.data(), bytes.size());
        files.emplace_back(Part::Data, std::move(data));
        if (t.header_.has_memo_fields()) {
            auto memo = t.storage_->create_replacement(Part::Memo);
            (void)format::MemoFile::create(*memo, options.memo_block_size);
            files.emplace_back(Part::Memo, std::move(memo));
        }
    } catch (...) {
        // The handles close before the storage removes the temporaries behind them.
        files.clear();
        t.storage_->discard_replacements();
        throw;
    }
    // Noted now because the list is moved into the commit and can't be asked afterwards.
    const bool memo = files.size() > 1;
    std::vector<std::unique_ptr<io::File>> placed =
        alongside ? t.storage_->commit_replacements(std::move(files), *alongside)
                  : t.storage_->commit_replacements(std::move(files));
    t.data_ = std::move(placed[0]);
    if (memo) {
        t.memo_file_ = std::move(placed[1]);
        // The memo object made while writing was bound to the temporary's handle, so a new one is
        // built over the reopened file.
        t.memo_ = std::make_unique<format::MemoFile>(*t.memo_file_);
    }
    return t;
}

Table Table::create_cursor(const std::string& name, const std::vector<FieldSpec>& fields) {
    return create(memory_storage(name), fields);
}

// The throwing form of field_index, for callers that can't go on without the field; the result is
// a position in header_.fields.
int Table::field(std::string_view name) const {
    int i = field_index(name);
    if (i < 0)
        throw Error(err::kFieldNotFound,
                    "field " + std::string(name) + " not found in table " + label_);
    return i;
}

// Every method here that changes records or creates or removes the index starts with this check.
// `what` completes the message "cannot ...", so pass a verb phrase.
void Table::require_writable(const char* what) const {
    if (!data_) throw Error(err::kGeneric, "table " + label_ + " is closed");
    if (read_only())
        throw Error(err::kAccessDenied,
                    std::string("cannot ") + what + ": table " + label_ + " is open read-only");
    // Text is written in the table's code page; one that cannot be converted here would get
    // the wrong letters, so such a table is read-only.
    if (format::code_page_number(header_.code_page) == 0)
        throw Error(err::kAccessDenied,
                    std::string("cannot ") + what + ": table " + label_ + " keeps its text in " +
                        format::code_page_name(header_.code_page) +
                        ", which this program cannot convert; the table is read-only");
}

void Table::require_exclusive(const char* what) const {
    require_writable(what);
    if (shared())
        throw Error(err::kFileInUse, std::string("cannot ") + what + ": table " + label_ +
                                         " must be open exclusively");
}

// Record numbers start at 1 and include appends not yet written: with 10 records in the file and 3
// buffered, 1 to 13 pass, while 0 and 14 throw.
void Table::check_recno(std::uint32_t recno) const {
    if (recno < 1 || recno > record_count())
        throw Error(err::kGeneric, "record " + std::to_string(recno) +
                                       " is out of range in table " + label_ + " (" +
                                       std::to_string(record_count()) + " records)");
}

// Record numbers start at 1, so a first record of 0 means that no window is loaded.
void Table::invalidate_window() {
    window_first_ = window_count_ = 0;
}

// Returns a pointer into append_buffer_ or window_, valid only until the next read, append or
// flush may move or refill them; copy the record to keep it. With 10 records in the file, record
// 12 is the second buffered one and lies one record length into append_buffer_.
const char* Table::read_record_window(std::uint32_t recno) {
    check_recno(recno);
    const std::size_t len = header_.record_length;
    if (recno > header_.record_count)
        return append_buffer_.data() + std::size_t(recno - header_.record_count - 1) * len;
    // A shared table's records may change under us: read them every time.
    if (!shared() && window_first_ && recno >= window_first_ &&
        recno < window_first_ + window_count_)
        return window_.data() + std::size_t(recno - window_first_) * len;
    std::uint32_t count = 1;
    if (!shared()) {
        // Read-ahead only for sequential reading (the record right after the window, or a
        // first read): a jump, as a search by key makes, reads just that record.
        const bool sequential = window_first_ == 0 || recno == window_first_ + window_count_;
        const std::size_t bytes = sequential ? kWindowBytes : len;
        // A sequential read of 100-byte records takes 262144 / 100 = 2621 of them, or fewer when
        // the table ends sooner. The inner max keeps the count at 1 when a single record is longer
        // than the whole window.
        count = std::min<std::uint32_t>(std::max<std::size_t>(1, bytes / len),
                                        header_.record_count - recno + 1);
    }
    window_.resize(std::size_t(count) * len);
    const std::size_t got =
        data_->read_at(header_.record_offset(recno), window_.data(), window_.size());
    if (got < len)
        throw Error(err::kTableCorrupt,
                    label_ + ": record " + std::to_string(recno) + " is past the end of the file");
    window_first_ = recno;
    // The file may hold fewer records than the header says. Only those read whole count: 250 bytes
    // of 100-byte records make a window of 2.
    window_count_ = static_cast<std::uint32_t>(got / len);
    return window_.data();
}

// `out` must have room for record_length bytes.
void Table::read_record(std::uint32_t recno, char* out) {
    std::memcpy(out, record(recno), header_.record_length);
}

// The copy stays valid through later reads and writes, unlike the pointer from read_record_window.
std::string Table::read_record(std::uint32_t recno) {
    const char* r = record(recno);
    return std::string(r, header_.record_length);
}

std::string Table::blank_record() const {
    return format::blank_record(header_);
}

// The date is taken once, at the first change since the header was last written; until then
// further changes cost only the test.
void Table::mark_changed() {
    if (!header_dirty_) {
        header_dirty_ = true;
        set_updated(header_, clock().today());
    }
}

// Stores the image where the record lives now: in the append buffer while it is unwritten, else in
// the file. It neither checks the number nor tells the index; write_record does both around it.
void Table::write_through(std::uint32_t recno, const char* image) {
    const std::size_t len = header_.record_length;
    if (recno > header_.record_count) {
        std::memcpy(append_buffer_.data() + std::size_t(recno - header_.record_count - 1) * len,
                    image, len);
        return;
    }
    data_->write_at(header_.record_offset(recno), image, len);
    // The window holds a copy of the record, which would otherwise go on showing the old bytes.
    if (window_first_ && recno >= window_first_ && recno < window_first_ + window_count_)
        std::memcpy(window_.data() + std::size_t(recno - window_first_) * len, image, len);
}

// Reading the old record may refill the window, so `image` must be the caller's own buffer and not
// a pointer got from a read.
void Table::write_record(std::uint32_t recno, const char* image) {
    require_writable("write a record");
    // The record as it was, for the tags, in a buffer kept between calls (taken out while in
    // use): rewriting rows one by one allocates nothing.
    std::string old = std::move(spare_image_);
    old.assign(record(recno), header_.record_length);
    // The index may refuse the change by throwing, and must do so before the write, while the file
    // still holds the old record.
    if (index_) index_->check_change(*this, recno, old.data(), image);
    write_through(recno, image);
    mark_changed();
    if (index_) index_->on_update(*this, recno, old.data(), image);
    // Handing the buffer back keeps its memory for the next call. After an exception it is simply
    // gone, and the next call allocates a new one.
    spare_image_ = std::move(old);
}

// Returns the new record's number. `image` is not const because the autoincrement values are
// written into it, so the caller sees the numbers given out.
std::uint32_t Table::append_record(char* image, bool assign_autoinc) {
    require_writable("append a record");
    // Record numbers have 32 bits; one more would wrap round to 0, which is no record.
    if (record_count() == 0xFFFFFFFFu) throw Error(err::kGeneric, "table " + label_ + " is full");
    const std::size_t len = header_.record_length;
    // A shared table's count and autoincrement values belong to the file: re-read them, so that
    // an append never lands on a record another process wrote (the caller holds the header lock).
    if (shared()) reload_counts();
    if (assign_autoinc) {
        for (Field& f : header_.fields) {
            if (!f.autoincrement()) continue;
            format::put_le32(image + f.offset, static_cast<std::uint32_t>(f.autoinc_next));
            format::set_null(header_, f, image, false);
        }
    }
    const std::uint32_t recno = record_count() + 1;
    // The counters advance only after this check, so an append that the index refuses uses up no
    // number.
    if (index_) index_->check_change(*this, recno, nullptr, image);
    if (assign_autoinc) {
        for (Field& f : header_.fields) {
            if (!f.autoincrement()) continue;
            // A step of 0 counts as 1, or every record would get the same value. With next 5 and
            // step 2 the record gets 5 and the following one 7.
            f.autoinc_next += f.autoinc_step ? f.autoinc_step : 1;
            autoinc_dirty_ = true;
        }
    }
    mark_changed();
    if (shared()) {
        std::string bytes(image, len);
        bytes.push_back(format::kEofMark);
        // The record goes out before the count that covers it, so another process never finds a
        // count that includes bytes not yet written. The end mark moves along in the same write.
        data_->write_at(header_.record_offset(recno), bytes.data(), bytes.size());
        header_.record_count = recno;
        format::write_header_prefix(*data_, header_);
        if (autoinc_dirty_) write_autoinc_descriptors();
        // The header prefix just written carried the pending change, so flush need not write it
        // again.
        header_dirty_ = false;
    } else {
        append_buffer_.append(image, len);
        // With 100-byte records the 10486th buffered append passes 1048576 bytes and writes them
        // all out. The new record then lies in the file, but its number stays the same.
        if (append_buffer_.size() >= kAppendBytes) flush_appends();
    }
    if (index_) index_->on_append(*this, recno, image);
    return recno;
}

std::uint32_t Table::append_blank() {
    std::string image = blank_record();
    return append_record(image.data());
}

// Writes all buffered records in one go over the old end mark, then raises the count in the
// header. With 10 records of 100 bytes in the file and 3 waiting, 301 bytes go out and the count
// becomes 13.
void Table::flush_appends() {
    if (append_buffer_.empty()) return;
    // Counted before the end mark joins the buffer, since that byte belongs to no record.
    const std::uint32_t added = pending_appends();
    append_buffer_.push_back(format::kEofMark);
    data_->write_at(header_.data_end(), append_buffer_.data(), append_buffer_.size());
    append_buffer_.clear();
    header_.record_count += added;
    format::write_header_prefix(*data_, header_);
}

void Table::write_autoinc_descriptors() {
    for (std::size_t i = 0; i < header_.fields.size(); ++i) {
        const Field& f = header_.fields[i];
        if (!f.autoincrement()) continue;
        char b[4];
        format::put_le32(b, static_cast<std::uint32_t>(f.autoinc_next));
        // Field descriptors follow the first 32 header bytes, 32 bytes each, and the next value
        // starts at byte 19 of its descriptor: for the third field (i = 2) that is 32 + 64 + 19 =
        // 115. reload_counts reads the same place.
        data_->write_at(32 + 32 * i + 19, b, 4);
    }
    autoinc_dirty_ = false;
}

bool Table::is_deleted(std::uint32_t recno) {
    return format::is_deleted(record(recno));
}

// Only the mark in the record's first byte changes; the record stays in the file and keeps its
// number. It goes through write_record so that the index learns of it, and a record already marked
// as wanted isn't written at all.
void Table::set_deleted(std::uint32_t recno, bool deleted) {
    std::string image = read_record(recno);
    const char mark = deleted ? format::kDeletedMark : format::kLiveMark;
    if (image[0] == mark) return;
    image[0] = mark;
    write_record(recno, image.data());
}

Value Table::get(std::uint32_t recno, int f) {
    // The memo read may move the read-ahead window: decode from a copy when needed.
    const char* image = record(recno);
    // at() throws on a field position out of range before the plain index uses it.
    if (!fields().at(f).is_memo()) return format::decode(header_, header_.fields[f], image);
    std::string copy(image, header_.record_length);
    return decode(copy.data(), f);
}

// Works on any record image of this table's layout, not only on a stored record; for a memo field
// the image holds just a block number and the text is fetched from the memo file.
Value Table::decode(const char* image, int f) {
    const Field& field = fields().at(static_cast<std::size_t>(f));
    Value v = format::decode(header_, field, image);
    if (field.is_memo() && !v.is_null()) {
        if (!memo_) throw Error(err::kFileNotFound, "table " + label_ + " has no memo file");
        // The first decode serves a memo only to tell null from a value and to supply the code
        // page, which the text read from the memo file is then given.
        v = Value::memo(memo_->read(format::memo_block(field, image, label_)))
                .in_code_page(v.code_page());
    }
    return v;
}

std::string Table::read_memo(std::uint32_t block) {
    if (!memo_) throw Error(err::kFileNotFound, "table " + label_ + " has no memo file");
    return memo_->read(block);
}

// Hands a memo to `sink` in pieces instead of building one value. A null memo returns 0 without
// calling the sink, even when the table has no memo file.
std::uint64_t Table::read_memo_pieces(const char* image, int f, std::size_t piece,
                                      const format::MemoFile::Sink& sink) {
    const Field& field = fields().at(static_cast<std::size_t>(f));
    if (!field.is_memo())
        throw Error(err::kDataTypeMismatch,
                    "field " + field.name + " of table " + label_ + " is not a memo");
    if (format::decode(header_, field, image).is_null()) return 0;
    if (!memo_) throw Error(err::kFileNotFound, "table " + label_ + " has no memo file");
    return memo_->read_pieces(format::memo_block(field, image, label_), piece, sink);
}

// Guards memo writes of a shared table; an exclusive one needs no lock. It uses memo_ without a
// test, so callers make sure there is a memo file first, and each successful call needs one
// unlock_memo, on failure too.
void Table::lock_memo() {
    if (!shared()) return;
    memo_->refresh();
    if (!io::wait_for_lock(lock_wait(), *memo_file_,
                           [&] { return memo_file_->try_lock(format::kMemoLockOffset, 1); }))
        throw Error(err::kRecordInUse,
                    "memo file " + text::cp1252(memo_file_->name()) + " is in use by another user");
    // Another user may have written memos during the wait, so what was known before the lock may
    // be out of date.
    memo_->refresh();
}

void Table::unlock_memo() {
    if (shared()) memo_file_->unlock(format::kMemoLockOffset, 1);
}

// Returns the value's own text when the code page already matches, else the converted text in
// scratch_memo_. The reference therefore lasts only as long as `value` and until the next call
// that converts.
const std::string& Table::memo_bytes(const Field& field, const Value& value) {
    if (value.code_page() == format::text_code_page(header_, field)) return value.text();
    format::recode_for(header_, field, value, label_, scratch_memo_);
    return scratch_memo_;
}

// Changes the caller's image only; the record is stored when that image goes to write_record or
// append_record. Memo text is the exception: it goes to the memo file at once and the image
// receives its block number.
void Table::put(char* image, int f, const Value& value, bool reuse_blocks) {
    require_writable("change a field");
    const Field& field = fields().at(static_cast<std::size_t>(f));
    if (!field.is_memo()) {
        format::encode(header_, field, image, value, label_);
        return;
    }
    if (value.is_null()) {
        if (!field.nullable())
            throw Error(err::kFieldNullNotAllowed, "field " + field.name + " of table " + label_ +
                                                       " does not accept null values");
        // A null memo points to no block. The memo file isn't touched here.
        format::set_memo_block(field, image, 0);
        format::set_null(header_, field, image, true);
        return;
    }
    if (!value.is_text())
        throw Error(err::kDataTypeMismatch, "data type mismatch: memo field " + field.name +
                                                " of table " + label_ + " takes character values");
    if (!memo_) throw Error(err::kFileNotFound, "table " + label_ + " has no memo file");
    // Block 0 asks for new blocks. The image's own block is offered only when the caller allows it
    // and the field isn't null, because reuse overwrites text that a stored record may still point
    // to.
    const std::uint32_t own = reuse_blocks && !format::is_null(header_, field, image)
                                  ? format::memo_block(field, image)
                                  : 0;
    // Converted before the lock is taken, so a conversion that throws leaves nothing to unlock and
    // other users wait less.
    const std::string& bytes = memo_bytes(field, value);
    lock_memo();
    std::uint32_t block;
    try {
        block = memo_->write(bytes, memo_type_of(field), own);
    } catch (...) {
        unlock_memo();
        throw;
    }
    unlock_memo();
    format::set_memo_block(field, image, block);
    format::set_null(header_, field, image, false);
}

// Changes one field of a stored record: copies the record, alters the copy and passes it to
// write_record. The copy is read first, so a record number out of range throws before any memo is
// written.
void Table::set(std::uint32_t recno, int f, const Value& value) {
    require_writable("change a field");
    const Field& field = fields().at(static_cast<std::size_t>(f));
    std::string image = read_record(recno);
    if (field.is_memo() && !value.is_null() && value.is_text() && memo_) {
        // Rewriting in place reuses the value's own blocks when the new one fits.
        const std::string& bytes = memo_bytes(field, value);
        lock_memo();
        std::uint32_t block;
        try {
            block = memo_->write(bytes, memo_type_of(field),
                                 format::memo_block(field, image.data(), label_));
        } catch (...) {
            unlock_memo();
            throw;
        }
        unlock_memo();
        format::set_memo_block(field, image.data(), block);
        format::set_null(header_, field, image.data(), false);
    } else {
        // Also reached by memo fields with a null value, a value that isn't text or no memo file;
        // put stores the null or throws the fitting error.
        put(image.data(), f, value);
    }
    write_record(recno, image.data());
}

// Takes in what other processes wrote. Buffered appends go out first, because reload_counts
// replaces the count in memory with the one in the file, which doesn't include them yet.
void Table::refresh() {
    if (!data_) return;
    flush_appends();
    invalidate_window();
    reload_counts();
    if (memo_) memo_->refresh();
    if (index_) index_->refresh(*this);
}

void Table::reload_counts() {
    header_.record_count = format::read_record_count(*data_);
    for (std::size_t i = 0; i < header_.fields.size(); ++i) {
        Field& f = header_.fields[i];
        if (!f.autoincrement()) continue;
        char b[4];
        // On a short read the value in memory stays as it was.
        if (data_->read_at(32 + 32 * i + 19, b, 4) == 4)
            f.autoinc_next = static_cast<std::int32_t>(format::get_le32(b));
    }
}

// The lock methods here try once and return false when someone else holds the bytes; any waiting
// is up to the caller. Record locks don't check that the number exists.
bool Table::try_lock_record(std::uint32_t recno) {
    return data_->try_lock(format::record_lock_offset(recno), 1);
}
void Table::unlock_record(std::uint32_t recno) {
    data_->unlock(format::record_lock_offset(recno), 1);
}
// Holders of this lock own the record count of a shared table: take it before append_record and
// keep it until that returns, or two processes may write the same new record.
bool Table::try_lock_header() {
    return data_->try_lock(format::kHeaderLockOffset, 1);
}
void Table::unlock_header() {
    data_->unlock(format::kHeaderLockOffset, 1);
}
bool Table::try_lock_table() {
    auto [offset, length] = format::table_lock_range(header_);
    return data_->try_lock(offset, length);
}
void Table::unlock_table() {
    auto [offset, length] = format::table_lock_range(header_);
    data_->unlock(offset, length);
}

// Returns the table's index file, created in place on the first call; the table keeps ownership.
// No hook is attached here, so the caller follows up with attach_index.
io::File& Table::create_index_file() {
    require_writable("create an index");
    if (!index_file_) index_file_ = storage_->create(Part::Index);
    if (!(header_.table_flags & format::kTableHasIndex)) {
        header_.table_flags |= format::kTableHasIndex;
        const char flags = static_cast<char>(header_.table_flags);
        // Byte 28 of the header holds the table flags. Writing that byte alone leaves the count
        // and date in the file untouched.
        data_->write_at(28, &flags, 1);
    }
    return *index_file_;
}

// Builds the index in a file set aside and puts it in place only when `build` has finished, so a
// failed build leaves the table without an index, as before.
void Table::create_index_aside(const std::function<void(io::File&)>& build,
                               const Storage::Alongside* alongside) {
    require_writable("create an index");
    if (index_file_) throw Error(err::kGeneric, "table " + label_ + " has an index file already");
    // Buffered appends must be in the file and counted before the index is built from the table.
    flush();
    std::vector<Storage::Replacement> files;
    try {
        auto file = storage_->create_replacement(Part::Index);
        build(*file);
        files.emplace_back(Part::Index, std::move(file));
    } catch (...) {
        files.clear();
        storage_->discard_replacements();
        throw;
    }
    std::vector<std::unique_ptr<io::File>> placed =
        alongside ? storage_->commit_replacements(std::move(files), *alongside)
                  : storage_->commit_replacements(std::move(files));
    index_file_ = std::move(placed[0]);
    // The flag comes after the file: an index file beside the table is its index either way.
    if (!(header_.table_flags & format::kTableHasIndex)) {
        header_.table_flags |= format::kTableHasIndex;
        const char flags = static_cast<char>(header_.table_flags);
        data_->write_at(28, &flags, 1);
    }
    // Binding waits until the finished file is in index_file_; from here on record changes
    // maintain the tags.
    if (IndexOpener opener = index_opener()) index_ = opener(*this);
}

// The hook is detached and destroyed before its file is closed, and the file is closed before it
// is deleted. The flag is cleared last: should that write not happen, the table still opens, as
// open_files goes by the file and not by the flag.
void Table::remove_index_file() {
    require_writable("remove the index");
    if (index_) index_->detach();
    index_.reset();
    index_file_.reset();
    storage_->remove(Part::Index);
    header_.table_flags &= static_cast<std::uint8_t>(~format::kTableHasIndex);
    const char flags = static_cast<char>(header_.table_flags);
    data_->write_at(28, &flags, 1);
}

// The table owns the hook from here on. With a null hook records are written without any index
// being checked or updated.
void Table::attach_index(std::unique_ptr<IndexHook> hook) {
    index_ = std::move(hook);
}

// Writes the header's changing part, not the field descriptors. On an exclusive table call
// flush_appends first, as flush does, since the count written leaves out buffered records.
void Table::write_header() {
    // Some writers leave the memo flag clear on tables with memo fields; readers rely on it.
    if (header_.foxpro_flavour() && header_.has_memo_fields() &&
        !(header_.table_flags & format::kTableHasMemo)) {
        header_.table_flags |= format::kTableHasMemo;
        const char flags = static_cast<char>(header_.table_flags);
        data_->write_at(28, &flags, 1);
    }
    if (shared()) {
        // The count belongs to whoever holds the header lock: only the date is ours to write.
        char date[3] = {static_cast<char>(header_.update_year % 100),
                        static_cast<char>(header_.update_month),
                        static_cast<char>(header_.update_day)};
        // The date occupies bytes 1 to 3, the year without its century: 5 March 2024 is written as
        // 24, 3, 5.
        data_->write_at(1, date, 3);
    } else {
        format::write_header_prefix(*data_, header_);
    }
    header_dirty_ = false;
}

// Does nothing on a closed or read-only table. Appends come first because they raise the count
// that the header then carries; the index follows once the records it points to are written.
void Table::flush() {
    if (!data_ || read_only()) return;
    flush_appends();
    if (autoinc_dirty_) write_autoinc_descriptors();
    if (header_dirty_) write_header();
    if (index_) index_->flush(*this);
}

// Can be called again without harm. If flush throws, nothing has been released and the table is
// still open, so the caller may try again.
void Table::close() {
    if (!data_) return;
    flush();
    if (index_) index_->detach();
    index_.reset();
    index_file_.reset();
    // The memo object works on *memo_file_, so it goes before the file, as the hook goes before
    // the index file. data_ is last, since its absence is what marks the table as closed.
    memo_.reset();
    memo_file_.reset();
    data_.reset();
}

}  // namespace zorp::engine::table
