// The reader: msxml_loadxml, obtienetexto, crea_cursor_entry. The file is scanned once as a
// stream (xml_stream.h); every row node goes to its table in document order, which gives the
// same cursors as walking the tables in list order, since each table fills its own cursor. A
// table named k times in the list is read k times: the k-th pass of the file serves the k-th
// naming. When the file turns out not to parse, everything the pass did is undone.
#include "engine/format/record.h"
#include "engine/table/record_row.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"
#include "libs/zpcorreo/xml_stream.h"

#include "engine/dbc/tags.h"
#include "platform/calendar.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace zorp::zpcorreo {

using engine::Type;
using engine::Value;
using engine::table::FieldSpec;
using runtime::Area;

namespace {

struct Extra {
    std::string_view name;
    char type;
    int width;
};

// Columns the merge needs that the table lacks, by cursor name (upper case).
std::vector<Extra> extra_columns(std::string_view cursor) {
    const std::string c = text::upper(cursor);
    if (c == "C_RENDICION_DETALLE_TMP") return {{"fecha_doc", 'D', 0}, {"cod_doc", 'C', 3}};
    if (c == "C_PP_FORMULACION_GASTOS")
        return {{"funcion", 'C', 2},
                {"programa", 'C', 3},
                {"sub_programa", 'C', 4},
                {"act_proy", 'C', 7}};
    if (c == "C_PADRON_PERSONA_LOG" || c == "C_PERSONAL_TITULAR_DET_LOG" ||
        c == "C_PERSONAL_BENEFICIARIO_LOG")
        return {{"fecha_inactivacion", 'D', 0}};
    if (c == "C_TIPO_MONTO") return {{"sec_ejec", 'C', 6}};
    if (c == "C_TMP_COMPONENTE_EJEC")
        return {
            {"act_proy", 'C', 7},       {"componente", 'C', 7},          {"sec_act_proy", 'C', 7},
            {"sec_componente", 'C', 7}, {"sec_componente_ejec", 'C', 4}, {"estado_envio", 'C', 1}};
    if (c == "C_CONTROL_TRANSMISION") return {{"tipo_unidad", 'C', 1}};
    return {};
}

ColumnShape shape_of(const engine::format::Field& f) {
    return {engine::table::value_type_of(f.type), f.width, f.decimals};
}

bool contains(const std::vector<std::string>& names, std::string_view n) {
    for (const auto& x : names)
        if (text::iequal(x, n)) return true;
    return false;
}

// A cursor's state before the pass, so that a file found malformed can be undone.
struct Undo {
    std::string alias;
    bool existed = false;
    std::uint32_t records = 0;
};

// A described column's name: an identifier of ASCII letters, digits and '_' (the file's
// names become field names); others are left out.
bool column_name_ok(std::string_view n) {
    if (n.empty() || n.size() > 128 || (n[0] >= '0' && n[0] <= '9')) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}
constexpr std::size_t kMaxColumns = 254;  // a table's field count

// Where a field of a row goes: its column and how its text is converted.
struct Column {
    int field = -1;
    char type = 'C';
    ColumnShape shape;
    Padding padding = Padding::None;
};

// A row layout the parsing threads may convert: the field names in order, their columns,
// and the cursor's record layout.
struct Published {
    std::vector<std::string> names;
    std::vector<Column> columns;
    engine::format::DbfHeader header;
    std::string blank;
    std::string table;
};

// One table of the list during one pass.
struct TableRead {
    std::string table;   // T as the list spells it
    std::string cursor;  // c_ + T
    std::uint64_t nodes = 0;
    std::size_t description_children = 0;
    // Field-name -> column cache for rows laid out like the previous one.
    std::vector<std::string> last_names;
    std::vector<Column> last_columns;
    // The layout the parsing threads convert with (set by the caller's thread, read by them),
    // and every layout published in the pass, kept alive until no parsing thread runs.
    std::shared_ptr<std::atomic<const Published*>> published =
        std::make_shared<std::atomic<const Published*>>(nullptr);
    std::vector<std::shared_ptr<const Published>> kept;
    Area* last_cursor = nullptr;  // the cursor the mapping was made for (valid during a pass)
    std::string blank;            // that cursor's blank row
    int archivo = -1, arc_envio = -1;
};

}  // namespace

Value Xml::obtienetexto(std::string_view table, std::string_view cursor, std::string_view column,
                        std::string_view text) {
    Area* c = rt_.area(cursor);
    if (!c) return Value::character(std::string(text));
    const int f = c->column(column);
    if (f < 0) return Value::character(std::string(text));
    return read_value(table, column, shape_of(c->table().fields()[static_cast<std::size_t>(f)]),
                      text);
}

void Xml::crea_cursor_entry(std::string_view columns, std::string_view table,
                            std::string_view cursor) {
    ProcedureScope scope("crea_cursor_entry");
    if (rt_.is_open(cursor)) return;
    Area* t = rt_.area(table);
    if (!t) throw Error(err::kFileNotFound, "table " + std::string(table) + " is not open");
    std::vector<FieldSpec> specs;
    std::vector<std::string> names;
    auto take = [&](std::string_view name) {
        const int f = t->column(name);
        if (name.empty() || f < 0 || contains(names, name)) return;
        FieldSpec s = t->table().fields()[static_cast<std::size_t>(f)].spec();
        s.autoincrement = false;
        specs.push_back(s);
        names.push_back(t->column_name(f));
    };
    for (std::string_view rest = columns; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = text::trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        take(name);
    }
    // The key of the tag made with c_Pp_Meta names its columns: the cursor has them even when
    // the first row did not carry them.
    const bool pp_meta = text::iequal(cursor, "c_Pp_Meta");
    if (pp_meta)
        for (std::string_view key_column : {"ano_eje", "sec_ejec", "sec_meta"}) take(key_column);
    auto add = [&](std::string_view name, char type, int width) {
        if (contains(names, name)) return;
        FieldSpec s;
        s.type = type;
        s.width = width;
        specs.push_back(s);
        names.emplace_back(name);
    };
    for (const Extra& e : extra_columns(cursor)) add(e.name, e.type, e.width);
    add("estado_envio_tul", 'C', 1);
    add("archivo", 'C', 40);
    runtime::Area& created =
        rt_.create_cursor(std::string(cursor), std::move(specs), std::move(names));
    if (pp_meta && created.column("ano_eje") >= 0 && created.column("sec_ejec") >= 0 &&
        created.column("sec_meta") >= 0)
        add_cursor_tag(created, "sec_meta", "archivo+ano_eje+sec_ejec+sec_meta");

    // Companion cursors for the formulation merge.
    if (text::iequal(cursor, "c_Pp_Formulacion_Gastos")) {
        select_cursor("Pp_Formulacion_Pliego_Cab_Tap", "cur_Pp_Formulacion_Pliego_Cab_Tap",
                      "pliego_cab",
                      "ano_eje+sec_ejec+tipo_presupuesto+origen+fuente_financ+tipo_act_proy");
        select_cursor("Pp_Formulacion_Pliego_Det_Tap", "cur_Pp_Formulacion_Pliego_Det_Tap",
                      "fp_pliego",
                      "ano_eje+sec_ejec+tipo_presupuesto+sec_ejec_ue+origen+fuente_financ+"
                      "tipo_act_proy");
    }
}

void Xml::select_cursor(std::string_view table, std::string_view cursor, std::string_view tag,
                        std::string_view key) {
    ProcedureScope scope("select_cursor");
    Area* t = rt_.area(table);
    if (!t) return;
    std::vector<FieldSpec> specs;
    std::vector<std::string> names;
    for (int f = 0; f < t->table().field_count(); ++f) {
        FieldSpec s = t->table().fields()[static_cast<std::size_t>(f)].spec();
        s.autoincrement = false;
        specs.push_back(s);
        names.push_back(t->column_name(f));
    }
    runtime::Area& c = rt_.create_cursor(std::string(cursor), std::move(specs), std::move(names));
    add_cursor_tag(c, tag, key);
}

void add_cursor_tag(runtime::Area& cursor, std::string_view tag, std::string_view key) {
    // The key names columns; the cursor's DBF fields may carry shortened names.
    std::string dbf_key;
    for (std::string_view rest = key; !rest.empty();) {
        const std::size_t plus = rest.find('+');
        const std::string_view name = text::trim(rest.substr(0, plus));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        const int f = cursor.column(name);
        if (f < 0)
            throw Error(err::kFieldNotFound, "field " + std::string(name) + " not found in " +
                                                 cursor.alias + " for tag " + std::string(tag));
        if (!dbf_key.empty()) dbf_key += '+';
        dbf_key += cursor.table().fields()[static_cast<std::size_t>(f)].name;
    }
    engine::dbc::tags::NewTag t;
    t.name = tag;
    t.key = dbf_key;
    engine::dbc::tags::add(cursor.table(), t);
    cursor.set_order("");  // left in physical order
}

namespace {

// Collects the passes over one file and applies the rows of one pass.
class Pass {
  public:
    Pass(Xml& xml, runtime::Runtime& rt, Layout layout, bool structure, std::string key44)
        : xml_(xml),
          rt_(rt),
          layout_(layout),
          structure_(structure),
          key_(std::move(key44)),
          tag_(key_.empty() ? std::string() : row_tag(key_)) {}

    void add_table(const std::string& table) {
        TableRead t;
        t.table = table;
        t.cursor = "c_" + table;
        by_element_.emplace("c_" + text::lower(table), reads_.size());
        reads_.push_back(std::move(t));
    }

    // Scans the file; returns whether it parsed. Undoes its rows when it did not.
    bool run(const std::string& path) {
        remember_state();
        ScanOptions options;
        options.wanted = [&](std::string_view name) {
            return by_element_.count(std::string(name));
        };
        options.on_restart = [&] {
            undo();
            for (TableRead& t : reads_) {
                t.nodes = 0;
                t.description_children = 0;
                t.last_names.clear();
                t.last_columns.clear();
                t.last_cursor = nullptr;
                t.published->store(nullptr);  // the parsing threads have ended here
                t.kept.clear();
            }
        };
        options.convert = [this](const XmlRow& row, std::string& out) { return convert(row, out); };
        ScanResult r;
        try {
            r = scan_rows(path, options, [&](const XmlRow& row) { on_row(row); });
        } catch (...) {
            undo();  // a row that could not be stored: the file leaves nothing behind
            throw;
        }
        if (!r.parsed) undo();
        // Text that cannot be converted is no file with nothing in it: the caller must know.
        if (!r.unreadable_encoding.empty())
            throw Error(err::kGeneric, "file " + text::cp1252(path) + " is in the encoding " +
                                           r.unreadable_encoding +
                                           ", whose text cannot be converted");
        return r.parsed;
    }

  private:
    void remember_state() {
        for (const TableRead& t : reads_) {
            Area* a = rt_.area(t.cursor);
            undo_.push_back({t.cursor, a != nullptr, a ? a->table().record_count() : 0});
        }
        for (const char* companion :
             {"cur_Pp_Formulacion_Pliego_Cab_Tap", "cur_Pp_Formulacion_Pliego_Det_Tap"})
            undo_.push_back({companion, rt_.is_open(companion), 0});
    }

    void undo() {
        for (const Undo& u : undo_) {
            Area* a = rt_.area(u.alias);
            if (!a) continue;
            if (!u.existed) {
                rt_.close(u.alias);
            } else if (a->table().record_count() > u.records) {
                truncate(*a, u.records);
            }
        }
    }

    // A cursor back to its first `records` rows: copied into a fresh cursor of its shape, with
    // its index tags, order and record pointer as they were.
    void truncate(Area& a, std::uint32_t records) {
        std::vector<FieldSpec> specs;
        for (const auto& f : a.table().fields()) specs.push_back(f.spec());
        auto fresh = engine::table::Table::create_cursor(a.alias, specs);
        for (std::uint32_t r = 1; r <= records; ++r) {
            std::string image = fresh.blank_record();
            for (int f = 0; f < a.table().field_count(); ++f)
                fresh.put(image.data(), f, a.table().get(r, f));
            fresh.append_record(image.data(), false);
            if (a.table().is_deleted(r)) fresh.set_deleted(r, true);
        }
        for (const engine::table::TagInfo& tag : engine::dbc::tags::list(a.table())) {
            engine::dbc::tags::NewTag t;
            t.name = tag.name;
            t.key = tag.key;
            t.filter = tag.for_clause;
            t.descending = tag.descending;
            t.candidate = tag.candidate;
            t.unique = tag.unique;
            engine::dbc::tags::add(fresh, t);
        }
        std::string alias = a.alias;
        std::vector<std::string> columns = a.columns;
        std::string order = a.order(), primary_tag = a.primary_tag, primary_key = a.primary_key;
        const std::uint32_t recno = std::min(a.recno(), records);
        Area& restored = rt_.open_cursor(std::move(alias), std::move(fresh), std::move(columns));
        restored.set_order(order);
        restored.primary_tag = std::move(primary_tag);
        restored.primary_key = std::move(primary_key);
        restored.go(recno);
    }

    void on_row(const XmlRow& row) {
        const auto it = by_element_.find(std::string(row.name));
        if (it == by_element_.end()) return;
        TableRead& t = reads_[it->second];
        ++t.nodes;
        if (structure_) return structure_row(t, row);
        if (layout_ == Layout::Element && !row.has_child_nodes) return;
        data_row(t, row);
    }

    // A row's fields: its attributes in the attribute layout, its child elements otherwise.
    struct FieldText {
        std::string_view name, text;
    };
    std::size_t field_count(const XmlRow& row) const {
        return layout_ == Layout::Attribute ? row.attributes.size() : row.children.size();
    }
    FieldText field_at(const XmlRow& row, std::size_t i) const {
        if (layout_ == Layout::Attribute) return {row.attributes[i].name, row.attributes[i].value};
        return {row.children[i].name, row.children[i].text};
    }
    template <class Fn>
    void for_fields(const XmlRow& row, Fn&& fn) const {
        for (std::size_t i = 0, n = field_count(row); i < n; ++i) {
            const FieldText f = field_at(row, i);
            fn(f.name, f.text);
        }
    }

    void data_row(TableRead& t, const XmlRow& row) {
        Area* c = t.last_cursor ? t.last_cursor : rt_.area(t.cursor);
        if (!c) {
            Area* table = rt_.area(t.table);
            if (!table) return;  // without its table a data file's rows have no columns
            std::string list;
            bool shared = false;
            for_fields(row, [&](std::string_view name, std::string_view) {
                if (table->column(name) < 0) return;
                shared = true;
                if (!list.empty()) list += ',';
                list.append(name);
            });
            // A row sharing no field with the table carries nothing for it: the cursor is made
            // by the first row that does.
            if (!shared) return;
            xml_.crea_cursor_entry(list, t.table, t.cursor);
            c = rt_.area(t.cursor);
            if (!c) return;
        }
        engine::table::Table& tbl = c->table();
        if (!row.converted.empty() && row.converted.size() == tbl.record_length() &&
            t.last_cursor == c) {
            image_.assign(row.converted);  // converted on a parsing thread
            finish_row(t, tbl);
            return;
        }
        // The cursor's own blank row: another cursor's of the same length may differ in its
        // binary fields (an integer is blank as zero bytes, a character field as blanks).
        if (t.last_cursor != c || t.blank.size() != tbl.record_length())
            t.blank = tbl.blank_record();
        image_ = t.blank;
        // Columns of this row's fields, reusing the previous row's mapping when laid out alike.
        std::size_t i = 0;
        bool same = true;
        for_fields(row, [&](std::string_view name, std::string_view) {
            if (same && (i >= t.last_names.size() || t.last_names[i] != name)) same = false;
            ++i;
        });
        if (!same || i != t.last_names.size() || t.last_cursor != c) {
            t.last_names.clear();
            t.last_columns.clear();
            for_fields(row, [&](std::string_view name, std::string_view) {
                t.last_names.emplace_back(name);
                t.last_columns.push_back(column_plan(t, *c, name));
            });
            t.last_cursor = c;
            t.archivo = c->column("archivo");
            t.arc_envio = c->column("arc_envio");
            publish(t, tbl);
        }
        i = 0;
        for_fields(row, [&](std::string_view name, std::string_view text) {
            const Column& col = t.last_columns[i++];
            if (col.field >= 0) store(tbl, col, t.table, name, text);
        });
        finish_row(t, tbl);
    }

    // The row tag and the file's own name, then the append.
    void finish_row(TableRead& t, engine::table::Table& tbl) {
        if (t.archivo >= 0) {
            const auto& field = tbl.fields()[static_cast<std::size_t>(t.archivo)];
            const std::string_view v = engine::format::raw(field, image_.data());
            if (v.find_first_not_of(' ') == std::string_view::npos)
                tbl.put(image_.data(), t.archivo, Value::character(tag_));
        }
        if (t.arc_envio >= 0 && !key_.empty()) {
            const auto& field = tbl.fields()[static_cast<std::size_t>(t.arc_envio)];
            const std::string_view v = text::rtrim(engine::format::raw(field, image_.data()));
            if (text::iequal(v, key_)) tbl.put(image_.data(), t.arc_envio, Value::character(key_));
        }
        tbl.append_record(image_.data(), true);
    }

    // A plain decimal text ("-12.5", "3") written straight into an N field of that width and
    // decimals, right-aligned; false when the text is of another form or does not fit.
    static bool plain_decimal(std::string_view t, int width, int decimals, char* at) {
        if (t.empty() || t.size() > 40) return false;
        const bool negative = t[0] == '-';
        std::size_t i = negative ? 1 : 0;
        const std::size_t int_begin = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        std::string_view int_part = t.substr(int_begin, i - int_begin);
        std::string_view frac;
        if (i < t.size() && t[i] == '.') {
            const std::size_t fb = ++i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
            frac = t.substr(fb, i - fb);
        }
        if (i != t.size() || (int_part.empty() && frac.empty())) return false;
        if (static_cast<int>(frac.size()) > decimals) return false;  // rounding: the general path
        while (int_part.size() > 1 && int_part[0] == '0') int_part.remove_prefix(1);
        if (int_part.empty()) int_part = "0";
        bool zero = int_part == "0";
        for (char c : frac) zero = zero && c == '0';
        char buf[64];
        std::size_t n = 0;
        if (negative && !zero) buf[n++] = '-';
        std::memcpy(buf + n, int_part.data(), int_part.size());
        n += int_part.size();
        if (decimals > 0) {
            buf[n++] = '.';
            if (!frac.empty()) std::memcpy(buf + n, frac.data(), frac.size());
            n += frac.size();
            for (int k = static_cast<int>(frac.size()); k < decimals; ++k) buf[n++] = '0';
        }
        if (static_cast<int>(n) > width) return false;
        std::memset(at, ' ', static_cast<std::size_t>(width) - n);
        std::memcpy(at + (static_cast<std::size_t>(width) - n), buf, n);
        return true;
    }

    // Lets the parsing threads convert rows laid out as this one (no memo column among them).
    void publish(TableRead& t, engine::table::Table& tbl) {
        auto p = std::make_shared<Published>();
        p->names = t.last_names;
        p->columns = t.last_columns;
        p->header = tbl.header();
        p->blank = tbl.blank_record();
        p->table = t.table;
        for (const Column& col : p->columns)
            if (col.field >= 0 && (col.type == 'M' || col.type == 'G' || col.type == 'W')) return;
        t.kept.push_back(p);
        t.published->store(p.get(), std::memory_order_release);
    }

  public:
    // ScanOptions::convert: on a parsing thread, a row laid out as the published one becomes
    // its record image.
    bool convert(const XmlRow& row, std::string& out) const {
        if (structure_ || (layout_ == Layout::Element && !row.has_child_nodes)) return false;
        const auto it = by_element_.find(std::string(row.name));
        if (it == by_element_.end()) return false;
        const TableRead& t = reads_[it->second];
        const Published* p = t.published->load(std::memory_order_acquire);
        if (!p) return false;
        const std::size_t n = field_count(row);
        if (n != p->names.size()) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (field_at(row, i).name != p->names[i]) return false;
        out = p->blank;
        for (std::size_t i = 0; i < n; ++i) {
            const Column& col = p->columns[i];
            if (col.field < 0) continue;
            const auto [name, text] = field_at(row, i);
            if (!store_into(p->header, out.data(), col, p->table, name, text)) return false;
        }
        return true;
    }

  private:
    static Column column_plan(const TableRead& t, const Area& c, std::string_view name) {
        Column col;
        col.field = c.column(name);
        if (col.field < 0) return col;
        const auto& f = c.table().fields()[static_cast<std::size_t>(col.field)];
        col.shape = shape_of(f);
        col.type = f.type;
        col.padding = code_column_padding(t.table, name);
        return col;
    }

    // Stores a field's text into the row image: the common types straight into their bytes
    // (the record layout of the format layer), the others through a Value.
    void store(engine::table::Table& tbl, const Column& col, std::string_view table,
               std::string_view name, std::string_view text) {
        if (!store_into(tbl.header(), image_.data(), col, table, name, text))
            tbl.put(image_.data(), col.field, read_value(table, name, col.shape, text));
    }

    // The same without the table: false for memo columns, whose text goes to the memo file.
    // Safe on any thread (reads only `header`).
    static bool store_into(const engine::format::DbfHeader& header, char* image, const Column& col,
                           std::string_view table, std::string_view name, std::string_view text) {
        const auto& f = header.fields[static_cast<std::size_t>(col.field)];
        char* at = image + f.offset;
        const std::size_t width = static_cast<std::size_t>(f.width);
        switch (col.type) {
            case 'C': {
                if (col.padding == Padding::Always ||
                    (col.padding == Padding::WhenNotEmpty && !text.empty())) {
                    const std::string padded = text::pad_left(text, f.width, '0');
                    std::memcpy(at, padded.data(), width);
                    return true;
                }
                const std::size_t n = std::min(width, text.size());
                if (n > 0) std::memcpy(at, text.data(), n);
                std::memset(at + n, ' ', width - n);
                return true;
            }
            case 'N':
            case 'F': {
                if (plain_decimal(text, f.width, f.decimals, at)) return true;
                const double v = read_value(table, name, col.shape, text).as_number();
                if (!engine::format::format_numeric(v, f.width, f.decimals, at))
                    engine::format::format_numeric(0, f.width, f.decimals, at);
                return true;
            }
            case 'D': {
                if (text.size() == 10 && text[2] == '/' && text[5] == '/') {
                    // dd/mm/yyyy, the writer's own form
                    const auto digit = [&](std::size_t k) {
                        return text[k] >= '0' && text[k] <= '9';
                    };
                    if (digit(0) && digit(1) && digit(3) && digit(4) && digit(6) && digit(7) &&
                        digit(8) && digit(9)) {
                        const int day = (text[0] - '0') * 10 + (text[1] - '0');
                        const int month = (text[3] - '0') * 10 + (text[4] - '0');
                        const int year = (text[6] - '0') * 1000 + (text[7] - '0') * 100 +
                                         (text[8] - '0') * 10 + (text[9] - '0');
                        if (!valid_civil(year, month, day)) return true;
                        std::memcpy(at, text.data() + 6, 4);
                        std::memcpy(at + 4, text.data() + 3, 2);
                        std::memcpy(at + 6, text.data(), 2);
                        return true;
                    }
                }
                const auto d = text.empty() ? std::nullopt : parse_interchange_date(text);
                if (!d || d->empty()) return true;
                const CivilDate cd = civil_from_jdn(d->jdn);
                char buf[32];
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", cd.year, cd.month, cd.day);
                std::memcpy(at, buf, 8);
                return true;
            }
            case 'L':
                *at = text::starts_with_ci(text, "true") ? 'T' : 'F';
                return true;
            case 'M':
            case 'G':
            case 'W':
                return false;
            default:
                engine::format::encode(header, f, image, read_value(table, name, col.shape, text),
                                       std::string(table));
                return true;
        }
    }

    void structure_row(TableRead& t, const XmlRow& row) {
        if (t.nodes == 1) {
            t.description_children = row.children.size();
            if (rt_.is_open(t.cursor)) return;
            std::vector<FieldSpec> specs;
            std::vector<std::string> names;
            for (const XmlChild& col : row.children) {
                if (!column_name_ok(col.name) || contains(names, col.name)) continue;
                std::optional<FieldSpec> s = described_field(col);
                if (!s) continue;
                specs.push_back(*s);
                names.emplace_back(col.name);
                if (specs.size() == kMaxColumns) break;
            }
            if (specs.empty()) return;
            try {
                rt_.create_cursor(t.cursor, std::move(specs), std::move(names));
            } catch (const Unwind&) {
                throw;
            } catch (const Error&) {
                // A description no cursor can have (rows too long): the table gets no cursor.
            }
            return;
        }
        Area* c = rt_.area(t.cursor);
        if (!c) return;
        engine::table::Table& tbl = c->table();
        if (t.last_cursor != c || t.blank.size() != tbl.record_length()) {
            t.last_cursor = c;
            t.blank = tbl.blank_record();
            t.last_names.clear();
            t.last_columns.clear();
        }
        image_ = t.blank;
        const std::size_t n = std::min(row.children.size(), t.description_children);
        for (std::size_t k = 0; k < n; ++k) {
            const XmlChild& col = row.children[k];
            // Rows list their columns alike: the plan of the column at this place is reused
            // while its name is the same.
            if (k >= t.last_names.size()) {
                t.last_names.resize(k + 1);
                t.last_columns.resize(k + 1);
            }
            if (t.last_names[k] != col.name) {
                t.last_names[k] = col.name;
                t.last_columns[k] = column_plan(t, *c, col.name);
            }
            const Column& plan = t.last_columns[k];
            if (plan.field < 0) continue;
            for (const XmlAttribute& a : col.attributes)
                store(tbl, plan, t.table, col.name, a.value);
        }
        tbl.append_record(image_.data(), true);
    }

    // A column from its description (type, width, precision); nullopt for an unknown type.
    static std::optional<FieldSpec> described_field(const XmlChild& col) {
        std::string_view type, width, precision;
        for (const XmlAttribute& a : col.attributes) {
            if (a.name == "type") type = a.value;
            if (a.name == "width") width = a.value;
            if (a.name == "precision") precision = a.value;
        }
        if (type.size() != 1) return std::nullopt;
        FieldSpec s;
        s.type = text::upper(type[0]);
        // Clamped while still a double: text such as "1e30" does not fit an int.
        auto small = [](double v) { return v > 0 ? static_cast<int>(std::min(v, 1000.0)) : 0; };
        const int w = small(leading_number(width));
        const int d = small(leading_number(precision));
        switch (s.type) {
            case 'C':
                s.width = std::clamp(w > 0 ? w : 254, 1, 254);
                break;
            case 'N':
            case 'F':
                s.width = std::clamp(w > 0 ? w : 20, 1, 20);
                s.decimals = std::clamp(d, 0, std::max(0, s.width - 2));
                break;
            case 'B':
                s.decimals = std::clamp(d, 0, 18);
                break;
            case 'D':
            case 'T':
            case 'L':
            case 'I':
            case 'Y':
            case 'M':
                break;
            default:
                return std::nullopt;
        }
        return s;
    }

    Xml& xml_;
    runtime::Runtime& rt_;
    Layout layout_;
    bool structure_;
    std::string key_;
    std::string tag_;
    std::vector<TableRead> reads_;
    std::unordered_map<std::string, std::size_t> by_element_;
    std::vector<Undo> undo_;
    std::string image_;
};

}  // namespace

void Xml::msxml_loadxml(std::string_view layout, const std::string& path, std::string_view list,
                        bool structure) {
    ProcedureScope scope("msxml_loadxml");
    const Layout lay = layout_from_code(layout).value_or(Layout::Attribute);
    const std::string key44 = file_key(path);
    // Pass k reads the tables named for the k-th time (compared without case); a list without
    // tables still has its file parsed once, for the verdict.
    std::vector<Pass> passes;
    std::map<std::string, int> seen;
    if (runtime::NameList* tables = rt_.list(list))
        for (const std::string& t : *tables) {
            const int k = seen[text::lower(t)]++;
            while (static_cast<int>(passes.size()) <= k)
                passes.emplace_back(*this, rt_, lay, structure, key44);
            passes[static_cast<std::size_t>(k)].add_table(t);
        }
    if (passes.empty()) passes.emplace_back(*this, rt_, lay, structure, key44);
    // The status names a data file once it is known to parse, whether or not it holds rows
    // of the listed tables.
    bool first = true;
    for (Pass& p : passes) {
        if (!p.run(path)) break;
        if (first && !structure) rt_.ui().status("Leyendo Archivo : " + text::cp1252(path) + "...");
        first = false;
    }
    if (!structure) dbc_loadxml(key44);
}

}  // namespace zorp::zpcorreo
