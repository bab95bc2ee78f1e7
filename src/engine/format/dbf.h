// DBF files in the FoxPro flavour: the header, the field descriptors and the layout of a record.
// read_header() validates everything a later read relies on (descriptors inside the header,
// offsets inside the record, the record count against the file's size), so a corrupt file is
// refused with an Error naming the file and the fault before any byte of it is used. Writers
// always produce the FoxPro flavour (type byte 0x30, or 0x31 with an autoincrement field);
// readers also accept 0x03, 0x83, 0xF5 and a flags byte that does not announce the memo file.
#pragma once

#include "engine/io/file.h"
#include "platform/datetime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorp::engine::format {

// Descriptor flags (byte 18).
inline constexpr std::uint8_t kFlagSystem = 0x01;
inline constexpr std::uint8_t kFlagNullable = 0x02;
inline constexpr std::uint8_t kFlagBinary = 0x04;
inline constexpr std::uint8_t kFlagAutoincrement = 0x08;

// Table flags (header byte 28).
inline constexpr std::uint8_t kTableHasIndex = 0x01;
inline constexpr std::uint8_t kTableHasMemo = 0x02;
inline constexpr std::uint8_t kTableIsContainer = 0x04;

inline constexpr std::uint8_t kCodePage1252 = 0x03;
inline constexpr char kLiveMark = ' ';
inline constexpr char kDeletedMark = '*';
inline constexpr char kEofMark = 0x1A;

// A column as a caller asks for it (creating a table, restructuring).
struct FieldSpec {
    std::string name;  // 1-10 characters: letters, digits, '_', not starting with a digit
    char type = 'C';   // C N F D T L M G I B Y
    int width =
        0;  // C 1-254, N/F 1-20; 0 for the types of fixed width (D T 8, L 1, M G I 4, B Y 8)
    int decimals = 0;  // N/F below width-1; B display decimals; Y always 4
    bool nullable = false;
    bool binary = false;         // C/M: raw bytes, no code-page translation
    bool autoincrement = false;  // I only: the next value and step below
    std::int32_t autoinc_next = 1;
    std::int32_t autoinc_step = 1;
    // A container member's own name for the field (lower case, any length); "" for a free
    // table. Expressions and lookups know the field by it; the DBF keeps only `name`.
    std::string long_name{};
};

// A column of an open table, as its descriptor says.
struct Field {
    std::string name;       // upper case as stored
    std::string long_name;  // the container's name, "" when none (not stored in the DBF)
    char type = 'C';
    std::uint32_t offset = 0;  // inside the record (the deletion mark is byte 0)
    int width = 0;
    int decimals = 0;
    std::uint8_t flags = 0;
    std::int32_t autoinc_next = 0;
    std::uint8_t autoinc_step = 0;
    int null_bit = -1;    // bit in _NullFlags when nullable, else -1
    int varlen_bit = -1;  // V/Q length bit, else -1

    bool nullable() const { return (flags & kFlagNullable) != 0; }
    bool binary() const { return (flags & kFlagBinary) != 0; }
    bool system() const { return (flags & kFlagSystem) != 0; }
    bool autoincrement() const { return (flags & kFlagAutoincrement) != 0; }
    bool is_memo() const { return type == 'M' || type == 'G' || type == 'W' || type == 'P'; }
    FieldSpec spec() const;
};

struct DbfHeader {
    std::uint8_t version = 0x30;
    int update_year = 0, update_month = 0, update_day = 0;  // year in full (windowed on read)
    std::uint32_t record_count = 0;
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
    std::uint8_t table_flags = 0;
    std::uint8_t code_page = kCodePage1252;
    std::vector<Field> fields;        // user fields in record order; _NullFlags is not listed
    std::optional<Field> null_flags;  // the hidden _NullFlags field, when present
    std::string backlink;             // owning container, relative to the table's folder; "" free

    bool foxpro_flavour() const { return version == 0x30 || version == 0x31 || version == 0x32; }
    bool has_memo_fields() const;
    std::uint64_t record_offset(std::uint32_t recno) const {  // recno is 1-based
        return header_length + std::uint64_t(recno - 1) * record_length;
    }
    std::uint64_t data_end() const { return record_offset(record_count + 1); }
    // -1 when absent; compared without case, a field's long name first, then the DBF names.
    int field_index(std::string_view name) const;
};

// The DBF name of a field called `long_name` (upper case, at most 10 characters) beside fields
// named `taken`: the first 10 characters; when another field has those, the first 9 and a
// counter from 2 (then 8 and two digits), the first such name that is free
// (`indicador_cierre`, `indicador_precierre` -> INDICADOR_, INDICADOR2).
std::string dbf_field_name(std::string_view long_name, const std::vector<std::string>& taken);

// Whether that rule can have given a field called `long_name` the DBF name `dbf`.
bool could_be_dbf_name(std::string_view long_name, std::string_view dbf);

// The code page a header's mark names ("cp437", "cp1250", ...; "mark 0xNN" when unknown).
std::string code_page_name(std::uint8_t mark);
// Its Windows number (437, 850, 1250, ...; 1252 for 0x03 and for no mark), or 0 when the mark is
// unknown or names a page this program cannot convert: such a table is read as it is and
// never written.
int code_page_number(std::uint8_t mark);
// The code page of a field's text: the table's for C, V and M fields, the engine's (bytes as
// they are) for a binary field or type and for a table whose page cannot be converted.
int text_code_page(const DbfHeader& header, const Field& field);

// Reads and validates the header of `file`. Throws zorp::Error (err::kTableCorrupt) naming the
// file and the fault (a record count beyond the file's end, descriptors past the header, a field
// outside the record, an unknown type).
DbfHeader read_header(io::File& file);
// Only the record count (bytes 4-7), for tables shared with other processes.
std::uint32_t read_record_count(io::File& file);

// Lays out a new table in the FoxPro flavour: offsets, null bits, _NullFlags, lengths, the
// autoincrement version byte. Throws zorp::Error naming the field for an invalid spec or a
// duplicated name. `table` names the table in messages; `updated` is the header's date of
// last update.
DbfHeader layout(const std::vector<FieldSpec>& fields, const std::string& table,
                 const CivilDate& updated);

// The header bytes: 32-byte prefix, descriptors (with _NullFlags), terminator, and the 263-byte
// backlink area in the FoxPro flavour. Its size is header.header_length.
std::string encode_header(const DbfHeader& header);
// Rewrites bytes 0-7 (version, last-update date, record count).
void write_header_prefix(io::File& file, const DbfHeader& header);

// Lock bytes of the shared-use scheme (record n, the header / append lock, the whole table).
inline constexpr std::uint64_t kHeaderLockOffset = 0x7FFFFFFE;
inline std::uint64_t record_lock_offset(std::uint32_t recno) {
    return kHeaderLockOffset - recno;
}
// [offset, offset + length) covering every record lock byte and the header lock byte.
std::pair<std::uint64_t, std::uint64_t> table_lock_range(const DbfHeader& header);

}  // namespace zorp::engine::format
