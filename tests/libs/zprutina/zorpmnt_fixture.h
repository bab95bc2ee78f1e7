// A small installation for the schema maintenance tests: a database whose tables meet every
// rule of the maintenance once, the dictionary cursors that steer it, and a dump of the
// database (structures, rows, tags) to compare runs by.
#pragma once

#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "engine/value/value.h"
#include "libs/crypto/password.h"
#include "libs/runtime/runtime.h"
#include "platform/datetime.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zorp::zprutina::fixture {

using engine::Value;
using engine::dbc::ColumnSpec;

inline Value c(std::string s) {
    return Value::character(std::move(s));
}
inline Value n(double v) {
    return Value::numeric(v);
}
inline Value d(int y, int m, int day) {
    return Value::date(engine::Date{to_jdn(CivilDate{y, m, day})});
}

inline constexpr const char* kAdminPassword = "clave-inicial";

// Appends rows (values in field order; a null Value leaves the field blank).
inline void fill(engine::dbc::Catalog& cat, const std::string& table,
                 const std::vector<std::vector<Value>>& rows) {
    auto t = engine::table::Table::open(cat.table_path(table));
    for (const auto& row : rows) {
        const std::uint32_t r = t.append_blank();
        for (std::size_t f = 0; f < row.size(); ++f)
            if (!row[f].is_null()) t.set(r, static_cast<int>(f), row[f]);
    }
    t.close();
}

inline void tag(engine::dbc::Catalog& cat, const std::string& table, const std::string& key,
                const std::string& name) {
    auto t = engine::table::Table::open(cat.table_path(table));
    engine::dbc::index_on(cat, t, table, key, name);
}

// DATA/ZORP.DBC under `root` with the tables the dictionary below acts on.
inline void build_database(const std::string& root) {
    const std::string data = root + "/DATA";
    files::make_dirs(data);
    auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
    engine::dbc::Catalog cat{&db, data};
    auto col = [](const char* name, char type, int w = 0, int dec = 0) {
        return ColumnSpec{name, type, w, dec, false, {}};
    };
    // Listed for dropping and for creating: dropped, then made anew from the dictionary.
    engine::dbc::create_table(cat, "Old_Tabla", {col("viejo", 'C', 5)});
    fill(cat, "Old_Tabla", {{c("uno")}, {c("dos")}});
    // Listed for dropping without cod_credito: keeps its rows, loses its tags.
    engine::dbc::create_table(cat, "CREDITO", {col("cod", 'C', 4), col("monto", 'N', 12, 2)});
    fill(cat, "CREDITO", {{c("C001"), n(10)}, {c("C002"), n(20.5)}});
    tag(cat, "CREDITO", "cod", "cod");
    // An old exchange-rate table (with organismo) and the table its rows go to.
    engine::dbc::create_table(
        cat, "tipo_cambio",
        {col("organismo", 'C', 3), col("fecha", 'D'), col("importe", 'N', 10, 4)});
    fill(cat, "tipo_cambio",
         {{c("001"), d(2006, 1, 2), n(3.4)},
          {c("001"), d(2006, 1, 3), n(3.5)},
          {c("002"), d(2006, 1, 2), n(3.3)}});
    engine::dbc::create_table(
        cat, "Tipo_Cambio_Mep",
        {col("organismo", 'C', 3), col("fecha", 'D'), col("importe", 'N', 10, 4)});
    fill(cat, "Tipo_Cambio_Mep", {{c("001"), d(2006, 1, 2), n(3.4)}});
    // The old supplier tables.
    engine::dbc::create_table(cat, "Proveedor_Servicio",
                              {col("proveedor_servicio_id", 'C', 6), col("nombre", 'C', 20)});
    engine::dbc::create_table(cat, "Pago_Servicio", {col("pago", 'C', 6)});
    // The table whose columns change; a memo keeps its text through the changes.
    engine::dbc::create_table(
        cat, "Clientes",
        {col("codigo", 'C', 4), col("nombre", 'C', 20), col("zona", 'C', 2), col("nota", 'M')});
    fill(cat, "Clientes",
         {{c("A001"), c("Ana"), c("NO"), Value::memo("primera nota")},
          {c("B002"), c("Beto"), c("SU"), Value::memo("segunda")}});
    {
        auto t = engine::table::Table::open(cat.table_path("Clientes"));
        engine::dbc::add_primary_key(cat, t, "Clientes", "codigo", "codigo");
        engine::dbc::index_on(cat, t, "Clientes", "zona+codigo", "zona_cod");
        engine::dbc::index_on(cat, t, "Clientes", "codigo + zona", "cod_zona");
        engine::dbc::index_on(cat, t, "Clientes", "UPPER(nombre)", "nombre");
    }
    // Initial rows: Par_Ope holds only a deleted record; Users has no administrator.
    engine::dbc::create_table(cat, "Par_Ope",
                              {col("ano_proceso", 'C', 4), col("mes_proceso", 'C', 2)});
    fill(cat, "Par_Ope", {{c("2005"), c("12")}});
    {
        auto t = engine::table::Table::open(cat.table_path("Par_Ope"));
        t.set_deleted(1, true);
    }
    engine::dbc::create_table(
        cat, "Users",
        {col("cuser_id", 'C', 8), col("cuserlname", 'C', 30), col("cpassword", 'C', 120),
         col("tipo_ue", 'C', 2), col("sec_ejec", 'C', 6), col("cmenu_id", 'C', 2),
         col("cestado", 'N', 1)});
    fill(cat, "Users", {{c("PROCESOS"), c("Version")}});
}

// The dictionary cursors as the configuration loading leaves them: c_Sys_Drop, c_Sys_File,
// c_Sys_Flds, c_Sys_Indi, c_Sys_Modi.
inline void load_dictionary(runtime::Runtime& rt) {
    using engine::table::FieldSpec;
    auto cursor = [&](const char* alias, std::vector<FieldSpec> specs,
                      std::vector<std::string> names, const std::vector<std::vector<Value>>& rows) {
        runtime::Area& a = rt.create_cursor(alias, specs, names);
        for (const auto& row : rows) {
            std::vector<std::pair<int, Value>> values;
            for (std::size_t f = 0; f < row.size(); ++f)
                if (!row[f].is_null()) values.emplace_back(static_cast<int>(f), row[f]);
            a.insert(values);
        }
    };
    const FieldSpec name{"", 'C', 40}, flag{"", 'C', 1}, kind{"", 'C', 3}, date{"", 'D'},
        num{"", 'N', 5};
    const auto news = d(2006, 9, 1), old = d(2005, 3, 1);
    cursor("c_Sys_Drop", {name, flag}, {"table_name", "estado"},
           {{c("Old_Tabla.DBF"), c("A")},
            {c("CREDITO.DBF"), c("A")},
            {c("Ausente.DBF"), c("A")},
            {c("Clientes.DBF"), c("I")}});
    cursor("c_Sys_File", {name, flag, date}, {"table_name", "estado", "fecha_creacion"},
           {{c("Old_Tabla.DBF"), c("A"), news},
            {c("tipo_cambio.DBF"), c("A"), news},
            {c("Nueva.DBF"), c("A"), old},
            {c("Inactiva.DBF"), c("I"), news},
            {c("Clientes.DBF"), c("A"), old},
            {c("CREDITO.DBF"), c("A"), news},
            {c("Sin_Campos.DBF"), c("A"), news}});
    cursor("c_Sys_Flds", {name, name, flag, num, num, num, name},
           {"table_name", "field_name", "field_type", "field_len", "field_dec", "field_null",
            "field_defa"},
           {{c("Old_Tabla.DBF"), c("codigo"), c("C"), n(4), n(0), n(0), Value()},
            {c("Old_Tabla.DBF"), c("monto"), c("N"), n(12), n(2), n(1), c("0")},
            {c("Old_Tabla.DBF"), c("alta"), c("D"), n(8), n(0), n(1), Value()},
            {c("Old_Tabla.DBF"), c("indicador_precierre"), c("L"), n(1), n(0), n(0), Value()},
            {c("tipo_cambio.DBF"), c("fecha"), c("D"), n(8), n(0), n(0), Value()},
            {c("tipo_cambio.DBF"), c("importe"), c("N"), n(10), n(4), n(0), Value()},
            {c("Nueva.DBF"), c("clave"), c("C"), n(5), n(0), n(0), c("\"00000\"")},
            {c("Inactiva.DBF"), c("x"), c("C"), n(1), n(0), n(0), Value()}});
    cursor("c_Sys_Indi", {name, name, name}, {"table_name", "tag_name", "key_flds"}, {});
    cursor("c_Sys_Modi", {kind, name, name, name, flag, date},
           {"tipo", "table_name", "campo", "tipo_dato", "estado", "fecha_creacion"},
           {{c("ADD"), c("Clientes.DBF"), c("telefono"), c("C(12)"), c("A"), news},
            {c("ADD"), c("DATA\\Clientes.DBF"), c("codigo"), c("C(9)"), c("A"), news},
            {c("ADD"), c("Clientes.DBF"), c("viejo"), c("C(3)"), c("A"), old},
            {c("ADD"), c("Clientes.DBF"), c("inactivo"), c("C(1)"), c("I"), news},
            {c("ADD"), c("Ausente.DBF"), c("x"), c("C(1)"), c("A"), news},
            {c("ALT"), c("Clientes.DBF"), c("nombre"), c("C(40)"), c("A"), news},
            {c("ALT"), c("Clientes.DBF"), c("fantasma"), c("C(3)"), c("A"), news},
            {c("DRP"), c("Clientes.DBF"), c("zona"), c(""), c("A"), news},
            {c("DRP"), c("Clientes.DBF"), c("fantasma"), c(""), c("A"), news}});
}

// The database as text: its member tables in name order, each with its columns, its rows
// (deletion mark and values; a password shown as whether it is the administrator's) and its
// tags in the order of the index file. Nothing of it depends on when the run was made.
inline std::string dump(const std::string& root) {
    auto db = engine::dbc::Database::open(root + "/DATA/ZORP.DBC", {false, true});
    std::vector<engine::dbc::MemberTable> members = db.tables();
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return text::upper(a.name) < text::upper(b.name);
    });
    std::string out;
    for (const engine::dbc::MemberTable& m : members) {
        out += "table " + m.name + " (primary " + m.primary_tag + ")\n";
        const auto names = db.fields(m.name);
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        auto t = engine::table::Table::open(db.table_file(m), o);
        for (int f = 0; f < t.field_count(); ++f) {
            const auto& fd = t.fields()[static_cast<std::size_t>(f)];
            out += "  " + (static_cast<std::size_t>(f) < names.size() ? names[f].name : fd.name) +
                   " " + fd.type + "(" + std::to_string(fd.width) + "," +
                   std::to_string(fd.decimals) + ")" + (fd.nullable() ? " null" : "") + "\n";
        }
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            out += t.is_deleted(r) ? "  *" : "   ";
            for (int f = 0; f < t.field_count(); ++f) {
                const Value v = t.get(r, f);
                const bool password =
                    text::iequal(t.fields()[static_cast<std::size_t>(f)].name, "cpassword") &&
                    v.is_text() && !text::trim(v.text()).empty();
                out += " " + (password ? std::string(crypto::compare_password(kAdminPassword,
                                                                              text::trim(v.text()))
                                                         ? "<admin password>"
                                                         : "<other password>")
                                       : engine::debug_text(v));
            }
            out += "\n";
        }
        for (const auto& tg : engine::dbc::tags::list(t))
            out += "  tag " + tg.name + " " + tg.key + (tg.candidate ? " candidate" : "") + "\n";
    }
    return out;
}

}  // namespace zorp::zprutina::fixture
