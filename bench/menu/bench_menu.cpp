// Benchmark of mode 43's menu catalogue load, side by side with a bare DOM parse of the same
// file in the same run. The catalogue holds N rows (default 50,000) over the seven menu tables,
// most of them option grants. Ours is the whole of mode 43's menu steps over a fresh copy of
// the installation each time: the working set opened, the file found, read and registered,
// every row stored by its primary key inside the registration's transaction, the commit groups
// and the registry committed, the file renamed, everything closed. Two cases: the rows are new
// to the tables, and a full synchronisation over tables that already hold them. The default
// users exist beforehand (they are no part of the catalogue, and hashing their passwords is
// deliberately slow). The peer: the DOM parser's load of the file, nothing more. Each figure
// is the best of --runs; wall and CPU time; the ratio is ours over the peer's wall time.
// Both sides' row counts are checked against what was written.
// Usage: bench_menu [--rows N] [--runs R] [--dir FOLDER]
#include "common/bench_fair.h"
#include "engine/dbc/ddl.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/menu_load.h"
#include "libs/zpcorreo/registry.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ui/scripted.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace zorp;
using engine::dbc::ColumnSpec;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIni = "FTDMA0050000112345678901234567890012345R.INI";
constexpr const char* kTag = "TMDMA0050000112345678901234567890012345R";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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
    for (const zpcorreo::ColumnDef& c : zpcorreo::registry_columns())
        registry.push_back({c.name, c.field.type, c.field.width, 0, false, {}});
    const std::vector<ColumnSpec> grant = {col("cuser_id", 'C', 8), col("cmenu_id", 'C', 2),
                                           col("copcion", 'C', 4), col("orden", 'N', 3),
                                           col("estado", 'C', 1)};
    const std::vector<ColumnSpec> menu_grant = {col("cuser_id", 'C', 8), col("cmenu_id", 'C', 2),
                                                col("estado", 'C', 1)};
    return {
        {"Control_Transmision", registry, "ano_eje+sec_ejec+archivo", "pk_ct"},
        {"Users",
         {col("cuser_id", 'C', 8), col("cuserlname", 'C', 30), col("cpassword", 'C', 128),
          col("tipo_ue", 'C', 2), col("sec_ejec", 'C', 6), col("cmenu_id", 'C', 2),
          col("cestado", 'N', 1), col("ambiente", 'C', 2)},
         "cuser_id",
         "user_id"},
        {"Menus",
         {col("cmenu_id", 'C', 2), col("copcion", 'C', 4), col("descripcion", 'C', 40),
          col("programa", 'C', 20)},
         "cmenu_id+copcion",
         "menus"},
        {"Users_Menu", menu_grant, "cuser_id+cmenu_id", "usr_menu"},
        {"Users_Opcion", grant, "cuser_id+cmenu_id+copcion", "usr_opc"},
        {"Users_Menu_Tp", menu_grant, "cuser_id+cmenu_id", "tp_menu"},
        {"Users_Opcion_Tp", grant, "cuser_id+cmenu_id+copcion", "tp_opc"},
        {"Menu_x_Tipo_Unidad",
         {col("tipo_unidad", 'C', 1), col("cmenu_id", 'C', 2), col("copcion", 'C', 4),
          col("estado", 'C', 1)},
         "tipo_unidad+cmenu_id+copcion",
         "mxtu"},
    };
}

// The catalogue: N rows over the tables, a full synchronisation or an ordinary registration.
std::string catalogue(std::uint32_t n, bool mas) {
    std::string s = std::string(zpcorreo::kDeclaration) + "\n<NewDataSet>\n";
    s += std::string("   <c_control_transmision ano_eje=\"2026\" sec_ejec=\"000000\" archivo=\"") +
         kTag + "\" modulo=\"DM\" submodulo=\"" + (mas ? "MAS" : "") +
         "\" sec_area=\"0001\" fecha=\"20/12/2026\" hora=\"10:00:00\" arc_envio=\"" + kIni +
         "\" estado_envio=\"0\" tipo_unidad=\"R\" />\n";
    char line[256];
    // Menus of 40 ids with 50 options each; users with a grant of every option they get.
    const std::uint32_t menus = std::min<std::uint32_t>(n / 25, 2000);
    const std::uint32_t per_table = menus / 2;
    std::uint32_t written = 0;
    auto menu_of = [](std::uint32_t i) { return 10 + i % 40; };
    for (std::uint32_t i = 0; i < menus; ++i, ++written) {
        std::snprintf(line, sizeof line,
                      "   <c_menus cmenu_id=\"%02u\" copcion=\"%04u\" descripcion=\"Opcion %u del "
                      "menu %u\" programa=\"prg_%u\" />\n",
                      menu_of(i), i / 40, i, menu_of(i), i);
        s += line;
    }
    for (std::uint32_t i = 0; i < per_table; ++i, ++written) {
        std::snprintf(line, sizeof line,
                      "   <c_menu_x_tipo_unidad tipo_unidad=\"R\" cmenu_id=\"%02u\" "
                      "copcion=\"%04u\" estado=\"A\" />\n",
                      menu_of(i), i / 40);
        s += line;
    }
    for (const char* t : {"users_menu", "users_menu_tp"})
        for (std::uint32_t i = 0; i < per_table / 4; ++i, ++written) {
            std::snprintf(line, sizeof line,
                          "   <c_%s cuser_id=\"U%07u\" cmenu_id=\"%02u\" estado=\"A\" />\n", t,
                          i / 40, menu_of(i));
            s += line;
        }
    const std::uint32_t rest = n > written ? n - written : 0;
    for (std::uint32_t i = 0; i < rest; ++i) {
        const char* t = i % 10 == 9 ? "users_opcion_tp" : "users_opcion";
        std::snprintf(line, sizeof line,
                      "   <c_%s cuser_id=\"U%07u\" cmenu_id=\"%02u\" copcion=\"%04u\" "
                      "orden=\"%u\" estado=\"A\" />\n",
                      t, i / 2000, menu_of(i), (i / 40) % 50, i % 1000);
        s += line;
    }
    return s + "</NewDataSet>\n";
}

// A fresh installation: the menu tables with the default users in Users.
void create_installation(const fs::path& dir) {
    fs::remove_all(dir);
    for (const char* d : {"XML/Receive", "SYS", "Data", "Correo"}) fs::create_directories(dir / d);
    const std::string data = (dir / "Data").string();
    auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
    engine::dbc::Catalog cat{&db, data};
    for (const MenuTable& t : menu_tables()) {
        engine::dbc::create_table(cat, t.name, t.columns);
        auto table = engine::table::Table::open(cat.table_path(t.name));
        engine::dbc::add_primary_key(cat, table, t.name, t.key, t.tag);
        if (std::strcmp(t.name, "Users") == 0)
            for (const char* id : {"GXDRCNRU", "PROCESOS"}) {
                std::string image = table.blank_record();
                table.put(image.data(), 0, engine::Value::character(id));
                table.append_record(image.data());
            }
    }
}

struct Env {
    FixedClock clock{LocalDateTime{{2026, 12, 20}, 10, 0, 0, 0}};
    ui::ScriptedUi ui{&clock};
    runtime::Runtime rt;
    zpcorreo::Xml xml{rt};
    zpcorreo::CorreoUE correoue{rt};
    explicit Env(const std::string& dir) : rt(clock, ui, dir) {
        rt.oCorreoXML = &xml;
        rt.oCorreoUE = &correoue;
        rt.globals.gctipo_unidad = "R";
        rt.globals.gcsec_ejec = "000123";
        rt.globals.gcespliego = "S";
        ui.allow_ok_messages();
    }
};

struct Figures {
    double wall = 1e300, cpu = 1e300;
    std::uint64_t rows = 0;
};

std::uint64_t stored_rows(runtime::Runtime& rt) {
    std::uint64_t n = 0;
    for (std::string_view t : zpcorreo::kMenuTables) {
        if (t == "Control_Transmision" || t == "Users") continue;
        auto table = engine::table::Table::open(
            (fs::path(rt.current_folder) / "Data" / std::string(t)).string());
        for (std::uint32_t r = 1; r <= table.record_count(); ++r)
            if (!table.is_deleted(r)) ++n;
    }
    return n;
}

// One run of mode 43's menu steps; `before` loads the file once untimed first (the tables then
// hold its rows, and the timed run is the full synchronisation over them).
void run_ours(const fs::path& dir, const std::string& content, bool before, Figures& best) {
    create_installation(dir);
    if (before) {
        files::write((dir / "XML/Receive" / kIni).string(), content);
        Env env(dir.string());
        Statements run = env.correoue.statements();
        zpcorreo::load_menu_catalogue(env.rt, env.xml, run);
        fs::remove(dir / "XML/Receive" / (std::string(kIni).substr(0, 40) + ".XMQ"));
    }
    files::write((dir / "XML/Receive" / kIni).string(), content);
    Env env(dir.string());
    Statements run = env.correoue.statements();
    const double cpu0 = bench::cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    zpcorreo::load_menu_catalogue(env.rt, env.xml, run);
    const double wall = seconds_since(t0), cpu = bench::cpu_seconds() - cpu0;
    if (fs::exists(dir / "XML/Receive" / kIni)) {
        std::cerr << "the catalogue was not loaded (it is still .INI)\n";
        std::exit(1);
    }
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
    best.rows = stored_rows(env.rt);
}

void run_peer(const std::string& file, Figures& best) {
    const double cpu0 = bench::cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    const bool ok = doc.load_file(file.c_str());
    const double wall = seconds_since(t0), cpu = bench::cpu_seconds() - cpu0;
    std::uint64_t rows = 0;
    for (pugi::xml_node row : doc.document_element().children())
        if (row.type() == pugi::node_element &&
            std::strcmp(row.name(), "c_control_transmision") != 0)
            ++rows;
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
    best.rows = ok ? rows : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rows = 50000;
    int runs = 3;
    std::string parent;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) {
            rows = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::stoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else {
            std::cout << "bench_menu [--rows N] [--runs R] [--dir FOLDER]\n"
                         "mode 43's menu catalogue load of N rows (default 50000) against a bare "
                         "DOM parse of the file; best of R runs (default 3)\n";
            return a == "--help" ? 0 : 1;
        }
    }
    bench::ScratchDir scratch("bench_menu", parent);
    const fs::path inst = scratch.path() / "inst";
    std::printf("menu catalogue of %u rows; best of %d runs\n", rows, runs);
    std::printf("%-34s %10s %10s %10s %8s\n", "case", "ours s", "peer s", "ours cpu", "ratio");
    for (const bool mas : {false, true}) {
        const std::string content = catalogue(rows, mas);
        const std::string file = (scratch.path() / "peer.xml").string();
        files::write(file, content);
        Figures ours, peer;
        for (int r = 0; r < runs; ++r) {
            run_peer(file, peer);
            run_ours(inst, content, mas, ours);
        }
        if (ours.rows != peer.rows) {
            std::cerr << "rows differ: ours " << ours.rows << ", the file's " << peer.rows << "\n";
            return 1;
        }
        std::printf("%-34s %10.3f %10.4f %10.3f %8.2f\n",
                    mas ? "full synchronisation over them" : "rows new to the tables", ours.wall,
                    peer.wall, ours.cpu, ours.wall / peer.wall);
    }
    return 0;
}
