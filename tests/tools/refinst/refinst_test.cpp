// The reference installation: the same options give the same bytes, every table is sound and
// keyed as described, and the interchange files read back through the engine's reader into
// the cursors the loaders expect, with a dictionary that agrees with itself.
#include "support/reference_installation.h"
#include "tools/refinst/schema_text.h"

#include "engine/dbc/database.h"
#include "engine/table/table.h"
#include "libs/zpcorreo/xml.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace zorp::refinst {
namespace {

namespace fs = std::filesystem;
using testing::ReferenceInstallation;

// Maps the path of each regular file, relative to the root, to its full contents. Relative keys
// let two installations in different temporary folders be compared, and the sorted map makes the
// result independent of the order in which the directory is walked. Folders appear only through
// the files in them.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = files::read(e.path().string());
    return out;
}

TEST(ReferenceInstallationTest, TheSameOptionsGiveTheSameBytes) {
    ReferenceInstallation a, b;
    const auto ta = tree(a.path()), tb = tree(b.path());
    // Two empty trees would also be equal, so this first makes sure that there is something to
    // compare.
    ASSERT_GT(ta.size(), 50u);
    // With equal counts, finding each name of the first tree in the second is enough to show that
    // the names are the same on both sides.
    EXPECT_EQ(ta.size(), tb.size());
    for (const auto& [name, bytes] : ta) {
        auto it = tb.find(name);
        // Stops the test here, because the next line dereferences the iterator.
        ASSERT_NE(it, tb.end()) << name;
        // Compares inside EXPECT_TRUE so that a failure prints the file's name and not two whole
        // binary files.
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
}

TEST(ReferenceInstallationTest, EveryTableIsSoundAndKeyed) {
    ReferenceInstallation ref;
    auto db = engine::dbc::Database::open(ref.made.database);
    // The generator's own list serves as the reference: the counts must agree, and the loop then
    // looks up each listed name in the database.
    ASSERT_EQ(db.tables().size(), ref.made.tables.size());
    std::uint64_t rows = 0;
    for (const std::string& name : ref.made.tables) {
        const auto member = db.table(name);
        // Has to stop the test when the table is absent, since member is dereferenced below.
        ASSERT_TRUE(member) << name;
        // Every table but the operation summary has a primary key.
        if (!text::iequal(name, "Operacion_Temp")) {
            EXPECT_FALSE(member->primary_tag.empty()) << name;
        }
        auto t = engine::table::Table::open(db.table_file(*member));
        // check() returns its findings as text, so comparing with an empty list makes a failure
        // show what was found.
        EXPECT_EQ(t.check(), std::vector<std::string>{}) << name;
        rows += t.record_count();
    }
    // The rows counted by opening the tables must add up to the total the generator reported.
    EXPECT_EQ(rows, ref.made.rows);
    EXPECT_FALSE(db.relations().empty());
    // The older structures schema maintenance recognises.
    auto has_column = [&](const char* table, const char* column) {
        for (const auto& f : db.fields(table))
            if (text::iequal(f.name, column)) return true;
        return false;
    };
    EXPECT_TRUE(has_column("tipo_cambio", "organismo"));
    EXPECT_TRUE(has_column("Proveedor_Servicio", "proveedor_servicio_id"));
    EXPECT_TRUE(has_column("Credito", "cod_credito"));
    Options without;
    // Default options produced the column in the check above; with this one turned off, the same
    // table must come out without it.
    without.credito_with_cod_credito = false;
    ReferenceInstallation older(without);
    auto db2 = engine::dbc::Database::open(older.made.database);
    for (const auto& f : db2.fields("Credito")) EXPECT_FALSE(text::iequal(f.name, "cod_credito"));
}

// Reads interchange files through the engine's reader, over the installation.
class ReadBack : public ::testing::Test {
  protected:
    // Fixes the time at 09:00 on 1 February 2026, so nothing read through the runtime depends on
    // the day the tests run.
    ReadBack() : clock_(LocalDateTime{{2026, 2, 1}, 9, 0, 0, 0}), ui_(&clock_) {
        rt_ = std::make_unique<runtime::Runtime>(clock_, ui_, ref_.path());
        // The unit type and code are set by hand, to the same values as the reference
        // installation's unit, because no loader runs in this fixture to fill the globals.
        rt_->globals.gctipo_unidad = "M";
        rt_->globals.gcsec_ejec = "000123";
        xml_ = std::make_unique<zpcorreo::Xml>(*rt_);
    }
    // Loads the wanted tables from one interchange file and returns the area called `name`. One
    // call may fill several cursors; a test gets the others from the runtime by their own names. A
    // missing cursor raises an exception that names it, so the returned reference is always to an
    // existing area.
    runtime::Area& cursor(const std::string& file, std::vector<std::string> tables,
                          const std::string& name) {
        // The reader receives the name of this collection, not the list itself, so the list must
        // be stored before the call. A later call replaces it.
        rt_->collections["loCollection"] = std::move(tables);
        xml_->msxml_loadxml("02", file, "loCollection", true);
        runtime::Area* a = rt_->area(name);
        if (!a) throw std::runtime_error(name + " was not read");
        return *a;
    }
    // Returns the names in column order, so comparing with a literal list also checks the position
    // of each column.
    std::vector<std::string> columns(runtime::Area& a) {
        std::vector<std::string> out;
        for (int f = 0; f < a.column_count(); ++f) out.push_back(a.column_name(f));
        return out;
    }
    // Turns a field into text for comparison. Numbers lose their fraction and have no leading
    // zeros, so 123 gives "123"; other values are trimmed of blanks. Rows are numbered from 1, as
    // the loops in the tests show.
    std::string get(runtime::Area& a, std::uint32_t r, const char* column) {
        const engine::Value v = a.table().get(r, a.column(column));
        if (v.is_number()) return std::to_string(static_cast<long long>(v.as_number()));
        return std::string(text::trim(v.text()));
    }
    // Finds the first dictionary file whose bare name starts with the prefix. rfind with position
    // 0 can match only at the beginning, and the comparison respects case. Without a match the
    // result is an empty path.
    std::string file(const std::string& prefix) {
        for (const std::string& f : ref_.made.dictionary)
            if (path::file_name(f).rfind(prefix, 0) == 0) return f;
        return {};
    }

    // The order of these members matters. They are built from top to bottom, so the folder, clock
    // and user interface exist before the runtime that uses them, and destroyed in reverse, so the
    // reader goes before its runtime and the folder is removed last.
    ReferenceInstallation ref_;
    FixedClock clock_;
    ui::ScriptedUi ui_;
    std::unique_ptr<runtime::Runtime> rt_;
    std::unique_ptr<zpcorreo::Xml> xml_;
};

TEST_F(ReadBack, TheConfigurationHasEveryColumnTheGlobalsComeFrom) {
    runtime::Area& c = cursor(ref_.made.configuration, {"Sys_Cont"}, "c_Sys_Cont");
    // Exactly one row is expected, and the values below are read from row 1, so the test cannot go
    // on without it.
    ASSERT_EQ(c.table().record_count(), 1u);
    // column() gives a position from 0 up, or a negative number for an unknown name. Each name is
    // checked separately so that a failure tells which column is missing.
    for (const char* col : {"ano_ini",
                            "sec_ejec",
                            "sec_ejec2",
                            "sec_ejec_pliego",
                            "sec_area",
                            "mes_ini",
                            "hoja_calculo",
                            "archivo_bmp",
                            "tipo_unidad",
                            "espliego",
                            "esregion",
                            "esprovincial",
                            "acceso_consucode",
                            "verifica_generica_act_proy",
                            "indicador_operacion",
                            "indicador_firma_digital",
                            "verifica_planilla",
                            "verifica_presupuesto",
                            "verifica_liquidacion",
                            "verifica_liquidacion_pliego",
                            "indicador_web_service",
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
                            "ruta_destino_xml",
                            "ruta_origen_xml",
                            "ruta_drive",
                            "ruta_correo",
                            "ruta_web_service",
                            "ruta_sat",
                            "ruta_mensaje_sat",
                            "tipo_transmision",
                            "indicador_sobreescritura_sat",
                            "indicador_envio_sat",
                            "indicador_busqueda_sat",
                            "archivo_ftp",
                            "archivo_tci"})
        EXPECT_GE(c.column(col), 0) << col;
    EXPECT_EQ(get(c, 1, "tipo_unidad"), "M");
    EXPECT_EQ(get(c, 1, "sec_ejec"), "123");  // numeric: the loader pads it to 000123
    EXPECT_EQ(get(c, 1, "ano_ini"), "2026");
    // The menu catalogue is searched in the configured receive folder.
    EXPECT_EQ(path::parent(ref_.made.menu_catalogue),
              path::join(ref_.path(), text::replace_all(get(c, 1, "ruta_destino_xml"), "\\", "/")));
}

TEST_F(ReadBack, TheDictionaryAgreesWithItself) {
    // This single load fills three cursors. The helper returns the first, and the other two are
    // fetched by name just below.
    runtime::Area& sys_file =
        cursor(file("Sys_Dbf_005000_M"), {"Sys_File", "Sys_Flds", "Sys_Indi"}, "c_Sys_File");
    runtime::Area& flds = *rt_->area("c_Sys_Flds");
    runtime::Area& indi = *rt_->area("c_Sys_Indi");
    // Names and order must both match, so an extra, missing or moved column fails.
    for (const auto& [a, cols] : std::vector<std::pair<runtime::Area*, std::vector<std::string>>>{
             {&sys_file,
              {"table_name", "estado", "fecha_creacion", "ind_insert", "ind_update", "ind_delete",
               "descripcion"}},
             {&flds,
              {"table_name", "field_name", "field_type", "field_len", "field_dec", "field_null",
               "field_defa"}},
             {&indi,
              {"table_name", "tag_name", "key_flds", "tag_orden", "tag_tipo", "estado",
               "fecha_creacion"}}})
        EXPECT_EQ(columns(*a), cols);

    // Every table's columns, and every tag's key columns among them.
    std::map<std::string, std::set<std::string>> table_columns;
    // Table names are put in upper case and column names in lower case, so that the lookups below
    // do not depend on how each cursor spells them.
    for (std::uint32_t r = 1; r <= flds.table().record_count(); ++r)
        table_columns[text::upper(get(flds, r, "table_name"))].insert(
            text::lower(get(flds, r, "field_name")));
    std::set<std::string> listed;
    for (std::uint32_t r = 1; r <= sys_file.table().record_count(); ++r)
        listed.insert(text::upper(get(sys_file, r, "table_name")));
    for (const auto& [t, cols] : table_columns) EXPECT_TRUE(listed.count(t)) << t;
    std::map<std::string, int> kinds;
    int before = 0, after = 0;
    for (std::uint32_t r = 1; r <= indi.table().record_count(); ++r) {
        const std::string t = text::upper(get(indi, r, "table_name"));
        // Must stop the test: indexing the map with an unknown table in the loop below would
        // quietly add an empty entry for it.
        ASSERT_TRUE(table_columns.count(t)) << t;
        // A key may span several columns, so it is split and each one is looked up among the
        // columns of its own table.
        for (const std::string& k : key_columns(get(indi, r, "key_flds")))
            EXPECT_TRUE(table_columns[t].count(k))
                << t << " tag " << get(indi, r, "tag_name") << " uses " << k;
        ++kinds[get(indi, r, "tag_orden") + get(indi, r, "tag_tipo") + get(indi, r, "estado")];
        // The comparison uses whole day numbers, so a tag created on 1 August 2006 itself counts
        // as after, whatever the time. The conditional picks which of the two counters is raised.
        const auto when = indi.table().get(r, indi.column("fecha_creacion")).as_datetime();
        (when.jdn >= jdn_from_civil(2006, 8, 1) ? after : before)++;
    }
    EXPECT_GT(kinds["DA"], 0);  // descending
    EXPECT_GT(kinds["PA"], 0);  // primary
    EXPECT_GT(kinds["I"], 0);   // a tag to remove
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
}

TEST_F(ReadBack, RelationsAndModificationsReadBackForEveryUnitType) {
    // Each unit type has three files: the dictionary proper, the relations and the modifications.
    // With two types, for example, the list would have to hold six.
    ASSERT_EQ(ref_.made.dictionary.size(), 3 * ref_.options().dictionary_types.size());
    runtime::Area& rela = cursor(file("Sys_Rela_005000_M"), {"Sys_Rela"}, "c_Sys_Rela");
    EXPECT_EQ(columns(rela), (std::vector<std::string>{"table_name", "table_refe", "tag_name",
                                                       "estado", "fecha_creacion"}));
    EXPECT_GE(rela.table().record_count(), 3u);
    runtime::Area& modi = cursor(file("Sys_Modi_005000_M"), {"Sys_Drop", "Sys_Modi"}, "c_Sys_Modi");
    EXPECT_EQ(columns(modi), (std::vector<std::string>{"tipo", "table_name", "campo", "tipo_dato",
                                                       "estado", "fecha_creacion"}));
    // A set ignores how often each kind occurs, but the comparison is exact: a missing kind fails,
    // and so does an unexpected fourth one.
    std::set<std::string> kinds;
    for (std::uint32_t r = 1; r <= modi.table().record_count(); ++r)
        kinds.insert(get(modi, r, "tipo"));
    EXPECT_EQ(kinds, (std::set<std::string>{"ADD", "ALT", "DRP"}));
    runtime::Area& drop = *rt_->area("c_Sys_Drop");
    EXPECT_EQ(columns(drop), (std::vector<std::string>{"table_name", "estado"}));
    EXPECT_GE(drop.table().record_count(), 1u);
    // The R set spells the modification columns the other accepted way.
    rt_->close("c_Sys_Modi");
    // The next file loads into the same two cursor names, so the old ones are closed first;
    // otherwise the checks could look at leftovers of the M set. The references modi and drop are
    // not used after this point.
    rt_->close("c_Sys_Drop");
    runtime::Area& modi_r =
        cursor(file("Sys_Modi_005000_R"), {"Sys_Drop", "Sys_Modi"}, "c_Sys_Modi");
    // Both checks are needed: the one name must be present and the other absent, which shows that
    // the file uses a single spelling and not both.
    EXPECT_GE(modi_r.column("field_name"), 0);
    EXPECT_LT(modi_r.column("campo"), 0);
}

TEST_F(ReadBack, TheMenuCatalogueRegistersAFullAndAnOrdinaryLoad) {
    ASSERT_FALSE(ref_.made.menu_catalogue.empty());
    // The same list serves both calls below. The loaded rows are then read from a cursor with the
    // c_ prefix, while Control_Transmision is read under its plain name.
    rt_->collections["loMenus"] = {
        "Control_Transmision", "Users",         "Menus",           "Users_Menu",
        "Users_Opcion",        "Users_Menu_Tp", "Users_Opcion_Tp", "Menu_x_Tipo_Unidad"};
    xml_->abre_tablas("loMenus");
    xml_->msxml_loadxml("02", ref_.made.menu_catalogue, "loMenus", false);
    runtime::Area& menus = *rt_->area("c_Menus");
    EXPECT_GT(menus.table().record_count(), 0u);
    runtime::Area& registry = *rt_->area("Control_Transmision");
    // Collects the submodule codes of the registry rows whose send state is "0". Rows in another
    // state are passed over and repeated codes merge, so the check fixes which loads are pending
    // but not how many rows each one has.
    std::set<std::string> pending;
    for (std::uint32_t r = 1; r <= registry.table().record_count(); ++r)
        if (get(registry, r, "estado_envio") == "0") pending.insert(get(registry, r, "submodulo"));
    EXPECT_EQ(pending, (std::set<std::string>{"MAS", "TUL"}));
}

}  // namespace
}  // namespace zorp::refinst
