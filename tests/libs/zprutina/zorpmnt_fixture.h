// A small installation for the schema maintenance tests: a database whose tables meet every
// rule of the maintenance once, the dictionary cursors that steer it, and a dump of the
// database (structures, rows, tags) to compare runs by.
#pragma once

#include "engine/dbc/ddl.h"
#include "engine/dbc/tags.h"
#include "engine/value/value.h"
#include "libs/crypto/password.h"
#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/xml_format.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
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
// The date goes through to_jdn because engine::Date is made from a day number, not from year,
// month and day.
inline Value d(int y, int m, int day) {
    return Value::date(engine::Date{to_jdn(CivilDate{y, m, day})});
}

// The tests hand this password to the maintenance as the administrator's, and dump compares stored
// passwords with it. Both sides must use the same text, or dump shows the new administrator with
// another password.
inline constexpr const char* kAdminPassword = "clave-inicial";

// Appends rows (values in field order; a null Value leaves the field blank).
inline void fill(engine::dbc::Catalog& cat, const std::string& table,
                 const std::vector<std::vector<Value>>& rows) {
    // The table must already exist, since it is opened by its path in the catalog. Rows are added
    // after those already there.
    auto t = engine::table::Table::open(cat.table_path(table));
    for (const auto& row : rows) {
        const std::uint32_t r = t.append_blank();
        // A row may be shorter than the table: the fields past its end stay blank. It must not be
        // longer, because the position in the row is used as the field number.
        for (std::size_t f = 0; f < row.size(); ++f)
            if (!row[f].is_null()) t.set(r, static_cast<int>(f), row[f]);
    }
    // Closed here because callers go on to open the same table again for tags or deletion marks.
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
    // The folder has to exist before the database file is created in it.
    files::make_dirs(data);
    auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
    // The catalog keeps a pointer to db, so db must outlive every use of cat; both live until the
    // end of this function.
    engine::dbc::Catalog cat{&db, data};
    // Width and decimals default to 0 for the date and memo columns, which are listed without
    // them.
    auto col = [](const char* name, char type, int w = 0, int dec = 0) {
        return ColumnSpec{name, type, w, dec, false, {}};
    };
    // Listed for dropping and for creating: dropped, then made anew from the dictionary.
    engine::dbc::create_table(cat, "Old_Tabla", {col("viejo", 'C', 5)});
    // The two rows make the rebuild visible: a table that was really dropped and created anew has
    // 0 rows, one left alone still has 2.
    fill(cat, "Old_Tabla", {{c("uno")}, {c("dos")}});
    // Listed for dropping without cod_credito: keeps its rows, loses its tags.
    engine::dbc::create_table(cat, "CREDITO", {col("cod", 'C', 4), col("monto", 'N', 12, 2)});
    // Without a cod_credito column this table must come out of the maintenance with both rows,
    // while its tag cod goes.
    fill(cat, "CREDITO", {{c("C001"), n(10)}, {c("C002"), n(20.5)}});
    tag(cat, "CREDITO", "cod", "cod");
    // An old exchange-rate table (with organismo) and the table its rows go to.
    engine::dbc::create_table(
        cat, "tipo_cambio",
        {col("organismo", 'C', 3), col("fecha", 'D'), col("importe", 'N', 10, 4)});
    // Three rows with different pairs of organismo and fecha. The first pair is already in
    // Tipo_Cambio_Mep, so carrying them over must add two rows, not three.
    fill(cat, "tipo_cambio",
         {{c("001"), d(2006, 1, 2), n(3.4)},
          {c("001"), d(2006, 1, 3), n(3.5)},
          {c("002"), d(2006, 1, 2), n(3.3)}});
    engine::dbc::create_table(
        cat, "Tipo_Cambio_Mep",
        {col("organismo", 'C', 3), col("fecha", 'D'), col("importe", 'N', 10, 4)});
    // Same organismo and date as the first row of tipo_cambio. With this row present, the carried
    // result is 1 + 2 = 3 rows; a copy that did not look for existing pairs would give 4.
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
        // The block ends the life of this handle before the next tables are created. The primary
        // key and the tags are made after fill, so the rows are there when the indexes are built.
        auto t = engine::table::Table::open(cat.table_path("Clientes"));
        engine::dbc::add_primary_key(cat, t, "Clientes", "codigo", "codigo");
        // Two keys use zona, in different positions and one with blanks around the plus sign.
        // Dropping the column must find both tags whichever way the key is written, and must leave
        // codigo and the UPPER(nombre) tag in place.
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
        // Record numbers start at 1, so this marks the row just added. The record still counts:
        // record_count stays 1 although no live row is left.
        t.set_deleted(1, true);
    }
    engine::dbc::create_table(
        cat, "Users",
        {col("cuser_id", 'C', 8), col("cuserlname", 'C', 30), col("cpassword", 'C', 120),
         col("tipo_ue", 'C', 2), col("sec_ejec", 'C', 6), col("cmenu_id", 'C', 2),
         col("cestado", 'N', 1)});
    // Only two of the seven fields are given, so cpassword stays blank and dump prints it as an
    // ordinary value. An administrator added by the maintenance becomes record 2.
    fill(cat, "Users", {{c("PROCESOS"), c("Version")}});
}

// The configuration and dictionary files of SYS as the configuration loading reads them
// (structure files): a unit of type M; Sys_DbfM.XML (c_Sys_File, c_Sys_Flds, c_Sys_Indi) and
// Sys_ModiM.XML (c_Sys_Drop, c_Sys_Modi). Each table: its columns ("name type width
// decimals") and its rows (one value text per column).
struct StructureTable {
    std::string name;
    std::vector<std::string> columns;
    // The texts are written into XML attributes as they are, so a quote or an ampersand must be
    // given already escaped. A row may have no more values than there are columns.
    std::vector<std::vector<std::string>> rows;
};

// Each table is written as one element describing its columns, followed by one element of the same
// name per row. Sys_Drop, for instance, gives c_sys_drop with table_name type="C" width="40", then
// c_sys_drop with table_name value="Old_Tabla.DBF". A table without rows still gets its
// description.
inline std::string structure_file(const std::vector<StructureTable>& tables) {
    std::string s = std::string(zpcorreo::kDeclaration) + "\n<NewDataSet>\n";
    // Keeps the column names parsed from the descriptions, by table, because the rows hold only
    // values and need the names for their elements.
    std::vector<std::vector<std::string>> names(tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::string element = "c_" + text::lower(tables[t].name);
        s += "   <" + element + ">\n";
        for (const std::string& c : tables[t].columns) {
            // These starting values stand when the text has fewer parts: "fecha_creacion T" leaves
            // width and decimals at 0. The limit of 63 characters in the scan leaves room for the
            // closing zero in name.
            char name[64] = {}, type = 'C';
            int width = 0, decimals = 0;
            std::sscanf(c.c_str(), "%63s %c %d %d", name, &type, &width, &decimals);
            names[t].push_back(name);
            s += std::string("      <") + name + " type=\"" + type + "\"";
            // Only C and N carry a width and only N a precision. "field_len N 5 0" becomes
            // type="N" width="5" precision="0", while a T column gets its type alone.
            if (type == 'C' || type == 'N') s += " width=\"" + std::to_string(width) + "\"";
            if (type == 'N') s += " precision=\"" + std::to_string(decimals) + "\"";
            s += "/>\n";
        }
        s += "   </" + element + ">\n";
        for (const auto& row : tables[t].rows) {
            s += "   <" + element + ">\n";
            // Values are matched to names by position, so the order of a row must follow the order
            // of the column list.
            for (std::size_t i = 0; i < row.size(); ++i)
                s += "      <" + names[t][i] + " value=\"" + row[i] + "\"/>\n";
            s += "   </" + element + ">\n";
        }
    }
    return s + "</NewDataSet>\n";
}

// Each row describes one column of a table to create. The monto row becomes "monto N(12,2) NULL
// DEFAULT 0": field_null 1 gives NULL, 0 gives NOT NULL, and an empty field_defa gives no default.
// tipo_cambio is described without organismo, which is how the new table differs from the old.
// Tests change rows 4 and 6 by index, so add new rows at the end.
inline StructureTable dictionary_flds() {
    return {"Sys_Flds",
            {"table_name C 40", "field_name C 40", "field_type C 1", "field_len N 5 0",
             "field_dec N 5 0", "field_null N 1 0", "field_defa C 40"},
            {{"Old_Tabla.DBF", "codigo", "C", "4", "0", "0", ""},
             {"Old_Tabla.DBF", "monto", "N", "12", "2", "1", "0"},
             {"Old_Tabla.DBF", "alta", "D", "8", "0", "1", ""},
             {"Old_Tabla.DBF", "indicador_precierre", "L", "1", "0", "0", ""},
             {"tipo_cambio.DBF", "fecha", "D", "8", "0", "0", ""},
             {"tipo_cambio.DBF", "importe", "N", "10", "4", "0", ""},
             {"Nueva.DBF", "clave", "C", "5", "0", "0", "&quot;00000&quot;"},
             {"Inactiva.DBF", "x", "C", "1", "0", "0", ""}}};
}

// The changes to columns, mixing rows that must act with rows that must not: a column that exists
// already, one that is missing, an absent table, an inactive row and an old date. Tests change
// rows 0 and 5 by index, so a row put in before them would shift what those tests alter.
inline StructureTable dictionary_modi() {
    // The two dates lie on either side of the limit of the news filter. Rows with this one act
    // under both filters; rows with the older one need the filter for all rows.
    const char* news = "01/09/2006 00:00:00";
    const char* old = "01/03/2005 00:00:00";
    return {"Sys_Modi",
            {"tipo C 3", "table_name C 40", "campo C 40", "tipo_dato C 40", "estado C 1",
             "fecha_creacion T"},
            {{"ADD", "Clientes.DBF", "telefono", "C(12)", "A", news},
             {"ADD", "DATA\\Clientes.DBF", "codigo", "C(9)", "A", news},
             {"ADD", "Clientes.DBF", "viejo", "C(3)", "A", old},
             {"ADD", "Clientes.DBF", "inactivo", "C(1)", "I", news},
             {"ADD", "Ausente.DBF", "x", "C(1)", "A", news},
             {"ALT", "Clientes.DBF", "nombre", "C(40)", "A", news},
             {"ALT", "Clientes.DBF", "fantasma", "C(3)", "A", news},
             {"DRP", "Clientes.DBF", "zona", "", "A", news},
             {"DRP", "Clientes.DBF", "fantasma", "", "A", news}}};
}

// Writes SYS/Sys_Cont.XML, SYS/Sys_DbfM.XML and SYS/Sys_ModiM.XML under `root`; `flds` and
// `modi` replace the column and change lists.
inline void write_dictionary(const std::string& root,
                             const StructureTable& flds = dictionary_flds(),
                             const StructureTable& modi = dictionary_modi()) {
    const char* news = "01/09/2006 00:00:00";
    const char* old = "01/03/2005 00:00:00";
    // The folder must be there before the three files are written. A second call with other lists
    // takes the place of the first, which is how a test swaps in altered rows after the set-up.
    files::make_dirs(root + "/SYS");
    // The configuration: the year, the unit and its type; every other column empty or 0.
    StructureTable cont{
        "Sys_Cont", {"ano_ini C 4", "sec_ejec C 6", "tipo_unidad C 1"}, {{"2026", "000123", "M"}}};
    for (const char* c : {"sec_ejec2",
                          "sec_ejec_pliego",
                          "sec_area",
                          "mes_ini",
                          "hoja_calculo",
                          "archivo_bmp",
                          "espliego",
                          "esregion",
                          "esprovincial",
                          "acceso_consucode",
                          "sector",
                          "pliego",
                          "ejecutora",
                          "ubigeo",
                          "mes_apertura",
                          "mes_cierre",
                          "tipo_liquidacion",
                          "mes_ctb_cierre",
                          "mes_liquidacion_cierre",
                          "tipo_presupuesto_gl",
                          "tipo_presupuesto_gr",
                          "tipo_presupuesto_gn",
                          "clave_sat_aplicacion",
                          "clave_sat_database",
                          "clave_sat_transaccion",
                          "clave_sat_adjunto",
                          "casilla_origen",
                          "casilla_destino",
                          "servidor_destino",
                          "ruta_origen_xml",
                          "ruta_destino_xml",
                          "ruta_drive",
                          "ruta_correo",
                          "ruta_web_service",
                          "ruta_sat",
                          "ruta_mensaje_sat",
                          "tipo_transmision",
                          "archivo_ftp",
                          "archivo_tci"}) {
        // Column and value are added together: structure_file pairs them by position, so a column
        // without its value would shift everything after it.
        cont.columns.push_back(std::string(c) + " C 10");
        cont.rows[0].push_back("");
    }
    for (const char* c :
         {"verifica_generica_act_proy", "indicador_operacion", "indicador_firma_digital",
          "verifica_planilla", "verifica_presupuesto", "verifica_liquidacion",
          "verifica_liquidacion_pliego", "indicador_web_service", "indicador_sobreescritura_sat",
          "indicador_envio_sat", "indicador_busqueda_sat"}) {
        cont.columns.push_back(std::string(c) + " N 1 0");
        cont.rows[0].push_back("0");
    }
    files::write(root + "/SYS/Sys_Cont.XML", structure_file({cont}));
    // Nueva is active but old-dated, so the filter decides whether it is created. Sin_Campos is
    // active and new but has no rows in Sys_Flds, so there is nothing to create it from; the same
    // holds for CREDITO, which stays as it is.
    const StructureTable file{"Sys_File",
                              {"table_name C 40", "estado C 1", "fecha_creacion T"},
                              {{"Old_Tabla.DBF", "A", news},
                               {"tipo_cambio.DBF", "A", news},
                               {"Nueva.DBF", "A", old},
                               {"Inactiva.DBF", "I", news},
                               {"Clientes.DBF", "A", old},
                               {"CREDITO.DBF", "A", news},
                               {"Sin_Campos.DBF", "A", news}}};
    // Described but without rows, so the cursor exists and is empty: no tag found after a run
    // comes from the dictionary.
    const StructureTable indi{
        "Sys_Indi", {"table_name C 40", "tag_name C 10", "key_flds C 60"}, {}};
    files::write(root + "/SYS/Sys_DbfM.XML", structure_file({file, flds, indi}));
    // Ausente is not in the database and Clientes is inactive, so neither row may change anything.
    // Old_Tabla and CREDITO are both active, yet only the first is really dropped.
    const StructureTable drop{"Sys_Drop",
                              {"table_name C 40", "estado C 1"},
                              {{"Old_Tabla.DBF", "A"},
                               {"CREDITO.DBF", "A"},
                               {"Ausente.DBF", "A"},
                               {"Clientes.DBF", "I"}}};
    files::write(root + "/SYS/Sys_ModiM.XML", structure_file({drop, modi}));
}

// The database as text: its member tables in name order, each with its columns, its rows
// (deletion mark and values; a password shown as whether it is the administrator's) and its
// tags in the order of the index file. Nothing of it depends on when the run was made.
inline std::string dump(const std::string& root) {
    // The database file must exist, as the result of the search is used without a check. The tests
    // close their tables and the database before calling this, so that it compares what reached
    // the files.
    auto db = engine::dbc::Database::open(*path::find(root, "DATA/ZORP.DBC"), {false, true});
    std::vector<engine::dbc::MemberTable> members = db.tables();
    // A table dropped and created again may change its place in the database, so the order is made
    // to depend on the name alone. Upper case is compared because the names mix cases, such as
    // CREDITO and tipo_cambio.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return text::upper(a.name) < text::upper(b.name);
    });
    std::string out;
    for (const engine::dbc::MemberTable& m : members) {
        out += "table " + m.name + " (primary " + m.primary_tag + ")\n";
        // The full column names come from the database: the header of a DBF has room for only ten
        // characters, too few for indicador_precierre.
        const auto names = db.fields(m.name);
        engine::table::OpenOptions o;
        o.mode = engine::io::OpenMode::ReadOnly;
        auto t = engine::table::Table::open(db.table_file(m), o);
        for (int f = 0; f < t.field_count(); ++f) {
            const auto& fd = t.fields()[static_cast<std::size_t>(f)];
            // A field beyond the database's list is shown by its name in the table file, which
            // also keeps names from being read past its end.
            out += "  " + (static_cast<std::size_t>(f) < names.size() ? names[f].name : fd.name) +
                   " " + fd.type + "(" + std::to_string(fd.width) + "," +
                   std::to_string(fd.decimals) + ")" + (fd.nullable() ? " null" : "") + "\n";
        }
        // Deleted records are listed too, marked with an asterisk, so a run that removed or
        // revived one would show up as a difference.
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            out += t.is_deleted(r) ? "  *" : "   ";
            for (int f = 0; f < t.field_count(); ++f) {
                const Value v = t.get(r, f);
                // The stored text is not printed; the dump says only whether it matches
                // kAdminPassword. The value is trimmed first because the field is padded with
                // blanks, and a blank password falls through to debug_text.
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
