/*
 * Converts column values between the engine's typed form and the text of interchange XML, and
 * derives names from cursors and received paths. On writing, append_value_text yields unescaped
 * text, so one of the two escaping functions has to be applied afterwards, and once only. On
 * reading, read_value branches on the column's type and leans on code_column_padding for
 * characters, leading_number for numbers and the parse_interchange functions for dates. Text that
 * cannot be read as a number or date becomes zero or an empty date instead of an error. No state
 * is kept between calls except constant lookup sets built on first use.
 */
#include "libs/zpcorreo/xml_format.h"

#include "platform/calendar.h"
#include "platform/datetime.h"
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace zorp::zpcorreo {

using engine::Type;
using engine::Value;

// The code must match exactly; anything else gives nullopt, which the caller has to handle.
std::optional<Layout> layout_from_code(std::string_view code) {
    if (code == "01") return Layout::Element;
    if (code == "02") return Layout::Attribute;
    return std::nullopt;
}

namespace {

// Returns the size when nothing needs escaping, so the callers copy the whole text in one append
// and their loops do not run.
std::size_t first_special(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (kEscapedBytes[static_cast<unsigned char>(s[i])]) return i;
    return s.size();
}

// Returns false and leaves the output alone for other bytes, so each caller decides about control
// characters. The cases must agree with kEscapedBytes: a printable byte marked there without a
// case here would vanish from the output, and a case without a mark would not be reached.
bool append_entity(std::string& out, char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            return true;
        case '<':
            out += "&lt;";
            return true;
        case '>':
            out += "&gt;";
            return true;
        case '"':
            out += "&quot;";
            return true;
        default:
            return false;
    }
}

}  // namespace

// The part before the first special byte is copied in one piece and the rest byte by byte. For
// example A&B, a line feed and C come out as A, the ampersand entity, B and C, with the line feed
// gone.
void append_equivalence(std::string& out, std::string_view value) {
    std::size_t i = first_special(value);
    out.append(value.data(), i);
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (!kEscapedBytes[static_cast<unsigned char>(c)]) {
            out += c;
        } else if (!append_entity(out, c) && c == '\t') {
            // As a character reference: a parser folds a literal tab in an attribute value
            // into a blank. Other controls (LF and CR included) are removed.
            out += "&#9;";
        }
    }
}

std::string equivalence(std::string_view value) {
    std::string out;
    append_equivalence(out, value);
    return out;
}

// Differs from append_equivalence in keeping line feeds and carriage returns, as character
// references; the other control characters apart from the tab are dropped in both.
void append_markup_escaped(std::string& out, std::string_view value) {
    std::size_t i = first_special(value);
    out.append(value.data(), i);
    for (; i < value.size(); ++i) {
        // The append_entity call in the chain below is a test with a side effect: when it returns
        // true the entity is already written, which is why that branch is empty.
        const char c = value[i];
        if (!kEscapedBytes[static_cast<unsigned char>(c)]) {
            out += c;
        } else if (append_entity(out, c)) {
        } else if (c == '\t') {
            out += "&#9;";
        } else if (c == '\n') {
            out += "&#10;";
        } else if (c == '\r') {
            out += "&#13;";
        }
    }
}

// Zero, infinities and NaN are all written as a bare 0, without decimals; a negative number of
// decimals counts as none.
void append_number_text(std::string& out, double n, int decimals) {
    if (n == 0 || !std::isfinite(n)) {
        out += '0';
        return;
    }
    // The largest double has 309 integer digits, so this leaves room for a sign, a point and many
    // decimals. If the text still did not fit, to_chars would report an error and 0 would be
    // written.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed,
                                 decimals < 0 ? 0 : decimals);
    if (r.ec != std::errc()) {
        out += '0';
        return;
    }
    // With two decimals -0.004 gives "-0.00", which holds nothing but minus, zeros and point and
    // so becomes 0, while 10 gives "10.00" and is kept.
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    // A value that rounds to zero at the column's decimals is written as zero too.
    if (s.find_first_not_of("-0.") == std::string_view::npos) {
        out += '0';
        return;
    }
    out.append(s);
}

namespace {

// Writes the last two digits only, so the value must lie between 0 and 99: 7 gives 07.
void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

void append_date(std::string& out, std::int32_t jdn) {
    const CivilDate d = civil_from_jdn(jdn);
    append2(out, d.day);
    out += '/';
    append2(out, d.month);
    out += '/';
    char y[8];
    const auto r = std::to_chars(y, y + 8, d.year);
    const int len = static_cast<int>(r.ptr - y);
    // Pads the year to four digits, so 987 is written as 0987.
    for (int i = len; i < 4; ++i) out += '0';
    out.append(y, r.ptr);
}

}  // namespace

// Appends nothing for a null or an empty date, so in the text neither can be told from an empty
// string. Zero numbers do leave a mark, a single 0.
void append_value_text(std::string& out, const Value& v, const ColumnShape& shape) {
    if (v.is_null()) return;
    switch (v.type()) {
        case Type::Null:
            return;
        case Type::Character:
            out.append(text::trim(v.text()));
            return;
        case Type::Memo:
            // Unlike character values, a memo keeps its surrounding blanks.
            out.append(v.text());
            return;
        case Type::Integer:
            if (v.as_integer() == 0) {
                out += '0';
            } else {
                char b[16];
                const auto r = std::to_chars(b, b + 16, v.as_integer());
                out.append(b, r.ptr);
            }
            return;
        case Type::Currency:
            // Currency has four decimals here whatever the column's shape says.
            append_number_text(out, v.as_number(), 4);
            return;
        case Type::Numeric:
        case Type::Float:
        case Type::Double:
            // A shape of type Character, which is also the default ColumnShape, has no useful
            // decimals for a number, so the value's own are taken.
            append_number_text(out, v.as_number(),
                               shape.type == Type::Character ? v.decimals() : shape.decimals);
            return;
        case Type::Date:
            if (!v.as_date().empty()) append_date(out, v.as_date().jdn);
            return;
        case Type::DateTime: {
            const engine::DateTime t = v.as_datetime();
            if (t.empty()) return;
            append_date(out, t.jdn);
            // Milliseconds are cut, not rounded: 3661999 ms gives 3661 seconds, written 01:01:01.
            const int secs = t.ms / 1000;
            out += ' ';
            append2(out, secs / 3600);
            out += ':';
            append2(out, secs / 60 % 60);
            out += ':';
            append2(out, secs % 60);
            return;
        }
        case Type::Logical:
            out += v.as_logical() ? "true" : "false";
            return;
    }
}

std::string value_text(const Value& v, const ColumnShape& shape) {
    std::string out;
    append_value_text(out, v, shape);
    return out;
}

// Currency, Memo and Null fall to the default and give an empty string, so a caller must be ready
// for a column without a letter.
std::string_view type_letter(Type t) {
    switch (t) {
        case Type::Character:
            return "C";
        case Type::Numeric:
            return "N";
        case Type::Float:
            return "F";
        case Type::Integer:
            return "I";
        case Type::Double:
            return "B";
        case Type::Date:
            return "D";
        case Type::DateTime:
            return "T";
        case Type::Logical:
            return "L";
        default:
            return "";
    }
}

std::string row_element_name(std::string_view cursor_name, bool structure_file) {
    struct Rename {
        std::string_view cursor, element;
    };
    static constexpr Rename kRenames[] = {
        {"c_Persona", "c_proveedor_ps"},
        {"c_Persona_Cci_Ejec", "c_cci_persona"},
        {"c_Planilla", "c_maestro_personal"},
        {"c_Planilla_Referencia", "c_maestro_personal_referenci"},
    };
    // The comparison respects case: c_Persona is renamed, but c_persona would pass through
    // unchanged.
    for (const Rename& r : kRenames)
        if (cursor_name == r.cursor) return std::string(r.element);
    // In a structure file this cursor falls through to the plain rule and becomes c_sys_cont.
    if (!structure_file && cursor_name == "c_Sys_Cont") return "c_control_version";
    return text::lower(cursor_name);
}

// --- Reading ----------------------------------------------------------------------------

namespace {

// Names must be entered in upper case, because code_column_padding upper-cases the column before
// looking it up. The set holds views, which stay valid because they refer to string literals.
const std::unordered_set<std::string_view>& always_padded() {
    static const std::unordered_set<std::string_view> names = {
        "SEC_EJEC",
        "SEC_EJEC2",
        "EXPEDIENTE",
        "SECUENCIA",
        "CORRELATIVO",
        "SEC_FUNC",
        "RENDICION",
        "SECUENCIA_NOTA",
        "RUC",
        "SEC_MODI",
        "MES_CTB",
        "SEC_NOTA",
        "SEC_AMPLIACION",
        "SEC_DOC",
        "SEC_FLEXIBLE",
        "MES_EJE",
        "COD_ERROR",
        "COD_MENSA",
        "SEC_AREA",
        "CLASIFICADOR",
        "GRUPO",
        "SEC_META",
        "SEC_COMPONENTE_EJEC",
        "SEC_COMPONENTE",
        "SEC_ACT_PROY",
        "SEC_FINALIDAD",
        "UNIDAD_MEDIDA",
        "UNIDAD_MEDIDA_INICIAL",
        "SEC_AREA_OLD",
        "SEC_AREA_NEW",
        "MES",
        "BANCO",
        "CTA_CTE",
        "MES_PROCESO",
        "TIPO_PRESUPUESTO_SP",
        "TIPO_PRESUPUESTO_GL",
        "GRUPO_BIEN",
        "CLASE_BIEN",
        "FAMILIA_BIEN",
        "ITEM_BIEN",
        "CATEGORIA_BIEN",
        "TIPO_MODIFICACION",
        "SEC_PERSONAL",
        "PROCESO",
        "SEC_PROCESO",
        "SEC_CONVOCATORIA",
        "SEC_ITEM",
        "SEC_DETALLE",
        "CORR_ITEM",
        "SEC_SITUACION",
        "SEC_FILE",
        "SEC_MODIFICACION",
        "ORGANISMO",
        "PROYECTO",
        "FONDO",
        "SEC_PROYECTO",
        "PROYECTO_SNIP",
        "TIPO_PRESUPUESTO",
        "ETAPA_PRESUPUESTAL",
        "SEC_CREDITO",
        "SEC_TRAMO",
        "SEC_SERVICIO",
        "SEC_DESMBOLSO",
        "SEC_CALENDARIO",
        "SEC_PAGO",
        "SEC_TASA",
        "TIPO_CALENDARIO",
        "SEC_TRAMO_DESEMBOLSO",
        "FORMA_PAGO",
        "COMISION",
        "CONDICION_LABORAL",
        "SITUACION_LABORAL",
        "REGIMEN_PENSIONARIO",
        "REGIMEN_LABORAL",
        "GRUPO_OCUPACIONAL",
        "CATEGORIA_OCUPACIONAL",
        "CODIGO_RIESGO",
        "AFP",
        "GRUPO_PEA",
        "ORDEN",
        "VALIDA_MCPP",
        "SEC_VALIDA_MCPP",
        "TIPO_DOCUMENTO",
        "TIPO_DOCUMENTO_TITULAR",
        "TIPO_BENEFICIARIO",
        "TIPO_MONTO",
        "ID_PROCESO",
        "ID_CONTRATO",
        "SEC_CABECERA",
        "SEC_OBJETIVO",
        "SEC_INDICADOR",
    };
    return names;
}

// Both arguments must already be in upper case, as the comparison is exact.
bool exempt(std::string_view table, std::string_view column) {
    struct Exemption {
        std::string_view table, column;
    };
    static constexpr Exemption kExempt[] = {
        {"PLANILLA", "COD_ERROR"},
        {"TMP_ANEXO_CONTINGENCIA", "PROCESO"},
        {"USERS_OPCION", "ORDEN"},
        {"MAESTRO_ANEXO_CAB", "GRUPO"},
        {"MAESTRO_ANEXO_DET", "GRUPO"},
        {"MAESTRO_ANEXO_DET", "SECUENCIA"},
        {"TMP_ANEXO_FINANCIERO_DET", "GRUPO"},
        {"TMP_ANEXO_FINANCIERO_DET", "SECUENCIA"},
        {"TMP_AF11", "GRUPO"},
        {"TMP_AF11", "SECUENCIA"},
    };
    for (const Exemption& e : kExempt)
        if (e.table == table && e.column == column) return true;
    return false;
}

}  // namespace

Padding code_column_padding(std::string_view table, std::string_view column) {
    const std::string t = text::upper(table);
    const std::string c = text::upper(column);
    // The exemptions have to come first, since their columns are also in the general set: GRUPO is
    // padded in other tables but not in TMP_AF11.
    if (exempt(t, c)) return Padding::None;
    if (always_padded().count(c)) return Padding::Always;
    // For these columns an empty text stays empty, where padding would turn a missing code into a
    // row of zeros.
    static const std::unordered_set<std::string_view> when_not_empty = {
        "CONDICION_LABORAL_OLD", "SITUACION_LABORAL_OLD", "REGIMEN_LABORAL_OLD",
        "TIPO_DOCUMENTO_OLD", "MOTIVO_INACTIVACION"};
    if (when_not_empty.count(c)) return Padding::WhenNotEmpty;
    return Padding::None;
}

// Marks out the longest numeric prefix by hand and passes only that to from_chars, so trailing
// text does no harm: " -12.5abc" gives -12.5.
double leading_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t digits_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t mantissa_digits = i - digits_start;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        mantissa_digits += i - frac;
    }
    // At least one digit is needed before or after the point; a lone sign or point reads as 0.
    // This also guarantees that the index used below is inside the text.
    if (mantissa_digits == 0) return 0;
    // The exponent counts only if a digit follows it: "12e" and "12e+" both read as 12, while
    // "12e2" reads as 1200.
    std::size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t exp_digits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > exp_digits) end = j;
    }
    std::size_t from = start;
    if (s[from] == '+') ++from;  // from_chars takes no plus sign
    double v = 0;
    const auto r = std::from_chars(s.data() + from, s.data() + end, v);
    // A number beyond the range of a double, such as 1e400, also reads as 0.
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return v;
}

namespace {

// ISO 8601 forms: yyyy-mm-dd, optionally followed by 'T' or a blank and hh:mm[:ss[.fff]] and a
// zone (Z or +hh:mm, ignored: the local reading is kept as written).
std::optional<LocalDateTime> parse_iso(std::string_view s) {
    // Reads exactly len digits at pos. It fails at the end of the text or on a non-digit, and then
    // leaves the output untouched.
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > s.size()) return false;
        int v = 0;
        for (std::size_t k = pos; k < pos + len; ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
            v = v * 10 + (s[k] - '0');
        }
        out = v;
        return true;
    };
    LocalDateTime t;
    // The order of the tests matters: the length is checked before positions 4 and 7 are indexed.
    if (!num(0, 4, t.date.year) || s.size() < 10 || s[4] != '-' || !num(5, 2, t.date.month) ||
        s[7] != '-' || !num(8, 2, t.date.day))
        return std::nullopt;
    std::size_t i = 10;
    if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) {
        ++i;
        // Once a separator follows the date, hours and minutes are required; seconds, fraction and
        // zone are optional.
        if (!num(i, 2, t.hour) || i + 2 >= s.size() || s[i + 2] != ':' || !num(i + 3, 2, t.minute))
            return std::nullopt;
        i += 5;
        if (i < s.size() && s[i] == ':') {
            if (!num(i + 1, 2, t.second)) return std::nullopt;
            i += 3;
            if (i < s.size() && s[i] == '.') {
                ++i;
                int digits = 0, ms = 0;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    // Digits after the third are read but ignored, so .1234 gives 123 ms.
                    if (digits < 3) ms = ms * 10 + (s[i] - '0');
                    ++digits;
                    ++i;
                }
                // Scales short fractions up to milliseconds: .5 becomes 500.
                for (int d = digits; d < 3; ++d) ms *= 10;
                t.millisecond = ms;
            }
        }
        if (i < s.size() && s[i] == 'Z') {
            ++i;
        } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            // The zone's minutes and its colon are optional, so +05, +0530 and +05:30 all pass.
            // The values are read just to step over them.
            int zh = 0, zm = 0;
            if (!num(i + 1, 2, zh)) return std::nullopt;
            i += 3;
            if (i < s.size() && s[i] == ':') ++i;
            if (num(i, 2, zm)) i += 2;
        }
    }
    // Leftover text rejects the whole value, as does a date or time that fails the validity check.
    if (i != s.size() || !valid(t)) return std::nullopt;
    return t;
}

// Tells the two notations apart by the fifth character: 2024-03-05 has a dash there and goes to
// parse_iso, while 05/03/2024 goes to the platform's parser. A text that looks like ISO but fails
// is not tried the other way.
std::optional<LocalDateTime> parse_any(std::string_view s) {
    s = text::trim_any(s, " \t\r\n");
    if (s.size() >= 10 && s[4] == '-') return parse_iso(s);
    auto t = parse_datetime(s);
    if (!t || t->empty()) return std::nullopt;
    return t;
}

}  // namespace

// A time in the text must still parse, but it is then discarded.
std::optional<engine::Date> parse_interchange_date(std::string_view text) {
    const auto t = parse_any(text);
    if (!t) return std::nullopt;
    return engine::Date{jdn_from_civil(t->date.year, t->date.month, t->date.day)};
}

std::optional<engine::DateTime> parse_interchange_datetime(std::string_view text) {
    const auto t = parse_any(text);
    if (!t) return std::nullopt;
    // The time becomes milliseconds since midnight: 01:01:01.500 gives 3661500.
    return engine::DateTime{jdn_from_civil(t->date.year, t->date.month, t->date.day),
                            ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->millisecond};
}

// Uses the declared type to choose the reading, and the table and column names only to decide on
// padding. Its results do not tell a missing number or date from an unreadable one.
Value read_value(std::string_view table, std::string_view column, const ColumnShape& shape,
                 std::string_view text) {
    switch (shape.type) {
        case Type::Character: {
            // With a width of 4, "7" in a padded column becomes 0007, and an empty text becomes
            // 0000 when the padding is Always.
            const Padding p = code_column_padding(table, column);
            if (p == Padding::Always || (p == Padding::WhenNotEmpty && !text.empty()))
                return Value::character(text::pad_left(text, shape.width, '0'));
            return Value::character(std::string(text));
        }
        case Type::Memo:
            return Value::memo(std::string(text));
        case Type::Numeric:
        case Type::Float:
        case Type::Double:
        case Type::Integer:
        case Type::Currency: {
            double v = text.empty() ? 0 : leading_number(text);
            // A number too wide for the column's integer digits cannot be stored: it reads as 0.
            if (shape.type == Type::Numeric || shape.type == Type::Float) {
                // The point and a minus sign take up width as well. For width 6 with 2 decimals, 3
                // integer digits are left for positive numbers and 2 for negative ones, so 123.45
                // is kept but -123.45 reads as 0. A width of 0 turns the check off.
                const int int_digits =
                    shape.width - (shape.decimals > 0 ? shape.decimals + 1 : 0) - (v < 0 ? 1 : 0);
                if (shape.width > 0 && std::fabs(v) >= std::pow(10.0, int_digits)) v = 0;
            }
            switch (shape.type) {
                case Type::Integer:
                    // This must come before the cast, since converting a double outside the range
                    // of the integer type is undefined. The cast drops any fraction, so 7.9 is
                    // stored as 7.
                    if (std::fabs(v) >= 2147483648.0) v = 0;
                    return Value::integer(static_cast<std::int32_t>(v));
                case Type::Currency:
                    if (std::fabs(v) >= 9.2e14) v = 0;
                    return Value::currency(v);
                case Type::Double:
                    return Value::dbl(v);
                case Type::Float:
                    return Value::floating(v, shape.width, shape.decimals);
                default:
                    return Value::numeric(v, shape.width, shape.decimals);
            }
        }
        case Type::Date: {
            // An empty or unreadable text gives the empty date, not a null value.
            const auto d = text.empty() ? std::nullopt : parse_interchange_date(text);
            return Value::date(d.value_or(engine::Date{}));
        }
        case Type::DateTime: {
            const auto t = text.empty() ? std::nullopt : parse_interchange_datetime(text);
            return Value::datetime(t.value_or(engine::DateTime{}));
        }
        case Type::Logical:
            // Only the beginning is compared, so "TRUE" is true, while "1" and an empty text are
            // false.
            return Value::logical(text::starts_with_ci(text, "true"));
        case Type::Null:
            break;
    }
    // Reached for a column of type Null, whose text is kept as it came.
    return Value::character(std::string(text));
}

// --- File names -------------------------------------------------------------------------

std::string file_key(std::string_view path) {
    // Counts from the end, so the folder part may have any length. The result has either exactly
    // 44 characters or none, and callers should check for the empty one.
    if (path.size() < 44) return {};
    return std::string(path.substr(path.size() - 44));
}

std::string row_tag(std::string_view key44) {
    // Drops the last 4 characters of a full key; an empty key simply gives an empty tag.
    std::string base(key44.substr(0, 40));
    // The family at the start is recognised without case, as names from the folder are.
    if (text::starts_with_ci(base, "FTDMA")) base.replace(0, 5, "TMDMA");
    // This second pass respects case and also replaces FTDMA further along in the name, not only
    // at the start.
    return text::replace_all(base, "FTDMA", "TMDMA");
}

Layout layout_of_name(std::string_view base_name) {
    // Offsets count from 0, so 33 to 35 are positions 34 to 36. The size test keeps substr within
    // the name, and a shorter name is taken as the attribute layout.
    if (base_name.size() >= 36 && base_name.substr(33, 3) == "000") return Layout::Element;
    return Layout::Attribute;
}

}  // namespace zorp::zpcorreo
