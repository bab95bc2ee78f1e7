// The reference installation: a complete installation of the previous version as a unit has
// it (Data/ZORP.DBC with the application's tables in their older structures and rows, the
// configuration, the new version's dictionary for every unit type, the menu catalogue, and
// the program, picture and report folders), written deterministically (fixed seed and dates:
// two runs give the same bytes). Tables are written through the engine's session work areas,
// interchange and structure files through the XML writer. Tests make the small one, benchmarks
// the large one; docs/architecture.md ("Reference installation") says how to add to it.
#pragma once

#include "platform/datetime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::refinst {

enum class Size {
    Small,  // a handful of rows a table: a second or two, for tests
    Large,  // every table, about 2,000,000 rows in all, for benchmarks
};

// Which tables Data holds: the maintenance chain's (the registry, users and menus, the unit,
// the older structures, the accounting tables the TXT updates write), or every table of the
// catalogue (the central reference tables and the unit's own data as well).
enum class Tables { BySize /* Chain when small, All when large */, Chain, All };

struct Options {
    Size size = Size::Small;
    Tables tables = Tables::BySize;
    std::string sec_ejec = "000123";  // the unit (six digits)
    std::string tipo_unidad = "M";    // its type letter: M, R, E or O
    std::string sec_ejec_pliego = "000400";
    // A pliego installation: it also keeps its pliego's data (the configuration's espliego
    // "S"; a unit of type M is one whatever this says), and with every table the unit's
    // Ejecutora row marks it a pliego (es_pliego "S") that closes its year in month 13 (a
    // liquidation month follows).
    bool pliego = false;
    std::string nombre = "MUNICIPALIDAD DISTRITAL DE DEMOSTRACION";  // UTF-8
    // The execution year of the configuration and of the unit's ejecutora row; 0 writes no
    // row for a year (the unit then has only last year's row).
    int year = 2026;
    // The moment the files are dated with (DBF headers, the container, the menu catalogue).
    LocalDateTime stamp{{2026, 1, 5}, 8, 30, 0, 0};
    std::uint64_t seed = 20060801;

    bool with_user = true;  // Users holds GXDRCNRU of the unit (the installer needs it)
    // The stored password (cpassword) of the users already there: "" none, else the stored
    // form the caller made (a hash differs at every call, so it is given, not made here).
    std::string users_password;
    bool with_reports = true;          // the Reports folder exists
    bool with_menu_catalogue = true;   // XML/Receive holds the menu catalogue
    bool with_old_receive = false;     // XML/Receive holds a stale reference file as well
    bool with_trigger_package = true;  // Correo/zorp.trg holds the new stored procedures
    // Which older CREDITO the installation has: with cod_credito (schema maintenance drops
    // and recreates it) or without (it keeps its rows and loses its tags).
    bool credito_with_cod_credito = true;
    // The unit type letters a dictionary set (Sys_Dbf, Sys_Rela, Sys_Modi) is written for.
    std::vector<std::string> dictionary_types = {"E", "M", "O", "R"};
    std::vector<std::string> exes = {"ZORP.exe", "ZORPAUX.exe"};  // in the folder itself
    std::vector<std::string> other_exes = {"otro.exe"};           // counted, not backed up
    // Ftp/Receive holds the reference files of the common-data load (reference_files.h) and the
    // master tables the rows they are merged against; needs every table (Tables::All).
    bool with_reference_files = false;
    // Transfer holds the TXT update files (txt_files.h); Validacion_Presupuestal then has no tag.
    bool with_txt_updates = false;
};

// What was made, as OS paths.
struct Installation {
    std::string folder, data, database, sys;
    std::vector<std::string> tables;      // table names in catalogue order
    std::uint64_t rows = 0;               // rows written to the tables
    std::string configuration;            // SYS/Sys_Cont_<unit>_<type>.XML
    std::vector<std::string> dictionary;  // SYS/Sys_Dbf*, Sys_Rela*, Sys_Modi* files
    std::string menu_catalogue;           // XML/Receive/FTDMA005000....INI ("" when none)
    std::string trigger_package;          // Correo/zorp.trg ("" when none)

    // Ftp/Receive/FTDMA....XML, the common-data load's files (reference_files.h).
    std::vector<std::string> reference_files;
    // Transfer/TABLA_....TXT, the TXT updates' files (txt_files.h), in name order.
    std::vector<std::string> txt_files;
};

// Writes the installation into `dir` (which must not hold one yet).
Installation make_installation(const std::string& dir, const Options& options = {});

// The trigger package file Correo/zorp.trg (trigger_package.cpp) and its procedure source.
std::string write_trigger_package(const std::string& dir);
std::string trigger_package_source();

// The menu catalogue's file name (40 characters, a point, INI) for unit type `tipo`.
std::string menu_catalogue_name(const std::string& tipo);

}  // namespace zorp::refinst
