#include "installer/wizard.h"

#include "platform/error.h"
#include "platform/text.h"

namespace zorp::installer {

const char* screen_name(ScreenId id) {
    switch (id) {
        case ScreenId::Welcome:
            return "frm_pantalla_bienvenida";
        case ScreenId::Destination:
            return "frm_pantalla_ruta2";
        case ScreenId::Confirm:
            return "frm_pantalla_confirma";
        case ScreenId::Unpack:
            return "frm_pantalla_instalacion";
        case ScreenId::Runner:
            return "frm_pantalla_instalacion2";
    }
    return "";
}

std::string error_text(const std::exception& e) {
    auto* z = dynamic_cast<const Error*>(&e);
    if (!z) return cp1252(e.what());
    std::string text = z->message();
    if (!z->details().empty()) text += "\r\n" + z->details();
    return text;
}

void report_unhandled(Context& ctx, const std::exception& e) {
    ctx.ui.message(error_text(e), "Error", ui::Icon::Error);
}

std::string runner_notice_text() {
    return cp1252(
        "Los archivos del paquete quedaron instalados.\r\n"
        "Los procesos de mantenimiento posteriores (Actualizar Menús, Actualizar Versión, "
        "Generar Índices, Procesar XML, Procesar TXT, Actualizar Datos UE / Pliego) no forman "
        "parte de esta versión del instalador; el programa termina aquí.");
}

void runner_notice(Context& ctx) {
    ctx.ui.message(runner_notice_text(), ctx.g.gcappname, ui::Icon::Information);
}

}  // namespace zorp::installer
