// Whole-table rewrites (pack, zap, restructure) and the consistency check. A rewrite builds new
// files aside and puts them in place only when every record has been written, so a failure
// halfway (a value that does not fit the new structure, a full disk) leaves the table as it was.
#include "engine/format/record.h"
#include "engine/table/table.h"
#include "engine/value/convert.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorp::engine::table {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;

// The value of `v` as field `to` holds it (restructure with a changed type).
Value convert(const Value& v, const Field& to) {
    if (v.is_null()) return to.nullable() ? Value::null(v.type()) : Value();
    switch (to.type) {
        case 'C':
        case 'M':
        case 'G': {
            std::string text;
            switch (v.type()) {
                case Type::Character:
                case Type::Memo:
                    text = v.text();
                    break;
                case Type::Numeric:
                case Type::Float:
                case Type::Integer:
                case Type::Currency:
                case Type::Double: {
                    int decimals =
                        v.type() == Type::Integer
                            ? 0
                            : (v.type() == Type::Currency ? 4 : std::max(0, v.decimals()));
                    text = str(v.as_number(), 20, decimals);
                    text.erase(0, text.find_first_not_of(' '));
                    break;
                }
                case Type::Date:
                    text = dtoc(v.as_date());
                    break;
                case Type::DateTime:
                    text = ttoc(v.as_datetime());
                    break;
                case Type::Logical:
                    text = v.as_logical() ? "T" : "F";
                    break;
                default:
                    break;
            }
            const int cp = v.is_text() ? v.code_page() : Value::kEngineCodePage;
            return (to.type == 'C' ? Value::character(std::move(text))
                                   : Value::memo(std::move(text)))
                .in_code_page(cp);
        }
        case 'N':
        case 'F':
        case 'I':
        case 'Y':
        case 'B':
            if (v.is_number()) return v;
            if (v.is_text()) return Value::numeric(val(v.text()));
            if (v.type() == Type::Logical) return Value::numeric(v.as_logical() ? 1 : 0);
            return Value::numeric(0);
        case 'D':
            if (v.type() == Type::Date) return v;
            if (v.type() == Type::DateTime) return Value::date(Date{v.as_datetime().jdn});
            if (v.is_text()) return Value::date(ctod(v.text()));
            return Value::date(Date{});
        case 'T':
            if (v.type() == Type::DateTime) return v;
            if (v.type() == Type::Date) return Value::datetime(DateTime{v.as_date().jdn, 0});
            if (v.is_text()) return Value::datetime(ctot(v.text()));
            return Value::datetime(DateTime{});
        case 'L':
            if (v.type() == Type::Logical) return v;
            if (v.is_text()) {
                char c = v.text().empty() ? ' ' : v.text().front();
                return Value::logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
            }
            if (v.is_number()) return Value::logical(v.as_number() != 0);
            return Value::logical(false);
        default:
            return Value();
    }
}

// Whether `to`'s bytes in a restructured record are `from`'s bytes as they are.
bool carried_as_is(const Field& from, const Field& to) {
    if (from.type != to.type || from.width != to.width || from.decimals != to.decimals ||
        from.nullable() || to.nullable() || from.binary() != to.binary() || from.system() ||
        to.system())
        return false;
    switch (to.type) {
        case 'C':
        case 'N':
        case 'F':
        case 'D':
        case 'T':
        case 'L':
        case 'I':
        case 'Y':
        case 'B':
            return true;
        default:  // memo blocks, varying lengths: through their values
            return false;
    }
}

}  // namespace

void Table::pack() {
    require_exclusive("pack");
    // Nothing to remove: the table, its memo file and its tags stay as they are (a memo file
    // of the old format is still carried into the current one).
    flush();
    bool any_deleted = false;
    for (std::uint32_t r = 1; r <= record_count() && !any_deleted; ++r) any_deleted = is_deleted(r);
    if (!any_deleted && !(memo_ && memo_->read_only_format())) return;
    rewrite(header_, nullptr, false, true);
}

void Table::zap() {
    require_exclusive("zap");
    rewrite(header_, nullptr, false, false);
}

void Table::restructure(const std::vector<FieldSpec>& fields, const std::vector<int>& column_map,
                        const Storage::Alongside* alongside) {
    require_exclusive("change the structure");
    if (column_map.size() != fields.size())
        throw Error(err::kGeneric, "table " + label_ + ": the column map has " +
                                       std::to_string(column_map.size()) + " entries for " +
                                       std::to_string(fields.size()) + " fields");
    for (int m : column_map)
        if (m < -1 || m >= field_count())
            throw Error(err::kGeneric, "table " + label_ + ": the column map names field " +
                                           std::to_string(m) + " of " +
                                           std::to_string(field_count()));
    format::DbfHeader target = format::layout(fields, label_, clock().today());
    rewrite(target, &column_map, true, true, alongside);
}

void Table::rewrite(const format::DbfHeader& shape, const std::vector<int>* column_map,
                    bool keep_deleted, bool keep_records, const Storage::Alongside* alongside) {
    flush();
    format::DbfHeader target = shape;
    // A pack keeps the table's flavour; old flavours with memos get the FoxPro 2 type byte,
    // since their memos are written to an FPT file.
    if (!column_map) {
        target.version = header_.version;
        if (!target.foxpro_flavour() && target.has_memo_fields()) target.version = 0xF5;
    }
    const bool had_legacy_memo = memo_ && memo_->read_only_format();
    target.backlink = header_.backlink;
    target.code_page = header_.code_page;
    target.table_flags = static_cast<std::uint8_t>(
        (header_.table_flags & (format::kTableHasIndex | format::kTableIsContainer)) |
        (target.has_memo_fields() ? format::kTableHasMemo : 0));
    target.record_count = 0;
    const std::uint32_t block_size = memo_ ? memo_->block_size() : format::kDefaultBlockSize;

    std::vector<Storage::Replacement> replacements;
    try {
        auto new_data = storage_->create_replacement(Part::Data);
        std::unique_ptr<io::File> new_memo_file;
        std::unique_ptr<format::MemoFile> new_memo;
        if (target.has_memo_fields()) {
            new_memo_file = storage_->create_replacement(Part::Memo);
            new_memo = std::make_unique<format::MemoFile>(
                format::MemoFile::create(*new_memo_file, static_cast<std::uint16_t>(block_size)));
        }
        std::string header_bytes = format::encode_header(target);
        new_data->write_at(0, header_bytes.data(), header_bytes.size());

        // A field that keeps its type, size and bytes (no null flag, no length bit, no memo
        // block) is copied as it is rather than decoded and encoded again.
        std::vector<bool> carried(target.fields.size(), false);
        if (column_map)
            for (std::size_t i = 0; i < target.fields.size(); ++i)
                if ((*column_map)[i] >= 0)
                    carried[i] =
                        carried_as_is(header_.fields[static_cast<std::size_t>((*column_map)[i])],
                                      target.fields[i]);

        std::string out;
        out.reserve(kChunk + target.record_length + 1);
        std::uint64_t at = target.header_length;
        const std::string blank = format::blank_record(target);
        const std::uint32_t count = keep_records ? record_count() : 0;
        for (std::uint32_t recno = 1; recno <= count; ++recno) {
            // The record is read in place and the new image made in the output buffer: a
            // rewrite of a large table must not allocate for each record.
            const char* old = record(recno);
            if (!keep_deleted && format::is_deleted(old)) continue;
            const std::size_t start = out.size();
            if (column_map)
                out += blank;
            else
                out.append(old, header_.record_length);
            char* image = out.data() + start;
            image[0] = old[0];
            for (std::size_t i = 0; i < target.fields.size(); ++i) {
                const Field& to = target.fields[i];
                const int from = column_map ? (*column_map)[i] : static_cast<int>(i);
                if (from < 0) {
                    // A new column has no value in the rows that were there: null when it
                    // accepts null, else blank.
                    if (to.nullable()) format::set_null(target, to, image, true);
                    continue;
                }
                const Field& src = header_.fields[static_cast<std::size_t>(from)];
                if (carried[i]) {
                    std::memcpy(image + to.offset, old + src.offset,
                                static_cast<std::size_t>(to.width));
                    continue;
                }
                if (!column_map) {
                    if (to.is_memo()) {
                        std::uint32_t type;
                        std::uint32_t block = format::memo_block(src, old, label_);
                        std::string bytes = block ? memo_->read(block, &type) : std::string();
                        format::set_memo_block(to, image, block ? new_memo->write(bytes, type) : 0);
                    }
                    continue;
                }
                Value v = convert(decode(old, from), to);
                try {
                    if (to.is_memo()) {
                        if (v.is_null()) {
                            format::set_null(target, to, image, true);
                        } else if (!v.text().empty()) {
                            format::set_memo_block(
                                to, image,
                                new_memo->write(v.text(), to.type == 'G' ? format::kMemoTypeGeneral
                                                                         : format::kMemoTypeText));
                        }
                    } else if (!(v.type() == Type::Null && v.is_null())) {
                        format::encode(target, to, image, v, label_);
                    }
                } catch (const Error& e) {
                    throw Error(e.number(),
                                e.message() + " (record " + std::to_string(recno) + ")");
                }
            }
            ++target.record_count;
            if (out.size() >= kChunk) {
                new_data->write_at(at, out.data(), out.size());
                at += out.size();
                out.clear();
            }
        }
        out.push_back(format::kEofMark);
        new_data->write_at(at, out.data(), out.size());
        format::write_header_prefix(*new_data, target);

        // The tags are built aside too, from the new files, and renamed in place with them: a
        // failure or a crash at any point leaves the old files with the old tags or the new
        // files with the new tags, never new rows under old tags.
        std::unique_ptr<io::File> new_index;
        if (index_ && index_file_ && index_opener()) {
            new_index = storage_->create_replacement(Part::Index);
            build_tags_aside(target, new_data, new_memo_file, new_memo, new_index);
        }

        replacements.emplace_back(Part::Data, std::move(new_data));
        if (new_memo_file) {
            new_memo.reset();
            replacements.emplace_back(Part::Memo, std::move(new_memo_file));
        }
        if (new_index) replacements.emplace_back(Part::Index, std::move(new_index));
    } catch (...) {
        replacements.clear();
        storage_->discard_replacements();
        throw;
    }

    const bool had_memo = memo_ != nullptr;
    const bool new_has_memo = replacements.size() > 1 && replacements[1].first == Part::Memo;
    const bool new_has_index = replacements.back().first == Part::Index;
    if (new_has_index) index_->detach();
    memo_.reset();
    memo_file_.reset();
    if (new_has_index) index_file_.reset();
    data_.reset();
    invalidate_window();
    std::vector<std::unique_ptr<io::File>> files =
        alongside ? storage_->commit_replacements(std::move(replacements), *alongside)
                  : storage_->commit_replacements(std::move(replacements));
    data_ = std::move(files[0]);
    header_ = format::read_header(*data_);
    // The long names are the container's, not the file's: the new structure carries them.
    for (std::size_t i = 0; i < header_.fields.size() && i < target.fields.size(); ++i)
        header_.fields[i].long_name = target.fields[i].long_name;
    header_dirty_ = autoinc_dirty_ = false;
    if (new_has_memo) {
        memo_file_ = std::move(files[1]);
        memo_ = std::make_unique<format::MemoFile>(*memo_file_);
    } else if (had_memo && !had_legacy_memo) {
        storage_->remove(Part::Memo);
    }
    if (had_legacy_memo) storage_->remove_legacy_memo();
    if (new_has_index) {
        index_file_ = std::move(files.back());
        index_ = index_opener()(*this);
    } else if (index_) {
        index_->on_rebuild(*this);
    }
}

void Table::build_tags_aside(format::DbfHeader& header, std::unique_ptr<io::File>& data,
                             std::unique_ptr<io::File>& memo_file,
                             std::unique_ptr<format::MemoFile>& memo,
                             std::unique_ptr<io::File>& index_file) {
    // The table reads the new files while its hook rebuilds the tags into the new index; then
    // it has its own files back, and the hook lets go of the new index before it is renamed.
    auto swap_all = [&] {
        std::swap(header_, header);
        std::swap(data_, data);
        std::swap(memo_file_, memo_file);
        std::swap(memo_, memo);
        std::swap(index_file_, index_file);
        invalidate_window();
    };
    // The hook goes back to the table's own index, unchanged on disk: a rewrite that fails
    // after this leaves the table with its index whole and usable, never with a hook that
    // let go of every file.
    auto own_index_back = [&] {
        index_->detach();
        swap_all();
        if (IndexOpener opener = index_opener()) index_ = opener(*this);
    };
    swap_all();
    try {
        index_->on_rebuild(*this);
        index_->flush(*this);
        index_file_->sync();
    } catch (...) {
        own_index_back();
        throw;
    }
    own_index_back();
}

std::vector<std::string> Table::check(const Progress& progress) {
    std::vector<std::string> problems;
    if (!data_) return {"table " + label_ + " is closed"};
    flush();
    // The header was validated when the table opened; look again, the file may have changed.
    try {
        format::DbfHeader fresh = format::read_header(*data_);
        if (fresh.record_count != header_.record_count && !shared())
            problems.push_back(label_ + ": record count changed on disk while the table was open");
    } catch (const Error& e) {
        problems.push_back(e.message());
        return problems;
    }
    if ((header_.table_flags & format::kTableHasIndex) && !storage_->exists(Part::Index))
        problems.push_back(label_ + ": the header announces a structural index, but " +
                           text::cp1252(storage_->name(Part::Index)) + " is missing");
    std::vector<int> memo_fields;
    for (int i = 0; i < field_count(); ++i)
        if (fields()[static_cast<std::size_t>(i)].is_memo()) memo_fields.push_back(i);
    const std::string memo_header = memo_ ? memo_->header_problem() : std::string();
    if (!memo_header.empty())
        problems.push_back(text::cp1252(memo_file_->name()) + ": " + memo_header);
    std::uint64_t used_end = 0;  // the first block after every value the records point to
    std::uint32_t used_by = 0;
    const std::uint32_t count = record_count();
    for (std::uint32_t recno = 1; recno <= count; ++recno) {
        if (progress && recno % 65536 == 0) progress(recno, count);
        const char* r = record(recno);
        if (r[0] != format::kLiveMark && r[0] != format::kDeletedMark)
            problems.push_back(label_ + ": record " + std::to_string(recno) +
                               " has an invalid deletion mark");
        if (memo_fields.empty() || !memo_) continue;
        std::string copy(r, header_.record_length);
        for (int f : memo_fields) {
            const Field& field = fields()[static_cast<std::size_t>(f)];
            if (format::is_null(header_, field, copy.data())) continue;
            std::string problem;
            std::uint64_t end = 0;
            try {
                problem = memo_->check(format::memo_block(field, copy.data(), label_), &end);
            } catch (const Error& e) {
                problem = e.message();
            }
            if (end > used_end) {
                used_end = end;
                used_by = recno;
            }
            if (!problem.empty())
                problems.push_back(text::cp1252(memo_file_->name()) + ": record " +
                                   std::to_string(recno) + " field " + field.name + ": " + problem);
        }
    }
    if (memo_ && memo_header.empty() && !memo_->read_only_format() && memo_->next_free() < used_end)
        problems.push_back(text::cp1252(memo_file_->name()) + ": next free block " +
                           std::to_string(memo_->next_free()) +
                           " lies inside used blocks (record " + std::to_string(used_by) +
                           "'s value runs to block " + std::to_string(used_end) + ")");
    if (progress) progress(count, count);
    if (index_)
        for (std::string& p : index_->check(*this)) problems.push_back(std::move(p));
    return problems;
}

std::string Table::mend_memo_header() {
    require_exclusive("mend the memo header");
    if (!memo_ || memo_->read_only_format()) return {};
    const std::string what = memo_->mend_header();
    return what.empty() ? what : text::cp1252(memo_file_->name()) + ": " + what;
}

}  // namespace zorp::engine::table
