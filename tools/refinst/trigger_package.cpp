// The trigger package file Correo/zorp.trg of the new version: 86 bytes of heading, the stored
// procedures' source padded to its 1,299,933 bytes, then the compiled procedures. The source
// declares the referential procedures of the relations' tables, and one name that only begins
// with another table's procedure name (Users_Menu has no update procedure of its own).
#include "platform/files.h"
#include "platform/path.h"
#include "tools/refinst/refinst.h"

#include <string>

namespace zorp::refinst {

namespace {

constexpr std::size_t kHeading = 86;
constexpr std::size_t kSourceEnd = 1'300'019;

std::string procedure(const std::string& name, const std::string& body) {
    return "PROCEDURE " + name + "\r\n" + body + "ENDPROC\r\n\r\n";
}

}  // namespace

std::string trigger_package_source() {
    std::string s = "*-- Referential integrity procedures of the new version\r\n";
    s += procedure("__RI_DELETE_Users", "  && restrict while Users_Opcion or Users_Menu rows\r\n");
    s += procedure("__RI_UPDATE_Users", "  && restrict a key change with children\r\n");
    s += procedure("__RI_INSERT_Users_Opcion", "  && the user must exist\r\n");
    s += procedure("__RI_UPDATE_Users_Opcion", "");
    s += procedure("__RI_INSERT_Users_Menu", "");
    s += procedure("__RI_UPDATE_Users_Menu_Tp", "");
    s += procedure("__RI_DELETE_Proveedor_Servicio", "");
    s += procedure("__RI_INSERT_Pago_Servicio", "");
    s += procedure("RIDELETE", "  PARAMETERS tcTable\r\n  RETURN .T.\r\n");
    return s;
}

std::string write_trigger_package(const std::string& dir) {
    std::string bytes = "ZORP trigger package";
    bytes.resize(kHeading, ' ');
    bytes += trigger_package_source();
    bytes.resize(kSourceEnd, ' ');
    const char compiled[] = {'\xFE', '\xF2', '\x01', '\0', 'R', 'I', '\0', '\x7F'};
    bytes.append(compiled, sizeof compiled);
    const std::string p = path::concat(dir, "Correo/zorp.trg");
    files::make_dirs(path::parent(p));
    files::write(p, bytes);
    return p;
}

}  // namespace zorp::refinst
