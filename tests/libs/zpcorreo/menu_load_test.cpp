// The menu and user catalogue: the loader dbc_loadxml_menu (keyed store, full synchronisation,
// pliego-only menus, registry states, result codes) and mode 43's menu steps (the search, the
// default users, the renaming), over a small database of the menu tables.
#include "libs/zpcorreo/menu_load.h"
#include "libs/crypto/password.h"
#include "libs/zpcorreo/correoue.h"
#include "xml_fixture.h"

#include "engine/dbc/ddl.h"
#include "engine/io/fault.h"
#include "engine/session/journal.h"
#include "ui/console.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

namespace zorp::zpcorreo::xmltest {
namespace {

using engine::Value;
using engine::dbc::ColumnSpec;

constexpr const char* kIni = "FTDMA0050000112345678901234567890012345R.INI";
constexpr const char* kTag = "TMDMA0050000112345678901234567890012345R";
constexpr const char* kRowErrorTitle = "Error del Sistema - Llamar al Programador";
// What the started engine keeps open whatever mode 43 does.
const std::vector<std::string> kEngineCursors = {"c_caracter"};

ColumnSpec col(const char* name, char type, int width) {
    return {name, type, width, 0, false, {}};
}

struct MenuTable {
    const char* name;
    std::vector<ColumnSpec> columns;
    const char* key;
    const char* tag;
};

std::vector<MenuTable> menu_tables() {
    std::vector<ColumnSpec> registry;
    for (const ColumnDef& c : registry_columns())
        registry.push_back({c.name, c.field.type, c.field.width, 0, false, {}});
    const std::vector<ColumnSpec> grant = {col("cuser_id", 'C', 8), col("cmenu_id", 'C', 2),
                                           col("copcion", 'C', 3)};
    return {
        {"Control_Transmision", registry, "ano_eje+sec_ejec+archivo", "pk_ct"},
        {"Users",
         {col("cuser_id", 'C', 8), col("cuserlname", 'C', 30), col("cpassword", 'C', 128),
          col("tipo_ue", 'C', 2), col("sec_ejec", 'C', 6), col("cmenu_id", 'C', 2),
          col("cestado", 'N', 1), col("ambiente", 'C', 2), col("cpassword_ctb", 'C', 128)},
         "cuser_id",
         "user_id"},
        {"Menus",
         {col("cmenu_id", 'C', 2), col("copcion", 'C', 3), col("descripcion", 'C', 20)},
         "cmenu_id+copcion",
         "menus"},
        {"Users_Menu",
         {col("cuser_id", 'C', 8), col("cmenu_id", 'C', 2)},
         "cuser_id+cmenu_id",
         "usr_menu"},
        {"Users_Opcion", grant, "cuser_id+cmenu_id+copcion", "usr_opc"},
        {"Users_Menu_Tp",
         {col("cuser_id", 'C', 8), col("cmenu_id", 'C', 2)},
         "cuser_id+cmenu_id",
         "tp_menu"},
        {"Users_Opcion_Tp", grant, "cuser_id+cmenu_id+copcion", "tp_opc"},
        {"Menu_x_Tipo_Unidad",
         {col("tipo_unidad", 'C', 1), col("cmenu_id", 'C', 2), col("estado", 'C', 1)},
         "tipo_unidad+cmenu_id",
         "mxtu"},
    };
}

// A row of the catalogue file: the element name's table and its attributes.
std::string row(const std::string& table,
                const std::vector<std::pair<std::string, std::string>>& a) {
    std::string s = "   <c_" + text::lower(table);
    for (const auto& [k, v] : a) s += " " + k + "=\"" + v + "\"";
    return s + " />\n";
}

std::string catalogue(const std::string& submodulo, const std::string& rows) {
    return std::string(kDeclaration) + "\n<NewDataSet>\n" +
           row("Control_Transmision", {{"ano_eje", "2026"},
                                       {"sec_ejec", "000000"},
                                       {"archivo", kTag},
                                       {"modulo", "DM"},
                                       {"submodulo", submodulo},
                                       {"sec_area", "0001"},
                                       {"fecha", "20/12/2026"},
                                       {"hora", "10:00:00"},
                                       {"arc_envio", kIni},
                                       {"estado_envio", "0"},
                                       {"tipo_unidad", "R"}}) +
           rows + "</NewDataSet>\n";
}

// The file of a full synchronisation: menus 05 (an ordinary one), 02 (pliego-only) and 08 (a
// deleted row's key), the administrator's grants of 05 and 02, a unit type's menu, a user.
std::string full_synchronisation() {
    return catalogue(
        "MAS",
        row("Users", {{"cuser_id", "MLOPEZ"}, {"cuserlname", "Lopez"}, {"cmenu_id", "05"}}) +
            row("Menus", {{"cmenu_id", "05"}, {"copcion", "001"}, {"descripcion", "Nuevo"}}) +
            row("Menus", {{"cmenu_id", "02"}, {"copcion", "001"}, {"descripcion", "Pliego"}}) +
            row("Menus", {{"cmenu_id", "08"}, {"copcion", "001"}, {"descripcion", "Ocho"}}) +
            row("Users_Opcion",
                {{"cuser_id", "GXDRCNRU"}, {"cmenu_id", "05"}, {"copcion", "001"}}) +
            row("Users_Opcion",
                {{"cuser_id", "GXDRCNRU"}, {"cmenu_id", "02"}, {"copcion", "001"}}) +
            row("Menu_x_Tipo_Unidad", {{"tipo_unidad", "R"}, {"cmenu_id", "05"}, {"estado", "A"}}));
}

class MenuLoad : public XmlEngine {
  protected:
    MenuLoad() : correoue_(*rt_) {
        rt_->oCorreoXML = xml_.get();
        rt_->oCorreoUE = &correoue_;
        rt_->globals.gctipo_unidad = "R";
        rt_->globals.gcespliego = "N";
        rt_->session().settings().reprocess.clock = &clock_;  // lock waits take no real time
        rt_->environment = [this](std::string_view name) -> std::optional<std::string> {
            const auto it = settings_.find(std::string(name));
            if (it == settings_.end()) return std::nullopt;
            return it->second;
        };
        create_database();
        seed();
    }

    void create_database() {
        const std::string data = (dir_ / "Data").string();
        auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
        engine::dbc::Catalog cat{&db, data};
        for (const MenuTable& t : menu_tables()) {
            engine::dbc::create_table(cat, t.name, t.columns);
            auto table = engine::table::Table::open(cat.table_path(t.name));
            engine::dbc::add_primary_key(cat, table, t.name, t.key, t.tag);
        }
        if (refuse_menu_99_)
            engine::dbc::create_trigger(cat, "Menus", engine::dbc::TriggerKind::Insert,
                                        "cmenu_id <> '99'");
    }

    // Rows before the load: an ordinary user, menu 05 with two options, menu 08 deleted, the
    // administrator's grants of 05 and 02 and another user's, two unit type menus.
    void seed() {
        open_menu_tables();
        add("Users", {"JPEREZ", "Perez"}, false);
        add("Menus", {"05", "001", "Viejo"}, false);
        add("Menus", {"05", "009", "Quitado"}, false);
        add("Menus", {"08", "001", "Borrado"}, true);
        add("Users_Opcion", {"GXDRCNRU", "05", "002"}, false);
        add("Users_Opcion", {"GXDRCNRU", "02", "001"}, false);
        add("Users_Opcion", {"JPEREZ", "05", "001"}, false);
        add("Menu_x_Tipo_Unidad", {"R", "05", "A"}, false);
        add("Menu_x_Tipo_Unidad", {"R", "06", "A"}, false);
        for (const MenuTable& t : menu_tables())
            ASSERT_TRUE(rt_->area(t.name)->work_area().commit());
        close_menu_tables();
    }

    void open_menu_tables() {
        rt_->collections["menus"] = {std::begin(kMenuTables), std::end(kMenuTables)};
        xml_->abre_tablas("menus");
    }
    void close_menu_tables() {
        xml_->cierra_dbf("01", "menus");
        xml_->cierra_dbf("02", "menus");
    }

    void add(const std::string& table, const std::vector<std::string>& values, bool deleted) {
        runtime::Area& a = *rt_->area(table);
        std::vector<std::pair<int, Value>> fields;
        for (std::size_t i = 0; i < values.size(); ++i)
            fields.emplace_back(static_cast<int>(i), Value::character(values[i]));
        const std::uint32_t r = a.insert(fields);
        if (deleted) a.set_deleted(r, true);
    }

    // The committed rows of a table not marked deleted, as "first|second|third" of their first
    // three columns (trimmed), sorted; and how many rows it holds in all.
    std::vector<std::string> live(const std::string& table) {
        engine::table::Table t = engine::table::Table::open((dir_ / "Data" / table).string());
        std::vector<std::string> out;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            if (t.is_deleted(r)) continue;
            std::string s;
            for (int f = 0; f < std::min(3, t.field_count()); ++f) {
                const Value v = t.get(r, f);
                s += (f ? "|" : "") + std::string(text::trim(v.is_text() ? v.text() : ""));
            }
            out.push_back(s);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::uint32_t count(const std::string& table) {
        return engine::table::Table::open((dir_ / "Data" / table).string()).record_count();
    }
    // The registry's rows as "archivo|estado_envio|arc_envio".
    std::vector<std::string> registry_rows() {
        engine::table::Table t =
            engine::table::Table::open((dir_ / "Data" / "Control_Transmision").string());
        std::vector<std::string> out;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r)
            out.push_back(std::string(text::trim(t.get(r, 2).text())) + "|" +
                          std::string(text::trim(t.get(r, 10).text())) + "|" +
                          std::string(text::trim(t.get(r, 9).text())));
        return out;
    }

    // Reads the file as mode 43 does and runs the loader.
    LoadResult load(const std::string& content) {
        const std::string p = write_file(kIni, content);
        open_menu_tables();
        xml_->msxml_loadxml("02", p, "menus", false);
        return xml_->dbc_loadxml_menu(kIni, "menus");
    }

    Statements failing_runner() {
        return Statements([](const FailedStep& f) {
            ADD_FAILURE() << f.statement << ": " << f.error.message();
            return Resolution::Continue;
        });
    }

    bool refuse_menu_99_ = false;
    std::map<std::string, std::string> settings_ = {{"ZORP_ADMIN_PASSWORD", "admin-inicial"},
                                                    {"ZORP_PROCESS_PASSWORD", "proceso-inicial"}};
    CorreoUE correoue_;
};

TEST_F(MenuLoad, FullSynchronisationKeepsPliegoMenusOffOtherInstallations) {
    struct Case {
        const char* espliego;
        bool pliego_rows;
    };
    for (const Case c : {Case{"N", false}, Case{"S", true}}) {
        SCOPED_TRACE(c.espliego);
        if (std::string(c.espliego) == "S") {
            rt_->close_database();
            std::filesystem::remove_all(dir_ / "Data");
            std::filesystem::create_directories(dir_ / "Data");
            create_database();
            seed();
        }
        rt_->globals.gcespliego = c.espliego;
        EXPECT_EQ(load(full_synchronisation()), LoadResult::Loaded);

        // Menu 05's rows went before the file's were stored; 05/001 and the deleted 08/001
        // are revived in place (no row added for them); 02 only at a pliego.
        std::vector<std::string> menus = {"05|001|Nuevo", "08|001|Ocho"};
        if (c.pliego_rows) menus.insert(menus.begin(), "02|001|Pliego");
        EXPECT_EQ(live("Menus"), menus);
        EXPECT_EQ(count("Menus"), c.pliego_rows ? 4u : 3u);
        // The administrator's grants of the file's menus were replaced; other users' stay.
        std::vector<std::string> grants = {"GXDRCNRU|05|001", "JPEREZ|05|001"};
        if (c.pliego_rows) grants.insert(grants.begin(), "GXDRCNRU|02|001");
        EXPECT_EQ(live("Users_Opcion"), grants);
        // Every row of a table with a character estado is inactive before the file's rows.
        EXPECT_EQ(live("Menu_x_Tipo_Unidad"), (std::vector<std::string>{"R|05|A", "R|06|I"}));
        EXPECT_EQ(live("Users"), (std::vector<std::string>{"JPEREZ|Perez|", "MLOPEZ|Lopez|"}));
        EXPECT_EQ(registry_rows(),
                  (std::vector<std::string>{std::string(kTag) + "|1|" +
                                            text::replace_all(kIni, ".INI", ".XMQ")}));
        // The received cursors were emptied as their tables were visited.
        EXPECT_EQ(rt_->area("c_Menus")->table().record_count(), 0u);
        close_menu_tables();
    }
}

TEST_F(MenuLoad, RegistrationMergedBeforeMergesNothing) {
    const std::string ordinary = catalogue(
        "", row("Menus", {{"cmenu_id", "05"}, {"copcion", "001"}, {"descripcion", "Otra"}}));
    EXPECT_EQ(load(ordinary), LoadResult::Loaded);
    EXPECT_EQ(live("Menus"), (std::vector<std::string>{"05|001|Otra", "05|009|Quitado"}));
    close_menu_tables();

    // The registry row is "1" now: the same file again stores nothing and keeps its rows in
    // the cursor (the default users are added on that condition).
    const std::string again = catalogue(
        "", row("Menus", {{"cmenu_id", "05"}, {"copcion", "001"}, {"descripcion", "Tercera"}}));
    EXPECT_EQ(load(again), LoadResult::Loaded);
    EXPECT_EQ(live("Menus"), (std::vector<std::string>{"05|001|Otra", "05|009|Quitado"}));
    EXPECT_EQ(rt_->area("c_Menus")->table().record_count(), 1u);
}

TEST_F(MenuLoad, LockedRecordLeavesTheFileForALaterRun) {
    const std::vector<std::string> menus_before = live("Menus");
    const std::vector<std::string> grants_before = live("Users_Opcion");
    // Another program holds the row of menu 05/001, which the file overwrites.
    engine::session::Session other(clock_);
    engine::session::UseOptions so;
    so.mode = engine::session::OpenMode::Shared;
    engine::session::WorkArea& held = other.use((dir_ / "Data" / "Menus").string(), so);
    held.go(1);
    ASSERT_TRUE(held.lock_record());

    const std::string p = write_file(kIni, full_synchronisation());
    Statements run = failing_runner();
    load_menu_catalogue(*rt_, *xml_, run);

    EXPECT_TRUE(std::filesystem::exists(p));  // left as .INI
    std::vector<std::string> texts;
    for (const ui::Message& m : ui_.messages())
        if (m.title == kRowErrorTitle) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"El Registro est\xE1 en Uso - Tabla Menus"}));
    EXPECT_EQ(live("Menus"), menus_before);
    EXPECT_EQ(live("Users_Opcion"), grants_before);
    EXPECT_EQ(live("Menu_x_Tipo_Unidad"), (std::vector<std::string>{"R|05|A", "R|06|A"}));
    EXPECT_EQ(registry_rows(), (std::vector<std::string>{std::string(kTag) + "|0|" + kIni}));
    EXPECT_EQ(rt_->session().level(), 0);
    EXPECT_EQ(rt_->aliases(), kEngineCursors);
}

TEST_F(MenuLoad, RowThatCannotBeStoredRejectsTheFile) {
    // The first Users_Opcion row lacks copcion, so its cursor has no column of the key: no row
    // of the table can be stored.
    const std::string p = write_file(
        kIni, catalogue("", row("Menus", {{"cmenu_id", "07"}, {"copcion", "001"}}) +
                                row("Users_Opcion", {{"cuser_id", "JPEREZ"}, {"cmenu_id", "07"}})));
    const std::vector<std::string> menus_before = live("Menus");
    Statements run = failing_runner();
    load_menu_catalogue(*rt_, *xml_, run);

    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_TRUE(std::filesystem::exists(text::replace_all(p, ".INI", ".ERR")));
    const auto shown =
        std::count_if(ui_.messages().begin(), ui_.messages().end(), [](const ui::Message& m) {
            return m.title == kRowErrorTitle && m.text.starts_with("Error occurred in CATCH block");
        });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(live("Menus"), menus_before);  // Menus was committed, then rolled back
    EXPECT_EQ(registry_rows(), (std::vector<std::string>{std::string(kTag) + "|0|" + kIni}));
}

TEST_F(MenuLoad, FailedCommitGoesToTheErrorHandler) {
    refuse_menu_99_ = true;
    rt_->close_database();
    std::filesystem::remove_all(dir_ / "Data");
    std::filesystem::create_directories(dir_ / "Data");
    create_database();
    seed();
    const std::string content = catalogue(
        "", row("Menus", {{"cmenu_id", "05"}, {"copcion", "001"}, {"descripcion", "Nuevo"}}) +
                row("Menus", {{"cmenu_id", "99"}, {"copcion", "001"}, {"descripcion", "No"}}));
    const std::vector<std::string> menus_before = live("Menus");

    // OK: the handler's report comes back, the result is 1.
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Ok);
    EXPECT_EQ(load(content), LoadResult::Rejected);
    EXPECT_EQ(ui_.pending(), 0u);
    EXPECT_EQ(live("Menus"), menus_before);
    EXPECT_EQ(rt_->session().level(), 0);
    EXPECT_TRUE(rt_->area("Menus")->work_area().pending_rows().empty());
    close_menu_tables();

    // Cancel: the program ends with no transaction open and nothing stored.
    ui_.expect_message(std::string(kErrorReportTitle), ui::Answer::Cancel);
    EXPECT_THROW(load(content), ProgramEnd);
    EXPECT_EQ(rt_->session().level(), 0);
    EXPECT_TRUE(rt_->area("Menus")->work_area().pending_rows().empty());
    EXPECT_EQ(live("Menus"), menus_before);
    EXPECT_EQ(registry_rows(), (std::vector<std::string>{std::string(kTag) + "|0|" + kIni}));
}

TEST_F(MenuLoad, ModeFortyThreeFindsLoadsAndRenamesTheCatalogue) {
    struct Case {
        const char* configured;  // gcruta_destino_xml
        const char* folder;      // where the file lies
    };
    for (const Case c : {Case{"XML\\Llegada", "XML/Llegada"}, Case{"XML\\Llegada", "XML/Receive"},
                         Case{"..\\fuera", "XML/Receive"}}) {
        SCOPED_TRACE(std::string(c.configured) + " " + c.folder);
        rt_->close_database();
        std::filesystem::remove_all(dir_ / "Data");
        std::filesystem::create_directories(dir_ / "Data");
        create_database();
        seed();
        std::filesystem::create_directories(dir_ / c.folder);
        std::filesystem::create_directories(dir_.parent_path() / "fuera");
        // A name of the other unit type, and one after it in name order, are not taken.
        files::write((dir_ / c.folder / "FTDMA005000XXM.INI").string(), "x");
        files::write((dir_ / c.folder / "FTDMA005000ZZR.INI").string(), "x");
        const std::string p = (dir_ / c.folder / kIni).string();
        files::write(p, full_synchronisation());
        rt_->globals.gcruta_destino_xml = c.configured;
        ASSERT_EQ(find_menu_catalogue(*rt_), p);

        Statements run = failing_runner();
        load_menu_catalogue(*rt_, *xml_, run);
        EXPECT_TRUE(std::filesystem::exists(text::replace_all(p, ".INI", ".XMQ")));
        EXPECT_FALSE(std::filesystem::exists(p));
        EXPECT_EQ(registry_rows(),
                  (std::vector<std::string>{std::string(kTag) + "|1|" +
                                            text::replace_all(kIni, ".INI", ".XMQ")}));
        EXPECT_EQ(live("Menus"), (std::vector<std::string>{"05|001|Nuevo", "08|001|Ocho"}));
        EXPECT_EQ(rt_->aliases(), kEngineCursors);  // no table or cursor of the call stays open
        std::filesystem::remove_all(dir_ / c.folder);
    }
}

TEST_F(MenuLoad, DefaultUsersHaveHashedPasswordsFromTheSettings) {
    settings_.erase("ZORP_PROCESS_PASSWORD");
    write_file(kIni, full_synchronisation());
    Statements run = failing_runner();
    load_menu_catalogue(*rt_, *xml_, run);

    engine::table::Table users = engine::table::Table::open((dir_ / "Data" / "Users").string());
    std::map<std::string, std::uint32_t> row_of;
    for (std::uint32_t r = 1; r <= users.record_count(); ++r)
        row_of[std::string(text::trim(users.get(r, 0).text()))] = r;
    ASSERT_TRUE(row_of.count("GXDRCNRU"));
    const std::uint32_t admin = row_of["GXDRCNRU"];
    const std::string stored(text::trim(users.get(admin, 2).text()));
    EXPECT_EQ(stored.find("admin-inicial"), std::string::npos);
    EXPECT_TRUE(crypto::compare_password("admin-inicial", stored));
    EXPECT_FALSE(crypto::compare_password("admin-inicia", stored));
    EXPECT_EQ(text::trim(users.get(admin, 1).text()), "Administrador");
    EXPECT_EQ(users.get(admin, 4).text(), "000123");  // the unit, six digits
    EXPECT_EQ(users.get(admin, 5).text(), "00");
    EXPECT_EQ(users.get(admin, 6).as_number(), 1);
    // Without its setting the process user is not added, and a message says why.
    EXPECT_FALSE(row_of.count("PROCESOS"));
    const bool told =
        std::any_of(ui_.messages().begin(), ui_.messages().end(), [](const ui::Message& m) {
            return m.text.find("ZORP_PROCESS_PASSWORD") != std::string::npos;
        });
    EXPECT_TRUE(told);

    // A second run with the setting adds the process user and leaves the administrator's row.
    settings_["ZORP_PROCESS_PASSWORD"] = "proceso-inicial";
    write_file(kIni, full_synchronisation());
    load_menu_catalogue(*rt_, *xml_, run);
    users = engine::table::Table::open((dir_ / "Data" / "Users").string());
    std::map<std::string, int> seen;
    for (std::uint32_t r = 1; r <= users.record_count(); ++r)
        ++seen[std::string(text::trim(users.get(r, 0).text()))];
    EXPECT_EQ(seen["GXDRCNRU"], 1);
    ASSERT_EQ(seen["PROCESOS"], 1);
    EXPECT_EQ(text::trim(users.get(admin, 2).text()), stored);
}

// --- Atomicity: a failure at any write, sync, rename, unlink or truncate of the load ---

namespace fault = engine::io::fault;

// Reads and loads the catalogue over the installation at `folder` as mode 43 does, in a
// Runtime of its own (a console UI answers every box OK). Throws when it was not loaded.
void load_in(const std::string& folder) {
    FixedClock clock(LocalDateTime{{2026, 12, 20}, 21, 30, 0, 0});
    std::ostringstream out;
    ui::ConsoleUi ui(out, {});
    runtime::Runtime rt(clock, ui, folder);
    rt.session().settings().reprocess.clock = &clock;
    Xml xml(rt);
    CorreoUE correoue(rt);
    rt.oCorreoXML = &xml;
    rt.oCorreoUE = &correoue;
    rt.globals.gctipo_unidad = "R";
    rt.globals.gcsec_ejec = "000123";
    rt.globals.gcespliego = "N";
    rt.collections["menus"] = {std::begin(kMenuTables), std::end(kMenuTables)};
    xml.abre_tablas("menus");
    xml.msxml_loadxml("02", folder + "/XML/Receive/" + kIni, "menus", false);
    const LoadResult r = xml.dbc_loadxml_menu(kIni, "menus");
    xml.cierra_dbf("01", "menus");
    xml.cierra_dbf("02", "menus");
    if (r != LoadResult::Loaded) throw Error(err::kGeneric, "the catalogue was not loaded");
}

// Every row of the tables the load changes (deletion marks included), after a clean opening
// (which completes or drops the journal of a writer that failed), and what is wrong with their
// files.
std::string state_of(const std::filesystem::path& folder, std::string& faults) {
    std::string s;
    engine::session::Session session;
    session.set_database_folder((folder / "Data").string());
    for (const char* name :
         {"Control_Transmision", "Users", "Menus", "Users_Opcion", "Menu_x_Tipo_Unidad"}) {
        engine::table::Table& t = session.use((folder / "Data" / name).string()).table();
        for (const std::string& p : t.check()) faults += p + "\n";
        s += std::string(name) + ":";
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            s += t.is_deleted(r) ? " *" : " ";
            for (int f = 0; f < t.field_count(); ++f) {
                const Value v = t.get(r, f);
                if (v.is_text()) s += std::string(text::trim(v.text())) + "|";
            }
        }
        s += "\n";
    }
    // The folder's commit log is part of it (a run that failed may leave it for the next).
    for (const auto& e : std::filesystem::directory_iterator(folder / "Data"))
        if (e.path().filename() != engine::session::journal::kLogName &&
            e.path().extension() != ".dbf" && e.path().extension() != ".cdx" &&
            e.path().extension() != ".fpt" && e.path().extension() != ".DBC" &&
            e.path().extension() != ".DCX" && e.path().extension() != ".DCT")
            faults += "left behind: " + e.path().filename().string() + "\n";
    return s;
}

int run_child(const std::string& folder, fault::Op op, long nth) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            fault::arm(op, nth, nth % 2 ? EIO : ENOSPC);
            load_in(folder);
        } catch (const Error&) {
            code = 1;
        } catch (...) {
            code = 3;
        }
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(MenuLoad, AFailureAtAnyWriteLeavesTheMenuTablesAsBeforeOrAfter) {
    rt_->close_database();
    write_file(kIni, full_synchronisation());
    const std::filesystem::path pristine = dir_ / "pristine", work = dir_ / "work";
    std::filesystem::create_directories(pristine);
    for (const char* d : {"Data", "XML", "SYS", "Correo"})
        std::filesystem::copy(dir_ / d, pristine / d, std::filesystem::copy_options::recursive);
    auto fresh = [&] {
        std::filesystem::remove_all(work);
        std::filesystem::copy(pristine, work, std::filesystem::copy_options::recursive);
    };
    std::string faults;
    fresh();
    const std::string before = state_of(work, faults);
    fault::reset();
    load_in(work.string());
    std::map<fault::Op, long> calls;
    for (fault::Op op : {fault::Op::Write, fault::Op::Sync, fault::Op::Rename, fault::Op::Unlink,
                         fault::Op::Truncate})
        calls[op] = fault::count(op);
    fault::reset();
    const std::string after = state_of(work, faults);
    ASSERT_NE(before, after);
    ASSERT_EQ(faults, "");

    // The registration may be committed without the merge: then only its row differs.
    int trials = 0;
    for (const auto& [op, n] : calls)
        for (long nth = 1; nth <= n; ++nth) {
            fresh();
            const int status = run_child(work.string(), op, nth);
            const std::string where =
                "op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth);
            EXPECT_TRUE(status == 0 || status == 1) << where << ": status " << status;
            std::string now_faults;
            const std::string now = state_of(work, now_faults);
            EXPECT_EQ(now_faults, "") << where;
            const bool registered_only =
                now.find(std::string(kTag) + "|") != std::string::npos &&
                now.find("|0|") != std::string::npos &&
                now.substr(now.find("\nUsers:")) == before.substr(before.find("\nUsers:"));
            EXPECT_TRUE(now == before || now == after || registered_only) << where << "\n" << now;
            // A load reported whole is whole: a registration that failed to commit must not
            // leave the loader nothing pending and the file taken for loaded.
            if (status == 0) {
                EXPECT_EQ(now, after) << where;
            }
            ++trials;
        }
    EXPECT_GT(trials, 20);
}

}  // namespace
}  // namespace zorp::zpcorreo::xmltest
