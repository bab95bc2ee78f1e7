// Generators of demo installations and demo package sources, for the README's demo and for
// tests. The demo installation is the small reference installation (tools/refinst): Data
// (ZORP.DBC with the application's tables, among them Users, tag user_id on cuser_id, and
// ejecutora, tag sec_ejec on ano_eje+sec_ejec), Bitmaps, Dll, Reports, Sys (configuration,
// dictionary), Xml/Receive (menu catalogue) and ZORP*.exe programs. A package source is a
// folder of files with the rules file `rules.txt` that `zorp package build` turns into a
// package.
#pragma once

#include <string>
#include <vector>

namespace zorp::demokit {

struct DemoInstallation {
    std::string sec_ejec = "000123";  // the unit of user GXDRCNRU
    std::string tipo_unidad = "M";
    std::string nombre = "MUNICIPALIDAD DISTRITAL DE DEMOSTRACION";  // UTF-8
    int year = 0;              // ejecutora row's year; 0: no ejecutora row
    bool with_user = true;     // USERS holds GXDRCNRU
    bool with_reports = true;  // the Reports folder exists
    bool with_xml_receive = false;
    std::vector<std::string> exes = {"ZORP.exe", "ZORPAUX.exe"};  // in the folder itself
    std::vector<std::string> other_exes = {"otro.exe"};           // counted, not backed up
};

// Creates the installation in `dir` (which must not hold one yet).
void make_installation(const std::string& dir, const DemoInstallation& demo);

struct DemoPackage {
    std::string appname = "ZORP";
    std::string appvername = "ZORP Versión 26.01";  // UTF-8
    std::string defaultdir;                         // proposed installation folder
    std::string sec_ejec = "000123";
    std::string tipo_ue = "M";
};

// Writes the package source into `dir`: files, a zip holding a unit folder that overrides a
// common file, pictures, and `rules.txt` with placement rules of every kind.
void make_package_source(const std::string& dir, const DemoPackage& demo);

}  // namespace zorp::demokit
