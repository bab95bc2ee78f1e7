// The installation package: the four tables of the installer's `sys` folder, read into plain
// rows. sys_install describes the package; sys_archivos_comunes and sys_xue carry the files
// (memo `archivo`); sys_empaquetados holds the placement rules, applied in table order.
#pragma once

#include "installer/state.h"
#include "platform/error.h"

#include <functional>
#include <string>
#include <vector>

namespace zorp::installer {

// An error of the package itself (a package table missing, unreadable or malformed, a bad file
// name or placement rule, a damaged or refused archive), as opposed to one of the installation
// or the disk; zorpinstall ends with exit_status::kPackageFault for it.
class PackageFault : public Error {
  public:
    using Error::Error;
    explicit PackageFault(const Error& e) : Error(e) {}
};

struct PackageDescription {  // sys_install, first row, blanks trimmed
    std::string appname, appvername, defaultdir;
};

struct CommonFile {                          // sys_archivos_comunes
    std::string nombre, extension, tipo_ue;  // trimmed
    std::string archivo;                     // bytes
};

struct UnitFile {                           // sys_xue
    std::string nombre, tipo_ue, sec_ejec;  // trimmed
    std::string archivo;
};

struct PlacementRule {                                    // sys_empaquetados
    std::string extension, tipo_arch, flag_xml, destino;  // trimmed
};

inline constexpr const char* kSysInstall = "sys_install";
inline constexpr const char* kSysArchivosComunes = "sys_archivos_comunes";
inline constexpr const char* kSysXue = "sys_xue";
inline constexpr const char* kSysEmpaquetados = "sys_empaquetados";

// The DBF file of a package table in the package's `sys` folder (names found without case).
std::string package_table(const Context& ctx, std::string_view table);

// Throw PackageFault naming the table when it is missing, unreadable or (sys_install) empty.
PackageDescription read_description(Context& ctx);
std::vector<CommonFile> read_common_files(Context& ctx);
std::vector<UnitFile> read_unit_files(Context& ctx);
// The same one file at a time, its bytes streamed: `archivo` is left empty and `contents`
// hands the file's bytes to a sink piece by piece while the file is visited, so that a large
// package never has more than one piece in memory. A failure reading the bytes is the
// package's (PackageFault); one raised by the sink is passed on as it is.
using FileContents = std::function<void(const std::function<void(std::string_view)>& sink)>;
void each_common_file(Context& ctx,
                      const std::function<void(const CommonFile&, const FileContents&)>& visit);
void each_unit_file(Context& ctx,
                    const std::function<void(const UnitFile&, const FileContents&)>& visit);
std::vector<PlacementRule> read_rules(Context& ctx);

// A package file name must be a plain file name: no folder separator ('/' or '\'), not "."
// or "..", no "..", not empty, no NUL. The package builder refuses other names too.
bool is_package_file_name(std::string_view nombre);
// Throws PackageFault 1705 naming the table and the name when it is not a package file name,
// so nothing is written anywhere for it.
void check_file_name(std::string_view nombre, std::string_view table);

}  // namespace zorp::installer
