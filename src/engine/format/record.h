// Field values inside a record image (record_length bytes, deletion mark first). Decoding never
// allocates for the fixed-width types; character and memo values copy their bytes. Memo fields
// hold a block number here: the memo bytes themselves are read and written by MemoFile (fpt.h).
#pragma once

#include "engine/format/dbf.h"
#include "engine/value/value.h"

#include <string>
#include <string_view>

namespace zorp::engine::format {

// A record of blanks: live mark, blank C/N/D/L, zero binary fields, no memo, null flags clear
// (a new row's nullable fields are not null; callers set NULL explicitly).
std::string blank_record(const DbfHeader& header);

bool is_deleted(const char* record);
bool is_null(const DbfHeader& header, const Field& field, const char* record);
void set_null(const DbfHeader& header, const Field& field, char* record, bool null);

// The field's value, carrying the field's width and decimals; null when the null bit is set.
// For a memo field this gives a Memo value with empty text: read the bytes with memo_block().
Value decode(const DbfHeader& header, const Field& field, const char* record);
// Fast paths for scans and key building (no Value): the raw bytes, and numbers of N F I Y B
// fields (0 when blank).
std::string_view raw(const Field& field, const char* record);
double number(const Field& field, const char* record);

// Stores `value` into a non-memo field, clearing its null bit; a null value sets the null bit
// (error 1581 naming the field when the field is not nullable). Character values are cut or
// blank-padded to the width; a number that does not fit the width is an error naming the
// field (nothing is changed); a value of another type is error 9 naming the field.
void encode(const DbfHeader& header, const Field& field, char* record, const Value& value,
            const std::string& table);

// `value`'s text in the code page of field `f` (text_code_page). A letter that page lacks is
// zorp::Error naming the field and `table`; nothing is silently replaced.
void recode_for(const DbfHeader& header, const Field& f, const Value& value,
                const std::string& table, std::string& out);

// The block a memo field points to (0: empty). A ten-digit pointer that is no block number is
// damage: zorp::Error 15 naming the field and `table`.
std::uint32_t memo_block(const Field& field, const char* record, const std::string& table = {});
void set_memo_block(const Field& field, char* record, std::uint32_t block);

// The text form of a number as an N field of (width, decimals) stores it: right-aligned, '.'
// decimal point. Returns false when it does not fit.
bool format_numeric(double v, int width, int decimals, char* out);

}  // namespace zorp::engine::format
