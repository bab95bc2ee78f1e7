// carga_datos: the execution unit of the installation, from its own USERS and ejecutora.
#include "installer/destination.h"
#include "installer/wizard.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cstdio>

namespace zorp::installer {

// Two lookups in a chain: the USERS row of the fixed user GXDRCNRU gives gcsec_ejec, and that code
// with the clock's year finds the ejecutora row that fills gctipo_ue and gcnombre. When the second
// lookup fails, gcsec_ejec keeps the value just read. On false the user has been told, the inputs
// work again and stop_status_ holds the exit status.
bool DestinationScreen::carga_datos() {
    InstallerState& g = ctx_.g;
    const std::string users = path::join(g.gcruta, "Data/USERS.dbf");
    const std::string ejecutora = path::join(g.gcruta, "Data/ejecutora.dbf");
    const bool user_found = [&] {
        auto row = ctx_.tables.seek(users, "user_id", "GXDRCNRU");
        if (row) g.gcsec_ejec = row->get("sec_ejec");
        return row.has_value();
    }();
    char year[8];
    std::snprintf(year, sizeof year, "%04d", ctx_.clock.today().year);
    bool unit_found = false;
    if (user_found) {
        // The key is year then code, the code exactly as USERS gave it: year 2024 and code
        // "001234" seek "2024001234".
        auto row = ctx_.tables.seek(ejecutora, "sec_ejec", year + g.gcsec_ejec);
        if (row) {
            g.gctipo_ue = row->get("tipo_unidad");
            g.gcnombre = std::string(text::rtrim(row->get("nombre")));
            unit_found = true;
        }
    }
    if (!unit_found) {
        // The user is tested first, because without that row no unit was looked up.
        const std::string why =
            !user_found ? cp1252("No se encontró el usuario GXDRCNRU en la tabla USERS (") +
                              cp1252(users) + ")."
                        : cp1252("No se encontró la Unidad Ejecutora ") + g.gcsec_ejec +
                              cp1252(" del año ") + year + cp1252(" en la tabla ejecutora (") +
                              cp1252(ejecutora) + ").";
        say(ctx_, "unidad.no_encontrada",
            why + cp1252("\r\nNo se puede determinar la Unidad Ejecutora a instalar."),
            "Advertencia", ui::Icon::Warning);
        enable_inputs();
        status.set_status("");
        stop_status_ = exit_status::kUnitNotFound;
        return false;
    }
    return true;
}

}  // namespace zorp::installer
