// frm_pantalla_instalacion: turns the package into files of the installation, without asking
// anything: arbol, copia_archivos, descomprime_archivos, mueve_x_ue, mueve_archivos, then it
// moves on to the process runner.
//
// The steps catch nothing: an error (a file that cannot be written, a refused archive, a bad
// package file name, a rule leading out of the installation) leaves run() as zorp::Error and
// the front-end reports it (wizard.h). Files are written without following symbolic links,
// and a package file name with a folder in it is refused before anything is written for it.
// A rule's destination folder that does not exist is created. The progress bar follows the
// placement formula while files are copied and shows 100 % when the placement has ended (the
// formula's count can include files no rule moves, and would stop short).
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

#include <string>
#include <vector>

namespace zorp::installer {

// "Siguiente >" stays disabled: the steps start when the screen is shown, and the screen moves
// on by itself when they end.
class UnpackScreen : public ScreenModel {
  public:
    explicit UnpackScreen(Context& ctx) : ScreenModel(ctx) { next.enabled = false; }

    std::string start_text;  // "Iniciando Instalacion :"
    std::string move_text;   // "Se procederá a mover los archivos."
    StatusArea status;

    void set_observer(ScreenObserver* o) { status.set_observer(o); }
    void open();
    // When shown: the five steps; returns go(Runner).
    Outcome run();

    // The steps (public for tests).
    void arbol();
    void copia_archivos();
    void descomprime_archivos();
    void mueve_x_ue();
    void mueve_archivos();

    std::string temp_folder() const;
};

}  // namespace zorp::installer
