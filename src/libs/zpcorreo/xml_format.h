// The interchange XML file format: layouts, the text form of every column type in both
// directions, the equivalence table, the code columns padded on reading, row element names and
// the positions read from a received file's name. Pure functions over cp1252 bytes; the reader,
// the writer and the loaders build on them.
#pragma once

#include "engine/value/value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorp::zpcorreo {

// Layout codes: "01" element layout (columns are child elements), "02" attribute layout.
enum class Layout { Element, Attribute };
std::optional<Layout> layout_from_code(std::string_view code);

inline constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>";
inline constexpr std::string_view kDataSetRoot = "NewDataSet";
// Root of outgoing transmission files: a fixed name that is not NewDataSet, so that this
// engine's reader never mistakes a file it sent for one it received.
inline constexpr std::string_view kTransmissionRoot = "ZorpTransmision";
inline constexpr std::string_view kRowIndent = "   ";
inline constexpr std::string_view kColumnIndent = "      ";

// A column as the format sees it: type, width and decimals decide the text form.
struct ColumnShape {
    engine::Type type = engine::Type::Character;
    int width = 0;
    int decimals = 0;
};

// --- Writing ---------------------------------------------------------------------------

// Bytes the escaping below acts on: markup characters and control characters. Runs of other
// bytes are copied as they are.
inline constexpr std::array<bool, 256> kEscapedBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['&'] = t['<'] = t['>'] = t['"'] = true;
    return t;
}();

// The equivalence table (data files' character values): line feeds and carriage returns
// removed, then & < > " replaced by their entities, in that order. Control characters that XML
// cannot carry at all (below 0x20 except TAB) are dropped as well, so the file stays
// well-formed; a TAB is written as a character reference, which attribute values keep.
void append_equivalence(std::string& out, std::string_view value);
std::string equivalence(std::string_view value);
// Markup escaping that keeps the text exact through a parser: & < > " as entities, TAB, LF and
// CR as character references (attribute values would otherwise fold them into blanks), other
// control characters dropped. Memo values and structure-file values are written so.
void append_markup_escaped(std::string& out, std::string_view value);

// The unescaped text of a value in a data file: character trimmed; a number "0" when zero,
// else fixed with the column's decimals; dates "dd/mm/yyyy"; datetimes "dd/mm/yyyy hh:mm:ss";
// logicals "true"/"false"; memo unchanged; a null value gives "".
void append_value_text(std::string& out, const engine::Value& v, const ColumnShape& shape);
std::string value_text(const engine::Value& v, const ColumnShape& shape);
// A number in its written form ("0", or fixed with `decimals`, no blanks).
void append_number_text(std::string& out, double n, int decimals);

// The type letter written in a structure description ("C", "N", "D", "T", "L", "I", "F",
// "B"), or "" for types structure files do not describe.
std::string_view type_letter(engine::Type t);

// The row element name the writer uses for cursor `cursor_name` ("c_" + table as the caller
// spells it): five cursors are renamed (c_Persona -> c_proveedor_ps, ...; c_Sys_Cont ->
// c_control_version in data files only); the result is lower case.
std::string row_element_name(std::string_view cursor_name, bool structure_file);

// --- Reading ---------------------------------------------------------------------------

// obtienetexto's rules: `text` converted for column `column` (shape as declared) of the
// received cursor of table `table`. Character: code columns left-padded with '0' to the width
// (empty text too, except the five padded only when not empty), exemptions by table first;
// other texts unchanged (the store cuts to the width). Numeric: the number at the start of
// the text, 0 when there is none or it does not fit the column. Date/datetime: day/month/year
// as the platform parses it, or ISO yyyy-mm-dd[Thh:mm:ss[.fff][zone]]; anything else empty.
// Logical: true when the text begins with "true" (any case), else false. Memo: unchanged.
engine::Value read_value(std::string_view table, std::string_view column, const ColumnShape& shape,
                         std::string_view text);

// VAL: the number at the start of `text` (leading blanks, sign, digits, point, exponent);
// 0 when there is none.
double leading_number(std::string_view text);
// Dates as the reader accepts them (see read_value); nullopt when the text is no date.
std::optional<engine::Date> parse_interchange_date(std::string_view text);
std::optional<engine::DateTime> parse_interchange_datetime(std::string_view text);

// Code columns padded on reading, by the column name in upper case.
enum class Padding { None, Always, WhenNotEmpty };
Padding code_column_padding(std::string_view table, std::string_view column);

// --- File names ------------------------------------------------------------------------

// A received file is identified by the last 44 characters of its path ("" when shorter).
std::string file_key(std::string_view path);
// The 40-character base name of a key, "FTDMA" at the start replaced by "TMDMA".
std::string row_tag(std::string_view key44);
// Whether positions 34-36 of a 40-character base name ask for the element layout ("000").
Layout layout_of_name(std::string_view base_name);

}  // namespace zorp::zpcorreo
