/*
 * Builds the contents of the interchange files as rows of text and has the XML writer put them
 * out. Each set of rows is a CursorRows, which make_cursor loads into a temporary cursor named
 * "c_" plus the table. The configuration and the dictionary go through write_structure_file, which
 * passes the table names to the writer in a shared list of the runtime and clears up afterwards.
 * The menu catalogue is instead put together in a temporary text file, cursor by cursor, and
 * renamed when complete. Values are matched to columns by position, so a column text and its rows
 * must change together.
 */
#include "tools/refinst/sys_files.h"

#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/rows.h"
#include "tools/refinst/schema_text.h"

#include <algorithm>
#include <map>

namespace zorp::refinst {

namespace {

using engine::dbc::ColumnSpec;

// Key in rt.collections under which the writer finds the tables to put out. The entry lasts no
// longer than one write_structure_file call.
constexpr const char* kListName = "loReferencia";

std::string year_text(int year) {
    std::string y = std::to_string(year);
    // Years are text of at least four digits: 987 becomes "0987". The size test comes first
    // because the subtraction is unsigned and would wrap for a longer text.
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

}  // namespace

// Creates and fills the cursor "c_" plus the table name. It stays open on return: the caller must
// close it under that name once the writer has read it.
runtime::Area& make_cursor(runtime::Runtime& rt, const CursorRows& c) {
    const std::vector<ColumnSpec> cols = parse_columns(c.table, c.columns);
    std::vector<engine::table::FieldSpec> specs;
    std::vector<std::string> names;
    for (const ColumnSpec& col : cols) {
        engine::table::FieldSpec s;
        s.type = col.type;
        s.width = col.width;
        s.decimals = col.decimals;
        specs.push_back(s);
        names.push_back(col.name);
    }
    // Parsing gives one spec and one name for each column, in the same order, so an index into
    // cols is also the cursor's field number.
    runtime::Area& a = rt.create_cursor("c_" + c.table, specs, names);
    for (const auto& row : c.rows) {
        std::vector<std::pair<int, engine::Value>> fields;
        // A short row leaves its last columns unset, and an empty text leaves its own column
        // unset, so "" in the row tables of this code means "no value given". Values beyond the
        // last column are ignored.
        for (std::size_t f = 0; f < row.size() && f < cols.size(); ++f)
            if (!row[f].empty())
                fields.emplace_back(static_cast<int>(f), value_of(cols[f], row[f]));
        a.insert(fields);
    }
    return a;
}

namespace {

std::string file_name(const std::string& table) {
    return table + ".DBF";
}

// Drops a folder in front of a table name: "DIR\Users" gives "Users", and a name without a
// backslash comes back whole. The cut is at the first backslash.
std::string bare_name(const std::string& table) {
    const auto slash = table.find('\\');
    return slash == std::string::npos ? table : table.substr(slash + 1);
}

// The fecha_creacion columns are of type T, so a plain date gets midnight as its time.
std::string moment(const std::string& date) {
    return date + " 00:00:00";
}

}  // namespace

std::string write_structure_file(runtime::Runtime& rt, const std::string& base,
                                 const std::vector<CursorRows>& cursors) {
    // The list holds plain table names while the cursors carry the "c_" prefix. It is cleared
    // first so that names left from before do not get into this file.
    runtime::NameList& list = rt.collections[kListName];
    list.clear();
    for (const CursorRows& c : cursors) {
        make_cursor(rt, c);
        list.push_back(c.table);
    }
    zpcorreo::Xml xml(rt);
    // The base name reaches the writer through the runtime's work area, not as an argument, so it
    // has to be set before the call.
    rt.work.WCFileTrn = base;
    const bool failed = xml.msxml_toxml("02", kListName, 0, true);
    // The writer reports failure by its return value, and the error is thrown after the clearing
    // up. That way a failed file leaves neither open cursors nor the list behind, and the next
    // call can create cursors of the same names.
    for (const CursorRows& c : cursors) rt.close("c_" + c.table);
    rt.collections.erase(kListName);
    if (failed) throw Error(err::kCannotCreateFile, "cannot write the structure file " + base);
    return path::concat(rt.work.WCPathSnd, base + ".XML");
}

std::string write_configuration(runtime::Runtime& rt, const Options& o) {
    const std::string& t = o.tipo_unidad;
    // One table with one row, written as a structure file and then renamed.
    CursorRows c;
    c.table = "Sys_Cont";
    c.columns =
        "ano_ini N(4), sec_ejec N(6), sec_ejec2 C(6), sec_ejec_pliego C(6), sec_area C(4), "
        "mes_ini N(2), hoja_calculo C(3), archivo_bmp C(40), tipo_unidad C(1), espliego C(1), "
        "esregion C(1), esprovincial C(1), acceso_consucode C(1), "
        "verifica_generica_act_proy N(1), indicador_operacion N(1), "
        "indicador_firma_digital N(1), verifica_planilla N(1), verifica_presupuesto N(1), "
        "verifica_liquidacion N(1), verifica_liquidacion_pliego N(1), "
        "indicador_web_service N(1), sector C(2), pliego C(3), ejecutora C(3), ubigeo C(6), "
        "mes_apertura C(2), mes_cierre C(2), tipo_liquidacion N(1), mes_ctb_cierre C(2), "
        "mes_liquidacion_cierre N(2), tipo_presupuesto_gl C(2), tipo_presupuesto_gr C(2), "
        "tipo_presupuesto_gn C(2), clave_sat_aplicacion C(40), clave_sat_database C(40), "
        "clave_sat_transaccion C(40), clave_sat_adjunto C(40), casilla_origen C(60), "
        "casilla_destino C(60), servidor_destino C(60), ruta_destino_xml C(60), "
        "ruta_origen_xml C(60), ruta_drive C(60), ruta_correo C(60), ruta_web_service C(100), "
        "ruta_sat C(60), ruta_mensaje_sat C(60), tipo_transmision N(1), "
        "indicador_sobreescritura_sat N(1), indicador_envio_sat N(1), "
        "indicador_busqueda_sat N(1), archivo_ftp C(40), archivo_tci C(40)";
    // The keys of the transmission channel are the installation's own settings; a reference
    // installation carries placeholders that open nothing.
    const std::string placeholder = "demo-" + o.sec_ejec + "-";
    // The texts follow the order of the column names above, one for one; a new column needs its
    // value at the same place here. A year of 0 in the options stands for 2000. The single empty
    // text belongs to ruta_drive, which is left unset.
    c.rows.push_back({year_text(o.year ? o.year : 2000),
                      std::to_string(std::stoi(o.sec_ejec)),
                      "005000",
                      o.sec_ejec_pliego,
                      "0001",
                      "1",
                      "XLS",
                      "zorp.bmp",
                      t,
                      o.pliego ? "S" : "N",
                      t == "R" ? "S" : "N",
                      "N",
                      "S",
                      "1",
                      "1",
                      "0",
                      "1",
                      "1",
                      "0",
                      "1",
                      "0",
                      "01",
                      "301",
                      "001",
                      "150101",
                      "01",
                      "12",
                      "2",
                      "11",
                      "10",
                      "02",
                      "03",
                      "01",
                      placeholder + "aplicacion",
                      placeholder + "database",
                      placeholder + "transaccion",
                      placeholder + "adjunto",
                      "ue" + o.sec_ejec + "@zorp.invalid",
                      "central@zorp.invalid",
                      "mensajeria.zorp.invalid",
                      "Xml\\Receive\\",
                      "Xml\\Send\\",
                      "",
                      "Correo\\",
                      "https://servicios.zorp.invalid/recepcion",
                      "Sat\\",
                      "Sat\\Mensajes\\",
                      "2",
                      "1",
                      "1",
                      "0",
                      "zorpftp.txt",
                      "zorptci.txt"});
    // For unit "000123" of type R the base name is "Sys_Cont_000123_R". The unit keeps its leading
    // zeros here, while the numeric sec_ejec column above gets 123 through stoi, which throws if
    // the text does not begin with a number.
    const std::string written = write_structure_file(rt, "Sys_Cont_" + o.sec_ejec + "_" + t, {c});
    // The installer places the configuration under this spelling; keep the one the package
    // will overwrite.
    const std::string placed =
        path::concat(path::parent(written), "Sys_Cont_" + o.sec_ejec + "_" + t + ".xml");
    // The two paths differ just in the case of the extension, .XML against .xml, and the folder is
    // taken from the written path, so the file stays where it is.
    files::rename(written, placed);
    return placed;
}

std::vector<std::string> write_dictionary(runtime::Runtime& rt, const Options& o,
                                          const std::string& tipo,
                                          const std::vector<TableDef>& tables,
                                          const std::vector<RelationDef>& relations,
                                          const DictionaryNews& news) {
    (void)o;
    // The R dictionaries spell a few things the other way the readers accept: logical trigger
    // flags, and field_name/field_type in the modification list.
    const bool variant = tipo == "R";
    // True for a table with an active drop, estado "A", that the news does not define again. A
    // table both dropped and redefined is still described, from its new definition.
    auto dropped_only = [&](const std::string& name) {
        const bool dropped = std::any_of(news.drops.begin(), news.drops.end(), [&](const auto& d) {
            return d.estado == "A" && text::iequal(d.table, name);
        });
        const bool again = std::any_of(news.tables.begin(), news.tables.end(),
                                       [&](const auto& n) { return text::iequal(n.name, name); });
        return dropped && !again;
    };
    // The news' own definition of a table, or null when it has none. The pointer goes into
    // news.tables, which outlives its use here.
    auto replaced = [&](const std::string& name) -> const NewTableDef* {
        for (const NewTableDef& n : news.tables)
            if (text::iequal(n.name, name)) return &n;
        return nullptr;
    };

    CursorRows file{"Sys_File",
                    std::string("table_name C(50), estado C(1), fecha_creacion T, ") +
                        (variant ? "ind_insert L, ind_update L, ind_delete L"
                                 : "ind_insert N(1), ind_update N(1), ind_delete N(1)") +
                        ", descripcion C(60)",
                    {}};
    CursorRows flds{"Sys_Flds",
                    "table_name C(50), field_name C(30), field_type C(1), field_len N(3), "
                    "field_dec N(2), field_null N(1), field_defa C(60)",
                    {}};
    CursorRows indi{"Sys_Indi",
                    "table_name C(50), tag_name C(10), key_flds C(200), tag_orden C(1), "
                    "tag_tipo C(1), estado C(1), fecha_creacion T",
                    {}};
    // Texts for the trigger flags, matching the column type chosen above: L takes T or F, N(1)
    // takes 1 or 0.
    const std::string yes = variant ? "T" : "1", no = variant ? "F" : "0";

    // Adds one table to the three row sets: a row in Sys_File, one for each column in Sys_Flds and
    // one for each tag in Sys_Indi. With apply_changes the news' column and tag changes are worked
    // into the definition first; a definition that comes from the news itself is passed with false
    // and taken as it stands.
    auto describe = [&](const std::string& name, const std::string& columns_text,
                        const std::string& tags_text, const std::string& estado,
                        const std::string& fecha, bool apply_changes) {
        // The three trigger flags go together: set for Users and Menus, not set for other tables.
        const bool triggers = text::iequal(name, "Users") || text::iequal(name, "Menus");
        file.rows.push_back({file_name(name), estado, moment(fecha), triggers ? yes : no,
                             triggers ? yes : no, triggers ? yes : no, "Tabla " + name});
        std::vector<ColumnSpec> cols = parse_columns(name, columns_text);
        std::vector<TagSpec> tags = parse_tags(name, tags_text);
        bool new_primary = false;
        if (apply_changes) {
            // Changes are applied in list order, so an ALT may refer to a column that an earlier
            // ADD brought in. Those not in estado "A" are left out here, though Sys_Modi still
            // lists them.
            for (const ColumnChange& ch : news.columns) {
                if (ch.estado != "A" || !text::iequal(bare_name(ch.table), name)) continue;
                auto at = std::find_if(cols.begin(), cols.end(), [&](const ColumnSpec& c) {
                    return text::iequal(c.name, ch.campo);
                });
                // The new spec is built from the name and type alone. An altered column therefore
                // does not keep its old NULL or DEFAULT; they return to what a fresh ColumnSpec
                // has.
                ColumnSpec spec;
                spec.name = ch.campo;
                engine::dbc::parse_type_text(spec, ch.tipo_dato);
                // The conditions make a repeated change harmless to the list: adding a column that
                // exists, or altering or dropping one that does not, does nothing. The three kinds
                // exclude each other, so `at` is not used again after push_back or erase has
                // invalidated it.
                if (ch.tipo == "ADD" && at == cols.end()) cols.push_back(spec);
                if (ch.tipo == "ALT" && at != cols.end()) *at = spec;
                if (ch.tipo == "DRP" && at != cols.end()) {
                    cols.erase(at);
                    // A tag cannot outlive a column of its key. Dropping "sec" removes a tag on
                    // "sec+cod" as well, and key_columns gives lower case, hence text::lower on
                    // the name sought.
                    std::erase_if(tags, [&](const TagSpec& t) {
                        const auto k = key_columns(t.key);
                        return std::find(k.begin(), k.end(), text::lower(ch.campo)) != k.end();
                    });
                }
            }
            // A primary tag in the news pushes out the old primary even when the two have
            // different names, so the old one is skipped below.
            for (const TagChange& t : news.tags)
                if (text::iequal(t.table, name) && t.kind == "P") new_primary = true;
        }
        for (const ColumnSpec& c : cols)
            flds.rows.push_back({file_name(name), c.name, std::string(1, c.type),
                                 std::to_string(c.width), std::to_string(c.decimals),
                                 c.nullable ? "1" : "0", c.default_expr});
        // Clears the tags of the definition at hand, also for a table taken from the news. Tags in
        // news.tags are added further down and are not affected.
        if (std::any_of(news.without_tags.begin(), news.without_tags.end(),
                        [&](const std::string& n) { return text::iequal(n, name); }))
            tags.clear();
        for (const TagSpec& t : tags) {
            if (new_primary && t.kind == TagKind::Primary) continue;
            // A tag that the news gives under the same name is skipped here and written from the
            // news below; otherwise Sys_Indi would hold it twice.
            const bool overridden =
                apply_changes && std::any_of(news.tags.begin(), news.tags.end(), [&](auto& n) {
                    return text::iequal(n.table, name) && text::iequal(n.tag, t.name);
                });
            if (overridden) continue;
            // D and P go into separate columns, tag_orden and tag_tipo. Regular and candidate tags
            // leave both empty.
            indi.rows.push_back({file_name(name), t.name, t.key,
                                 t.kind == TagKind::Descending ? "D" : "",
                                 t.kind == TagKind::Primary ? "P" : "", "A", moment(fecha)});
        }
        // News tags keep their own estado and date, so an entry that is not "A" is recorded with
        // that state.
        if (apply_changes)
            for (const TagChange& t : news.tags)
                if (text::iequal(t.table, name))
                    indi.rows.push_back({file_name(name), t.tag, t.key, t.kind == "D" ? "D" : "",
                                         t.kind == "P" ? "P" : "", t.estado, moment(t.fecha)});
    };
    // Catalogue tables come first, in their own order. One that was only dropped is left out, a
    // redefined one is described from the news, and the others get kOldDate and the changes.
    for (const TableDef& t : tables) {
        if (dropped_only(t.name)) continue;
        if (const NewTableDef* n = replaced(t.name)) {
            describe(n->name, n->columns, n->tags, n->estado, n->fecha, false);
        } else {
            describe(t.name, t.columns, t.tags, "A", kOldDate, true);
        }
    }
    for (const NewTableDef& n : news.tables) {
        // The loop above has already written the news tables that redefine a catalogue table, so
        // just the wholly new ones are added here.
        const bool old = std::any_of(tables.begin(), tables.end(), [&](const TableDef& t) {
            return text::iequal(t.name, n.name);
        });
        if (!old) describe(n.name, n.columns, n.tags, n.estado, n.fecha, false);
    }

    CursorRows rela{"Sys_Rela",
                    "table_name C(50), table_refe C(50), tag_name C(10), estado C(1), "
                    "fecha_creacion T",
                    {}};
    // An old relation is carried over when neither of its ends was redefined. For a redefined
    // table, the relations written are those listed in news.relations.
    for (const RelationDef& r : relations)
        if (!replaced(r.child) && !replaced(r.parent))
            rela.rows.push_back(
                {file_name(r.child), file_name(r.parent), r.tag, "A", moment(kOldDate)});
    for (const RelationChange& r : news.relations)
        rela.rows.push_back(
            {file_name(r.child), file_name(r.parent), r.tag, r.estado, moment(r.fecha)});

    // The two layouts differ in the names of the third and fourth columns but not in order or
    // types, so the same rows serve both.
    CursorRows modi{"Sys_Modi",
                    variant ? "tipo C(3), table_name C(50), field_name C(30), field_type C(20), "
                              "estado C(1), fecha_creacion T"
                            : "tipo C(3), table_name C(50), campo C(30), tipo_dato C(20), "
                              "estado C(1), fecha_creacion T",
                    {}};
    // All column changes are listed, whatever their estado. The table name keeps any folder in
    // front of it, unlike in describe, where bare_name removes it for the comparison.
    for (const ColumnChange& c : news.columns)
        modi.rows.push_back(
            {c.tipo, file_name(c.table), c.campo, c.tipo_dato, c.estado, moment(c.fecha)});
    CursorRows drop{"Sys_Drop", "table_name C(50), estado C(1)", {}};
    for (const TableDrop& d : news.drops) drop.rows.push_back({file_name(d.table), d.estado});

    // For type R the first base name is "Sys_Dbf_005000_R". A braced list is evaluated from left
    // to right, so the files are written in this order, and each call closes its cursors before
    // the next begins.
    const std::string suffix = "_005000_" + tipo;
    return {write_structure_file(rt, "Sys_Dbf" + suffix, {file, flds, indi}),
            write_structure_file(rt, "Sys_Rela" + suffix, {rela}),
            write_structure_file(rt, "Sys_Modi" + suffix, {drop, modi})};
}

std::string menu_catalogue_name(const std::string& tipo) {
    // FTDMA, the common unit 005000, environment 01, 20 free characters, the reading code 001
    // (attribute layout), 000 and the unit type letter: 40 characters.
    return "FTDMA00500001"
           "CATALOGOMENUS0000000"
           "001000" +
           tipo + ".INI";
}

std::string write_menu_catalogue(runtime::Runtime& rt, const Options& o, const std::string& folder,
                                 const std::vector<TableDef>& tables) {
    const std::string name = menu_catalogue_name(o.tipo_unidad);
    // The first 40 characters are the name without ".INI". This count holds as long as the unit
    // type is a single letter: 13 + 20 + 6 + 1.
    const std::string base = name.substr(0, 40);
    // Swaps the first five characters, FTDMA, for TMDMA and keeps the other 35, so the tag is
    // again 40 long and fits archivo C(40).
    const std::string full_tag = "TMDMA" + base.substr(5);
    // The ordinary registration's row tag: the same name with another free part.
    std::string ordinary_tag = full_tag;
    // Position 21 is where MENUS starts: 13 characters of prefix and 8 of CATALOGO. Six
    // characters, "MENUS0", give way to "OPCION", so the free part becomes "CATALOGOOPCION000000"
    // and the length stays 40. A replacement of another length would shift the codes after it.
    ordinary_tag.replace(21, 6, "OPCION");
    const std::string y = year_text(o.year ? o.year : 2000);
    // Year, month and day without separators: 2000 gives "20000104".
    const std::string fecha = y + "0104";

    std::vector<CursorRows> cursors;
    // One control row for each of the two tags, both naming this file in arc_envio. They differ in
    // the tag, in submodulo, which the ordinary one leaves empty, and in the hour.
    cursors.push_back(
        {"Control_Transmision",
         "ano_eje C(4), sec_ejec C(6), archivo C(45), modulo C(2), submodulo C(3), ambiente C(2), "
         "sec_area C(4), fecha D, hora C(8), arc_envio C(45), estado_envio C(1), tipo_unidad C(1)",
         {{y, "000000", full_tag, "TM", "MAS", "01", "0001", fecha, "08:00:00", name, "0",
           o.tipo_unidad},
          {y, "000000", ordinary_tag, "TM", "", "01", "0001", fecha, "08:05:00", name, "0",
           o.tipo_unidad}}});
    // The menu tables' rows: the full synchronisation's (archivo left empty: the file's own
    // tag) and the ordinary registration's. Menus 02 and 07 are for pliegos only.
    auto columns_of = [&](const std::string& table) {
        // The catalogue's columns with archivo added at the end, so the last text of each menu row
        // is its tag. The texts before it must be as many as the table's own columns, or the tag
        // would land in another column or be dropped.
        for (const TableDef& t : tables)
            if (text::iequal(t.name, table)) return t.columns + ", archivo C(40)";
        throw Error(err::kFileNotFound, "menu catalogue: no table " + table);
    };
    const std::string& sec = o.sec_ejec;
    cursors.push_back(
        {"Users",
         columns_of("Users"),
         {{"OPERADOR", "Operador de la unidad", "", "01", sec, "01", "1", "01", "", "", "", ""}}});
    // Menu 04 is the one that carries the ordinary registration's tag; the others leave archivo
    // unset.
    cursors.push_back({"Menus",
                       columns_of("Menus"),
                       {{"00", "000001", "Administración del sistema", "f_admin", "001", ""},
                        {"00", "000002", "Usuarios y claves", "f_usuarios", "002", ""},
                        {"01", "000001", "Ejecución presupuestal", "f_ejecucion", "001", ""},
                        {"02", "000001", "Consolidación del pliego", "f_pliego", "001", ""},
                        {"03", "000001", "Procesos de versión", "f_procesos", "001", ""},
                        {"07", "000001", "Transferencias del pliego", "f_transfer", "001", ""},
                        {"04", "000001", "Tesorería", "f_tesoreria", "001", ordinary_tag}}});
    cursors.push_back({"Users_Menu",
                       columns_of("Users_Menu"),
                       {{"GXDRCNRU", "00", fecha, ""},
                        {"GXDRCNRU", "01", fecha, ""},
                        {"GXDRCNRU", "02", fecha, ""},
                        {"OPERADOR", "01", fecha, ""}}});
    cursors.push_back({"Users_Opcion",
                       columns_of("Users_Opcion"),
                       {{"GXDRCNRU", "00", "000001", "1", ""},
                        {"GXDRCNRU", "00", "000002", "5", ""},
                        {"GXDRCNRU", "07", "000001", "1", ""},
                        {"OPERADOR", "01", "000001", "1", ""}}});
    // This table and the next hold one row of each kind: the first with no tag, for menu 00, and
    // the second with the ordinary tag, for menu 04, which Menus tags in the same way.
    cursors.push_back({"Users_Menu_Tp",
                       columns_of("Users_Menu_Tp"),
                       {{"01", "GXDRCNRU", "00", ""}, {"02", "GXDRCNRU", "04", ordinary_tag}}});
    cursors.push_back({"Users_Opcion_Tp",
                       columns_of("Users_Opcion_Tp"),
                       {{"01", "GXDRCNRU", "00", "000001", ""},
                        {"02", "GXDRCNRU", "04", "000001", ordinary_tag}}});
    // Lists menus 00, 01 and 03 for the unit type; 02 and 07, the ones for pliegos, are not among
    // them.
    cursors.push_back({"Menu_x_Tipo_Unidad",
                       columns_of("Menu_x_Tipo_Unidad"),
                       {{o.tipo_unidad, "00", "A", ""},
                        {o.tipo_unidad, "01", "A", ""},
                        {o.tipo_unidad, "03", "A", ""}}});

    // The rows go through the writer's row rendering; the file is the received kind: the
    // NewDataSet root and the control rows first.
    const std::string target = path::concat(folder, name);
    // The text grows under a .TXT name in the same folder and takes its final name at the end, so
    // a half-written catalogue does not appear as an .INI file.
    const std::string tmp = path::concat(folder, base + ".TXT");
    files::make_dirs(folder);
    // Writes the declaration and the opening root tag. The cursors' rows are added after them, so
    // this must come before the loop.
    files::write(tmp, std::string(zpcorreo::kDeclaration) + "\n<" +
                          std::string(zpcorreo::kDataSetRoot) + ">\n");
    zpcorreo::Xml xml(rt);
    bool failed = false;
    for (const CursorRows& c : cursors) {
        make_cursor(rt, c);
        // After a failure nothing more is written, but the remaining cursors are still created and
        // closed. The control cursor is first in the list, which puts its rows first in the file.
        if (!failed)
            failed =
                xml.dbc_toxml("c_" + c.table, zpcorreo::row_element_name("c_" + c.table, false),
                              "02", tmp, false);
        rt.close("c_" + c.table);
    }
    if (failed) {
        // The partial file is removed before the error is thrown, since it has no closing root
        // tag.
        files::remove(tmp);
        throw Error(err::kCannotCreateFile, "cannot write the menu catalogue " + target);
    }
    // Closes the root opened at the start; without it the file is not well-formed XML.
    files::append(tmp, "</" + std::string(zpcorreo::kDataSetRoot) + ">\n");
    files::rename(tmp, target);
    return target;
}

}  // namespace zorp::refinst
