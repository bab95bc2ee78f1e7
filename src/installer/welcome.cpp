/*
 * Prepares the welcome screen and writes the package's "dll" files into the folder held in
 * lpbuffer. open() does all the work and leaves its result in next, problem and stop_status;
 * on_next() then goes by next.enabled, so open() has to run first.
 */
#include "installer/welcome.h"

#include "installer/package.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zorp::installer {

WelcomeScreen::WelcomeScreen(Context& ctx)
    : ScreenModel(ctx),
      advice_text(cp1252("Es recomendable que cierre todas las aplicaciones antes de continuar.")),
      click_text(cp1252("Click en Siguiente para continuar, o Salir para cerrar el Instalador.")) {}

bool WelcomeScreen::open() {
    title = ctx_.g.gcappname;
    welcome_text = cp1252("Bienvenido al Asistente de Instalación de :") + ctx_.g.gcappname;
    version_text = cp1252("Este programa instalará :") + ctx_.g.gcappvername;
    SystemDirectory(ctx_);
    std::string current;
    try {
        each_common_file(ctx_, [&](const CommonFile& f, const FileContents& contents) {
            if (!text::prefix_equal(f.extension, "dll")) return;
            // Remembers the file in hand for the catch below. While it is empty, no library file
            // has been reached, and an error is put down to the package table.
            current = f.nombre;
            check_file_name(f.nombre, kSysArchivosComunes);
            // Done for each file, so the folder is created only when there is a library to put in
            // it.
            files::make_dirs(ctx_.g.lpbuffer);
            files::write(path::join(ctx_.g.lpbuffer, utf8(f.nombre)), contents);
        });
    } catch (const Unwind&) {
        throw;
    } catch (const Error& e) {
        next.enabled = false;
        // A file of the package that cannot be read is the package's fault, not the folder's.
        if (dynamic_cast<const PackageFault*>(&e)) current.clear();
        const std::string what =
            current.empty() ? cp1252("No se pudo leer la tabla del paquete ") + kSysArchivosComunes
                            : cp1252("No se pudo escribir el archivo de biblioteca ") + current +
                                  " en la carpeta del sistema " + cp1252(ctx_.g.lpbuffer);
        const std::string remedy =
            current.empty()
                ? cp1252(
                      "El paquete de instalación está dañado o incompleto: obtenga una copia "
                      "nueva del instalador.")
                : cp1252(
                      "Cierre los programas que usen ese archivo, o ejecute el instalador "
                      "con permiso para escribir en esa carpeta, y vuelva a abrirlo.");
        // The same test on current picks text, remedy, status and message key, which keeps the
        // four in agreement.
        stop_status = current.empty() ? exit_status::kPackageFault : exit_status::kError;
        problem.text = what + ". " + remedy;
        problem.visible = true;
        // The reason is on the screen before the message box opens.
        if (observer_) observer_->changed();
        say(ctx_, current.empty() ? "paquete.tabla" : "bienvenida.biblioteca",
            what + ".\r\n" + error_text(e) + "\r\n" + remedy, "Error", ui::Icon::Error);
        return false;
    }
    // Wipes the text left by an earlier failed opening.
    problem = Control{"", true};
    problem.visible = false;
    if (observer_) observer_->changed();
    return true;
}

// The button's state is checked here too, since the unattended front-end presses "Siguiente >" on
// the model itself.
Outcome WelcomeScreen::on_next() {
    if (!next.enabled) return Outcome::stay_refused();
    return Outcome::go(ScreenId::Destination);
}

}  // namespace zorp::installer
