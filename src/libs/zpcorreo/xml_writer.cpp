// The writer: crea_cursor_exit, msxml_toxml, dbc_toxml, dbc_struct_toxml, equivalencia,
// down_data. Rows are rendered straight from the record images into the text buffer
// (WCTextoXML): each column's markup before and after its value is prepared once per cursor,
// and values go through the escaping only from their first byte that needs it. The buffer is
// appended to the .TXT file in chunks of 2000 rows; the file is renamed when complete.
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"

#include "engine/format/record.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/statements.h"
#include "platform/text.h"

#include <unistd.h>
#include <algorithm>
#include <cstring>

namespace zorp::zpcorreo {

using engine::Type;
using engine::Value;
using engine::format::Field;
using engine::table::FieldSpec;
using runtime::Area;

namespace {

// The column types a structure file describes, and so the columns its rows carry: the rows
// are read back by their description, so a column left out of it must be left out of them.
// Memo and currency columns are described by their type letter alone.
bool described_in_structure(char type) {
    // G and W, which render_value can write, fall to the default. plan and dbc_struct_toxml both
    // ask here, which keeps the described columns and the row columns the same set.
    switch (type) {
        case 'C':
        case 'N':
        case 'F':
        case 'I':
        case 'B':
        case 'D':
        case 'T':
        case 'L':
        case 'M':
        case 'Y':
            return true;
        default:
            return false;
    }
}

// How one column is written: its markup around the value, and how the value is rendered.
struct ColumnPlan {
    // The field's number in the table, not its place in the plan: a structure file skips columns,
    // so the two can differ.
    int field = 0;
    char type = 'C';
    int decimals = 0;
    std::string before, after;
};

// Chooses the shape of each column. A structure file gives the column an element of its own with
// the value in an attribute called value, whatever the layout; otherwise Attribute puts name and
// value on the row's element, and the other layout makes an element with the value as content.
// before and after go out unescaped, so column names must be usable as XML names.
std::vector<ColumnPlan> plan(Area& a, Layout layout, bool structure) {
    std::vector<ColumnPlan> out;
    for (int f = 0; f < a.column_count(); ++f) {
        const Field& fd = a.table().fields()[static_cast<std::size_t>(f)];
        if (structure && !described_in_structure(fd.type)) continue;
        ColumnPlan p;
        p.field = f;
        p.type = fd.type;
        p.decimals = fd.decimals;
        const std::string name = a.column_name(f);
        if (structure) {
            p.before = std::string(kColumnIndent) + "<" + name + " value=\"";
            p.after = "\" />\n";
        } else if (layout == Layout::Attribute) {
            p.before = " " + name + "=\"";
            p.after = "\"";
        } else {
            p.before = std::string(kColumnIndent) + "<" + name + ">";
            p.after = "</" + name + ">\n";
        }
        out.push_back(std::move(p));
    }
    return out;
}

// True when no digit other than zero is present, so 0.00, -0.00 and an empty text all count as
// zero, while the 5 in 0.05 ends the loop with false.
bool all_zero(std::string_view digits) {
    for (char c : digits)
        if (c != '0' && c != '.' && c != '-' && c != ' ' && c != '+') return false;
    return true;
}

// A value of a type dbc_toxml does not render from the record bytes itself (memo, general,
// integer, double, currency, datetime), escaped for the file; the caller has left out nulls.
void render_value(std::string& out, Area& a, const ColumnPlan& p, const char* rec) {
    const Field& f = a.table().header().fields[static_cast<std::size_t>(p.field)];
    const Value v = a.table().decode(rec, p.field);
    if (p.type == 'M' || p.type == 'G' || p.type == 'W') {
        append_markup_escaped(out, v.is_null() ? std::string_view() : v.text());
        return;
    }
    append_value_text(out, v, {v.type(), f.width, f.decimals});
}

// The exchanged configuration row: the columns the centre knows, made from the short-named
// columns of the configuration table.
void exchanged_configuration(Area& sys_cont, const std::string& version,
                             std::vector<FieldSpec>& specs, std::vector<std::string>& names) {
    // Column copies the source definition and Number takes over only its size; Flag, Version,
    // Moment and Blank do not look at a source column. Only definitions are made here, no row is
    // filled.
    enum class From { Column, Number, Flag, Version, Moment, Blank };
    struct Out {
        const char* name;
        From from;
        const char* column;
    };
    static constexpr Out kRow[] = {
        {"casilla_origen", From::Column, "csl_ori"},
        {"version_zorp", From::Version, ""},
        {"clave_sat_aplicacion", From::Column, "key_apl"},
        {"clave_sat_database", From::Column, "key_dbc"},
        {"clave_sat_transaccion", From::Column, "key_trn"},
        {"casilla_destino", From::Column, "csl_dst"},
        {"ruta_origen_xml", From::Column, "pth_ori"},
        {"ruta_destino_xml", From::Column, "pth_dst"},
        {"ruta_cliente_zorp", From::Column, "ruta_cli"},
        {"tipo_transmision", From::Number, "comm_red"},
        {"indicador_sobreescritura_sat", From::Number, "flg_wri"},
        {"indicador_envio_sat", From::Number, "flg_env"},
        {"indicador_busqueda_sat", From::Number, "flg_bqd"},
        {"ruta_correo", From::Column, "pth_otr"},
        {"verifica_generica_actproy", From::Flag, "flg_meta"},
        {"indicador_liquidacion_pliego", From::Number, "liq_pliego"},
        {"indicador_firma_digital", From::Flag, "flg_firma"},
        {"tipo_formulacion", From::Number, "tipo_presu"},
        {"archivo_tci", From::Column, "file_tci"},
        {"ruta_sat", From::Column, "ruta_sat"},
        {"ruta_mensaje_sat", From::Column, "ruta_msg"},
        {"ruta_web_service", From::Column, "ruta_web"},
        {"indicador_web_service", From::Flag, "flg_web"},
        {"fecha_version", From::Moment, ""},
        {"archivo", From::Blank, ""},
    };
    auto spec = [](char type, int width, int decimals = 0) {
        FieldSpec s;
        s.type = type;
        s.width = width;
        s.decimals = decimals;
        return s;
    };
    for (const Out& o : kRow) {
        FieldSpec s;
        switch (o.from) {
            case From::Column: {
                const int f = sys_cont.column(o.column);
                if (f >= 0) {
                    s = sys_cont.table().fields()[static_cast<std::size_t>(f)].spec();
                    s.autoincrement = false;
                } else {
                    // A source table without the column still gets its place in the cursor, one
                    // character wide, so the exchanged row has the same columns either way.
                    s = spec('C', 1);
                }
                break;
            }
            case From::Number: {
                const int f = sys_cont.column(o.column);
                const auto* field =
                    f >= 0 ? &sys_cont.table().fields()[static_cast<std::size_t>(f)] : nullptr;
                // An N or F column of width 5 with 2 decimals becomes N(5,2); a missing column or
                // one of another type becomes N(10).
                s = field && (field->type == 'N' || field->type == 'F')
                        ? spec('N', field->width, field->decimals)
                        : spec('N', 10);
                break;
            }
            case From::Flag:
                s = spec('N', 1);
                break;
            case From::Version:
                // The width follows the version text: eight characters give C(8), an empty text
                // still gives C(1), and 254 is the upper limit.
                s = spec('C', std::clamp(static_cast<int>(version.size()), 1, 254));
                break;
            case From::Moment:
                s = spec('T', 8);
                break;
            case From::Blank:
                s = spec('C', 40);
                break;
        }
        specs.push_back(s);
        names.emplace_back(o.name);
    }
}

}  // namespace

// Each rule works on the result of the ones before it, so the order of the rows counts. If a row
// turning the less-than sign into its entity came before one doing the same for the ampersand, the
// ampersand of the first result would be replaced again.
std::string Xml::equivalencia(std::string_view text) {
    Area* c = rt_.area("c_caracter");
    if (!c) return equivalence(text);
    // The rows of c_caracter in order: kind "1" removes the character of that code, kind "2"
    // replaces the trimmed text by its equivalent.
    std::string out(text);
    for (std::uint32_t r = 1; r <= c->table().record_count(); ++r) {
        if (c->table().is_deleted(r)) continue;
        const std::string tipo(text::trim(c->table().get(r, 0).text()));
        const std::string caracter(text::trim(c->table().get(r, 1).text()));
        const std::string equiv(text::trim(c->table().get(r, 2).text()));
        if (tipo == "1") {
            // A character-code expression such as CHR(10).
            const std::size_t digits = caracter.find_first_of("0123456789");
            if (digits == std::string::npos) continue;
            // The number is read from the first digit on: CHR(10) leaves 10 and a bracket, which
            // gives code 10, the line feed.
            const int code = static_cast<int>(leading_number(caracter.substr(digits)));
            out.erase(std::remove(out.begin(), out.end(), static_cast<char>(code)), out.end());
        } else if (!caracter.empty()) {
            // Only a search text that is not empty after trimming gets here. An empty equiv
            // removes the text.
            out = text::replace_all(out, caracter, equiv);
        }
    }
    return out;
}

// Writes all of text or throws. write may take only part of what it is given, so done moves on by
// the count returned: if 4 of 10 bytes are taken, the next call starts at byte 4 with 6 left. A
// negative handle means nothing is written.
void Xml::down_data(int handle, std::string_view text) {
    if (handle < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(handle, text.data() + done, text.size() - done);
        if (n < 0) {
            // A signal that arrives before any byte is written is no failure; the same piece is
            // offered again.
            if (errno == EINTR) continue;
            throw Error(err::kAccessDenied, "cannot write to the file handle");
        }
        done += static_cast<std::size_t>(n);
    }
    ::fdatasync(handle);
}

// Makes control_xml first, even when the list is not found, then a cursor named c_ plus the table
// for each open table of the list; msxml_toxml looks for them under these names. Columns follow
// the table's definition except for the two tables with a layout of their own.
void Xml::crea_cursor_exit(std::string_view list) {
    ProcedureScope scope("crea_cursor_exit");
    auto c = [](char type, int width) {
        FieldSpec s;
        s.type = type;
        s.width = width;
        return s;
    };
    Area& control = rt_.create_cursor(
        "control_xml",
        {c('C', 3), c('C', 60), c('C', 6), c('C', 2), c('C', 3), c('C', 4), c('C', 6)},
        {"id_tabla", "tabla", "version", "modulo", "submodulo", "ano_eje", "sec_ejec"});
    add_cursor_tag(control, "inx01", "id_tabla");
    control.set_order("inx01");
    runtime::NameList* tables = rt_.list(list);
    if (!tables) return;
    for (const std::string& t : *tables) {
        Area* a = rt_.area(t);
        if (!a) continue;
        std::vector<FieldSpec> specs;
        std::vector<std::string> names;
        // Adds field f to specs and names in step, as the two are matched by position.
        // autoincrement is dropped, so the cursor column does no numbering of its own.
        auto take = [&](int f) {
            FieldSpec s = a->table().fields()[static_cast<std::size_t>(f)].spec();
            s.autoincrement = false;
            specs.push_back(s);
            names.push_back(a->column_name(f));
        };
        if (text::iequal(t, "Sys_Cont")) {
            exchanged_configuration(*a, rt_.globals.gcversion, specs, names);
        } else if (text::iequal(t, "Seguridad_Transferencia")) {
            specs.push_back(c('C', 40));
            names.emplace_back("archivo");
            if (int f = a->column("pk_tipo"); f >= 0) take(f);
            specs.push_back(c('C', 53));
            names.emplace_back("pk_secuencia");
            if (int f = a->column("trama_transferencia"); f >= 0) take(f);
        } else {
            for (int f = 0; f < a->column_count(); ++f) take(f);
            // The cursor must have an archivo column; one the table already has is kept, since a
            // second would repeat the name.
            if (a->column("archivo") < 0) {
                specs.push_back(c('C', 40));
                names.emplace_back("archivo");
            }
        }
        rt_.create_cursor("c_" + t, specs, names);
        if (text::iequal(t, "Tmp_Balance_General"))
            rt_.create_cursor("c_Tmp_Balance_General_AC", specs, names);
    }
}

// Appends the description to WCTextoXML and writes nothing to the file: dbc_toxml, called next,
// takes that text over and puts its rows after it. Returns false when all went well and true after
// an error, which is reported here.
bool Xml::dbc_struct_toxml(std::string_view cursor, std::string_view element,
                           std::string_view layout) {
    ProcedureScope scope("dbc_struct_toxml");
    (void)layout;
    try {
        Area* a = rt_.area(cursor);
        if (!a) throw Error(err::kFileNotFound, "alias " + std::string(cursor) + " is not found");
        std::string& out = rt_.work.WCTextoXML;
        out += kRowIndent;
        out += '<';
        out += element;
        out += ">\n";
        for (int f = 0; f < a->column_count(); ++f) {
            const Field& fd = a->table().fields()[static_cast<std::size_t>(f)];
            const char t = fd.type;
            if (!described_in_structure(t)) continue;
            out += kColumnIndent;
            out += '<' + a->column_name(f) + " type=\"" + std::string(1, t) + '"';
            // N(8,2) is described with width 8 and precision 2, a C column with its width only,
            // and a date or logical column by its type letter alone.
            if (t == 'C' || t == 'N' || t == 'F' || t == 'I' || t == 'B')
                out += " width=\"" + std::to_string(fd.width) + '"';
            if (t == 'N' || t == 'F' || t == 'I' || t == 'B')
                out += " precision=\"" + std::to_string(fd.decimals) + '"';
            out += " />\n";
        }
        out += kRowIndent;
        out += "</";
        out += element;
        out += ">\n";
        return false;
    } catch (...) {  // an Unwind passes through
        report_guarded(current_exception_as_error(), cursor);
        return true;
    }
}

namespace {

// The rows' text, built with raw copies: room for a whole row is made once per row, then
// markup and values are copied in.
class RowText {
  public:
    // Starts with text already waiting, so that it leaves ahead of the first row. n_ counts the
    // bytes in use, buf_.size() the space available.
    explicit RowText(std::string initial) : buf_(initial.begin(), initial.end()) {
        n_ = buf_.size();
    }
    void room(std::size_t k) {
        // Doubling keeps the number of copies low; the second term covers a request the doubled
        // buffer could not hold. With 1000 bytes all in use and 500 asked for, the new size is the
        // larger of 2000 and 5596.
        if (n_ + k > buf_.size()) buf_.resize(std::max(buf_.size() * 2, n_ + k + 4096));
    }
    // Does not check the space: room must have been called beforehand for all the bytes put until
    // its next call, or the copy runs past the buffer.
    void put(std::string_view s) {
        if (s.empty()) return;
        std::memcpy(buf_.data() + n_, s.data(), s.size());
        n_ += s.size();
    }
    // Character values: runs without special bytes are copied whole.
    void put_text(std::string_view v, bool structure) {
        // Splits the value at the bytes marked in kEscapedBytes. For a less-than sign between a
        // and b, a is copied, the sign is escaped by itself, and the scan goes on at b.
        std::size_t i = 0;
        while (i < v.size()) {
            std::size_t j = i;
            while (j < v.size() && !kEscapedBytes[static_cast<unsigned char>(v[j])]) ++j;
            put(v.substr(i, j - i));
            if (j == v.size()) break;
            std::string esc;
            if (structure)
                append_markup_escaped(esc, v.substr(j, 1));
            else
                append_equivalence(esc, v.substr(j, 1));
            put(esc);
            i = j + 1;
        }
    }
    std::string_view view() const { return {buf_.data(), n_}; }
    // Only the count goes back to zero; the buffer keeps its size for the next chunk.
    void clear() { n_ = 0; }

  private:
    std::vector<char> buf_;
    std::size_t n_ = 0;
};

// Blanks off both ends (the hot path of the writer: a plain loop, no set search).
inline std::string_view trim_blanks(std::string_view v) {
    std::size_t b = 0, e = v.size();
    while (b < e && v[b] == ' ') ++b;
    while (e > b && v[e - 1] == ' ') --e;
    return v.substr(b, e - b);
}

// The most bytes a column's value can take once escaped (0: unknown, room made when written).
std::size_t value_room(const ColumnPlan& p, const Field& f) {
    switch (p.type) {
        case 'C':
            // Six bytes is the length of the longest predefined XML entities, those for the
            // quotation mark and the apostrophe, so a C(10) column is given 60 bytes.
            return 6 * static_cast<std::size_t>(f.width);
        case 'N':
        case 'F':
            return static_cast<std::size_t>(f.width);
        case 'D':
            return 10;
        case 'L':
            return 5;
        default:
            return 0;
    }
}

}  // namespace

// Appends the rows not marked deleted to the file msxml_toxml has started with the header. After
// an error, chunks already appended stay in the file; the caller, told by true, has to remove it.
bool Xml::dbc_toxml(std::string_view cursor, std::string_view element, std::string_view layout,
                    const std::string& tmp_path, bool structure) {
    ProcedureScope scope("dbc_toxml");
    // An unknown code is treated as Attribute, the same choice as in msxml_toxml, so header and
    // rows agree.
    const Layout lay = layout_from_code(layout).value_or(Layout::Attribute);
    std::string& pending = rt_.work.WCTextoXML;
    try {
        Area* a = rt_.area(cursor);
        if (!a) throw Error(err::kFileNotFound, "alias " + std::string(cursor) + " is not found");
        const std::vector<ColumnPlan> cols = plan(*a, lay, structure);
        // In the Attribute layout the row's element is left open here, the columns add their
        // attributes, and close_row ends it. In the other cases the columns are children and the
        // element is closed by name.
        const std::string open_row = std::string(kRowIndent) + "<" + std::string(element) +
                                     (structure || lay == Layout::Element ? ">\n" : "");
        const std::string close_row =
            structure || lay == Layout::Element
                ? std::string(kRowIndent) + "</" + std::string(element) + ">\n"
                : std::string(" />\n");
        const auto& header = a->table().header();
        // The room for one whole row, so that most puts need no check of their own. In the
        // Attribute layout a C(10) column named abc adds 6 bytes before, 1 after and 60 for the
        // value.
        std::size_t row_room = open_row.size() + close_row.size();
        for (const ColumnPlan& p : cols) {
            const Field& f = header.fields[static_cast<std::size_t>(p.field)];
            row_room += p.before.size() + p.after.size() + value_room(p, f);
        }
        RowText out(std::move(pending));  // a description rendered before goes out first
        // A moved-from string may hold anything, so it is emptied to keep the description from
        // being written twice.
        pending.clear();
        std::uint32_t flushed_block = 1;
        const std::uint32_t count = a->table().record_count();
        const bool memo = a->table().has_memo();
        std::string copy;   // memo reads may move the table's record window
        std::string value;  // values of the other types
        for (std::uint32_t r = 1; r <= count; ++r) {
            const char* rec = a->table().record(r);
            if (engine::format::is_deleted(rec)) continue;
            // Character and number values are views into rec, so a row whose memo columns are
            // decoded in between has to be read from a copy that stays put.
            if (memo) {
                copy.assign(rec, a->table().record_length());
                rec = copy.data();
            }
            out.room(row_room);
            out.put(open_row);
            for (const ColumnPlan& p : cols) {
                const Field& f = header.fields[static_cast<std::size_t>(p.field)];
                out.put(p.before);
                // A null leaves nothing between its markup, unlike a blank number, which is
                // written as 0.
                if (f.nullable() && engine::format::is_null(header, f, rec)) {
                } else if (p.type == 'C') {
                    out.put_text(trim_blanks(engine::format::raw(f, rec)), structure);
                } else if (p.type == 'N' || p.type == 'F') {
                    const std::string_view v = trim_blanks(engine::format::raw(f, rec));
                    // Blank, zero in any spelling and a value with an asterisk become 0; asterisks
                    // are what a number too wide for its column is stored as. So 0.00 gives 0,
                    // while 12.50 goes out as it stands.
                    out.put(v.empty() || all_zero(v) || v.find('*') != std::string_view::npos
                                ? std::string_view("0")
                                : v);
                } else if (p.type == 'D') {
                    const std::string_view v = engine::format::raw(f, rec);
                    // The stored form is year, month, day without separators: 20240315 becomes
                    // 15/03/2024. A date that starts with a blank is an empty one and leaves the
                    // value empty.
                    if (v[0] != ' ') {
                        const char d[10] = {v[6], v[7], '/',  v[4], v[5],
                                            '/',  v[0], v[1], v[2], v[3]};
                        out.put(std::string_view(d, 10));
                    }
                } else if (p.type == 'L') {
                    const char c = engine::format::raw(f, rec)[0];
                    // Anything but these four letters counts as false, a blank included.
                    out.put(c == 'T' || c == 't' || c == 'Y' || c == 'y' ? "true" : "false");
                } else {
                    value.clear();
                    render_value(value, *a, p, rec);
                    // value_room gave 0 for these types, so space is asked for now that the length
                    // is known. row_room is added again because this call must also cover the rest
                    // of the row.
                    out.room(value.size() + row_room);
                    out.put(value);
                }
                out.put(p.after);
            }
            out.put(close_row);
            // The block goes by record number, deleted rows included. With 2000 to a chunk,
            // records 1 to 2000 give block 1 and 2001 gives 2; the text goes out after the first
            // undeleted row of a new block, so that row still belongs to the chunk written.
            const std::uint32_t block = (r + kWriterChunkRows - 1) / kWriterChunkRows;
            if (block != flushed_block) {
                files::append(tmp_path, out.view());
                out.clear();
                flushed_block = block;
            }
        }
        // Writes what is left since the last chunk, and the description even when the table has no
        // rows.
        files::append(tmp_path, out.view());
        return false;
    } catch (...) {  // an Unwind passes through
        const Error e = current_exception_as_error();
        // A failure before the text was taken over, such as an unknown alias, would otherwise
        // leave the description in WCTextoXML for the next table.
        pending.clear();
        report_guarded(e, cursor);
        return true;
    }
}

// Writes the header, then for each table of the list the optional description and the rows, then
// the footer; the first table that fails ends the work. Returns true for failure, but an outgoing
// name that is not plain is thrown to the caller, before the file is started.
bool Xml::msxml_toxml(std::string_view layout, std::string_view list, int kind, bool structure) {
    ProcedureScope scope("msxml_toxml");
    const Layout lay = layout_from_code(layout).value_or(Layout::Attribute);
    auto& w = rt_.work;
    auto& g = rt_.globals;
    if (structure) {
        w.WCPathSnd = path::with_trailing_slash(path::join(rt_.current_folder, "SYS"));
        w.WCpathCor = path::with_trailing_slash(path::join(rt_.current_folder, "CORREO"));
    }
    std::string target_ext = ".XML";
    std::string_view root = structure ? kDataSetRoot : kTransmissionRoot;
    if (kind == 6) {
        // The first 13 characters of the name are exchanged and the rest kept. With a
        // six-character gcsec_ejec the new prefix is 5 + 6 + 2 = 13 characters too, so the length
        // stays the same. The new name is stored back in WCFileTrn and is the one checked below.
        w.WCFileTrn = "FTTNS" + g.gcsec_ejec + "02" +
                      (w.WCFileTrn.size() > 13 ? w.WCFileTrn.substr(13) : std::string());
        target_ext = ".XM2";
        root = kDataSetRoot;
    }
    // The base name is a name from data: it must not lead outside the send folder.
    if (!path::is_plain_name(w.WCFileTrn))
        throw Error(err::kCannotCreateFile,
                    "outgoing file name " + w.WCFileTrn + " is not a plain file name");
    const std::string target = path::concat(w.WCPathSnd, w.WCFileTrn + target_ext);
    // Lies in the same folder as the target, so the closing rename does not move the file
    // elsewhere.
    const std::string tmp = path::concat(w.WCPathSnd, w.WCFileTrn + ".TXT");
    // Taken once, so the header and the footer give the same date and time.
    const LocalDateTime now = rt_.clock().now();

    std::string header = std::string(kDeclaration) + "\n<" + std::string(root) + ">\n";
    if (!structure) {
        if (Area* cx = rt_.area("control_xml")) {
            std::vector<std::uint32_t> rows;
            for (std::uint32_t r = 1; r <= cx->table().record_count(); ++r)
                if (!cx->table().is_deleted(r)) rows.push_back(r);
            auto field = [&](std::uint32_t r, const char* name) {
                const int f = cx->column(name);
                return f < 0 ? std::string() : cx->table().get(r, f).text();
            };
            // The rows were collected by record number, so the order by id_tabla is made here, as
            // a comparison of texts; rows with equal id_tabla keep their record order.
            std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
                return field(a, "id_tabla") < field(b, "id_tabla");
            });
            // Made by the same function from the same c_ name as the element name of the table's
            // rows, so the two match.
            auto tabla_of = [&](std::uint32_t r) {
                return row_element_name("c_" + std::string(text::trim(field(r, "tabla"))), false);
            };
            // In the Attribute layout the element must still be open when this is called; the
            // caller adds the closing text afterwards.
            auto put = [&](std::string& out, const char* name, std::string_view v) {
                if (lay == Layout::Attribute) {
                    out += ' ';
                    out += name;
                    out += "=\"";
                    append_equivalence(out, v);
                    out += '"';
                } else {
                    out += std::string(kColumnIndent) + "<" + name + ">";
                    append_equivalence(out, v);
                    out += std::string("</") + name + ">\n";
                }
            };
            // One element for each different pair of modulo and submodulo, the first row met
            // standing for the pair: rows 01/001, 01/001 and 02/001 give two elements.
            if (lay == Layout::Element && kind == 6) {
                std::vector<std::string> pairs;
                for (std::uint32_t r : rows) {
                    const std::string mod = field(r, "modulo"), sub = field(r, "submodulo");
                    if (std::find(pairs.begin(), pairs.end(), mod + sub) != pairs.end()) continue;
                    pairs.push_back(mod + sub);
                    header += std::string(kRowIndent) + "<c_control_transmision>\n";
                    put(header, "ano_eje", g.gcano_eje);
                    put(header, "sec_ejec", g.gcsec_ejec);
                    // The prefix is again 13 characters when the parts have their full widths: 2
                    // for modulo, 3 for submodulo, 6 for gcsec_ejec and the digits 01.
                    put(header, "archivo",
                        mod + sub + g.gcsec_ejec + "01" +
                            (w.WCFileTrn.size() > 13 ? w.WCFileTrn.substr(13) : std::string()));
                    put(header, "ambiente", g.gcambiente);
                    put(header, "tipo_unidad", g.gctipo_unidad);
                    put(header, "modulo", text::trim(mod));
                    put(header, "submodulo", text::trim(sub));
                    put(header, "sec_area", g.gcsec_area);
                    put(header, "fecha", date_text(now.date));
                    put(header, "hora", time_text(now));
                    put(header, "estado_envio", w.WCflagpnd);
                    put(header, "arc_envio", w.WCFileTrn + ".XML");
                    header += std::string(kRowIndent) + "</c_control_transmision>\n";
                }
            } else {
                for (std::uint32_t r : rows) {
                    header += std::string(kRowIndent) + "<control_xml";
                    if (lay == Layout::Element) header += ">\n";
                    put(header, "tabla", tabla_of(r));
                    put(header, "version", text::trim(field(r, "version")));
                    put(header, "ano_eje", text::trim(field(r, "ano_eje")));
                    put(header, "sec_ejec", text::trim(field(r, "sec_ejec")));
                    header += lay == Layout::Element ? std::string(kRowIndent) + "</control_xml>\n"
                                                     : std::string(" />\n");
                }
            }
        }
    }

    bool failed = false;
    try {
        files::write(tmp, header);
    } catch (...) {  // an Unwind passes through
        report_guarded(current_exception_as_error(),
                       rt_.is_open("control_xml") ? "control_xml" : "");
        return true;
    }
    runtime::NameList* tables = rt_.list(list);
    std::string last_cursor;  // the cursor written last is the current one for the footer
    if (tables) {
        for (const std::string& t : *tables) {
            const std::string cursor = "c_" + t;
            // A table without its cursor is left out and does not count as a failure.
            if (!rt_.is_open(cursor)) continue;
            last_cursor = cursor;
            const std::string element = row_element_name(cursor, structure);
            if (structure && dbc_struct_toxml(cursor, element, layout)) {
                failed = true;
                break;
            }
            if (dbc_toxml(cursor, element, layout, tmp, structure)) {
                failed = true;
                break;
            }
        }
    }
    if (!failed) {
        std::string footer;
        // In both cases root was set to kDataSetRoot above, so this closes the element the header
        // opened.
        if (kind == 6 || structure) {
            footer = "</" + std::string(kDataSetRoot) + ">\n";
        } else {
            const std::string fecha = date_text(now.date), hora = time_text(now);
            if (lay == Layout::Attribute) {
                footer = std::string(kRowIndent) + "<control_transaccion fecha=\"" + fecha +
                         "\" hora=\"" + hora +
                         "\" sourcedata=\"\" observacion=\"Creacion de la transaccion XML\" />\n" +
                         std::string(kRowIndent) + "<observacion_transaccion fecha=\"" + fecha +
                         "\" hora=\"" + hora + "\" storage=\"\" observacion=\"\" />\n";
            } else {
                // Puts the value in unescaped; it is given dates, times and fixed texts only.
                auto el = [](const char* n, std::string_view v) {
                    return std::string(kColumnIndent) + "<" + n + ">" + std::string(v) + "</" + n +
                           ">\n";
                };
                footer = std::string(kRowIndent) + "<control_transaccion>\n" + el("fecha", fecha) +
                         el("hora", hora) + el("sourcedata", "") +
                         el("observacion", "Creacion de la transaccion XML") +
                         std::string(kRowIndent) + "</control_transaccion>\n" +
                         std::string(kRowIndent) + "<observacion_transaccion>\n" +
                         el("fecha", fecha) + el("hora", hora) + el("storage", "") +
                         el("observacion", "") + std::string(kRowIndent) +
                         "</observacion_transaccion>\n";
            }
            footer += "</" + std::string(root) + ">\n";
        }
        try {
            files::append(tmp, footer);
            // The final name is given only once the closing element is in; a failure of the append
            // or of the rename fails the whole file.
            files::rename(tmp, target);
        } catch (...) {  // an Unwind passes through
            report_guarded(current_exception_as_error(), last_cursor);
            failed = true;
        }
    }
    // Chunks appended before the failure would otherwise stay in the send folder.
    if (failed) files::remove(tmp);
    return failed;
}

}  // namespace zorp::zpcorreo
