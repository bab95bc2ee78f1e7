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
    // The installation the package upgrades ("" none). When given, the package carries its
    // configuration and its dictionary (the SYS files the unpacking clears and places again)
    // and its reference files (Ftp/Receive), instead of stand-ins made for placement tests.
    std::string upgrade_of;
};

// Writes the package source into `dir`: files, a zip holding a unit folder that overrides a
// common file, pictures (with the runner's proceso.ico and checkmrk.ico), and `rules.txt`
// with placement rules of every kind.
void make_package_source(const std::string& dir, const DemoPackage& demo);

// The update archives of the demo. A demo key pair is made in `keys_dir` (a fresh pair each
// time: no key is kept in any program), and its public key becomes the installation's setting
// (`zorp_update.pub` in `installation`). The package source made by make_package_source gets
// ZORPDATA.EXE (signed; the installation's Sys_Dbf, Sys_Rela and Sys_Modi files, a new
// ZORPAUX.EXE, a ZORPMAIN.EXE and a further signed archive ZORPDATA2.EXE) and ZORPMAIN.EX_,
// and rules that place both into Transfer. `stub` is the archive program (zorp_extract).
struct DemoArchives {
    std::string secret_key, installation_key;
    std::vector<std::string> dictionary;  // the dictionary files the first archive delivers
};
DemoArchives add_update_archives(const std::string& package_source, const std::string& installation,
                                 const std::string& stub, const std::string& keys_dir);

}  // namespace zorp::demokit
