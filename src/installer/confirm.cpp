/*
 * Fills the confirmation screen's texts from the installer state that the destination step has
 * set, so open() must run after that step, and sends the wizard on to unpacking without changing
 * those data.
 */
#include "installer/confirm.h"

#include "platform/text.h"

namespace zorp::installer {

std::string unit_type_text(std::string_view tipo_ue) {
    // Exact comparison: an empty type (no unit read) must not match the first entry.
    if (tipo_ue == "M") return "Gobierno Local";
    if (tipo_ue == "R") return "Gobierno Regional";
    if (tipo_ue == "E") return "Gobierno Nacional";
    if (tipo_ue == "O") return "Unidad Operativa";
    return "";
}

void ConfirmScreen::open() {
    const InstallerState& g = ctx_.g;
    title = g.gcappname;
    confirm_text = "Confirme los datos que el Instalador ha obtenido :";
    question_text = cp1252("¿ Son correctos los siguientes datos ?");
    press_text = "Presione Siguiente para iniciar proceso de desempaquetado :";
    code_caption = cp1252("Mnemónico:");
    // The state holds the folder in UTF-8, so it is converted for display; the unit's code and
    // name are copied as they stand.
    folder_value = cp1252(g.gcruta);
    code_value = g.gcsec_ejec;
    name_value = g.gcnombre;
    type_value = unit_type_text(g.gctipo_ue);
    if (observer_) observer_->changed();
}

Outcome ConfirmScreen::on_next() {
    quit.enabled = false;
    if (observer_) observer_->changed();
    return Outcome::go(ScreenId::Unpack);
}

}  // namespace zorp::installer
