// frm_pantalla_bienvenida: names the application and the version and, when it opens, writes
// the package's library files (category "dll") into the system folder.
//
// A library file that cannot be written is reported in a message box (error icon, title
// "Error") naming the file, the folder and the reason; the screen then stays open with
// "Siguiente >" disabled and says on the screen itself, in red, why and what the user can do
// (the later steps need the library), so the user can only leave with "Salir".
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

namespace zorp::installer {

class WelcomeScreen : public ScreenModel {
  public:
    explicit WelcomeScreen(Context& ctx);

    std::string welcome_text;  // "Bienvenido al Asistente de Instalación de :" + gcappname
    std::string version_text;  // "Este programa instalará :" + gcappvername
    std::string advice_text;
    std::string click_text;
    std::string picture = "zorp.bmp";
    Control problem{"", true};  // why "Siguiente >" is disabled (shown in red), hidden when ""
    int stop_status = 0;        // exit_status of a failed open()

    void set_observer(ScreenObserver* o) { observer_ = o; }
    // On opening: title, names, system folder, library files. Returns false when a library
    // file could not be written (already reported).
    bool open();
    Outcome on_next();

  private:
    ScreenObserver* observer_ = nullptr;
};

}  // namespace zorp::installer
