// frm_pantalla_confirma: shows the installation folder and the unit read by the destination
// screen (from the globals only; it reads no table). "Siguiente >" moves on to unpacking.
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

namespace zorp::installer {

// "Gobierno Local" for "M", "Gobierno Regional" for "R", "Gobierno Nacional" for "E",
// "Unidad Operativa" for "O", "" for anything else (cp1252).
std::string unit_type_text(std::string_view tipo_ue);

class ConfirmScreen : public ScreenModel {
  public:
    explicit ConfirmScreen(Context& ctx) : ScreenModel(ctx) {}

    std::string confirm_text;  // "Confirme los datos que el Instalador ha obtenido :"
    std::string question_text;
    std::string press_text;
    // Captions and values of the four data lines.
    std::string folder_caption = "Directorio de destino:", folder_value;
    std::string code_caption, code_value;  // "Mnemónico:"
    std::string name_caption = "Nombre:", name_value;
    std::string type_caption = "Tipo Unidad:", type_value;

    void set_observer(ScreenObserver* o) { observer_ = o; }
    void open();
    Outcome on_next();

  private:
    ScreenObserver* observer_ = nullptr;
};

}  // namespace zorp::installer
