#include "installer/destination.h"

#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zorp::installer {
namespace {

const char* const kBackupHint = "Al presionar Siguiente se iniciará la copia de respaldo.";
const char* const kNoBackupHint = "Presione Siguiente para continuar.";

// Box text -> folder global: blanks trimmed, made absolute, one trailing separator.
std::string folder_of(const std::string& box) {
    std::string t(text::trim(box));
    if (t.empty()) return {};
    return path::with_trailing_slash(path::resolve(path::slashes(utf8(t))));
}

}  // namespace

void DestinationScreen::open() {
    const InstallerState& g = ctx_.g;
    title = g.gcappname;
    select_text = cp1252("Seleccione el directorio de instalación :");
    where_text = cp1252("¿ Dónde se instalará ") + g.gcappvername + " ?";
    will_install_text =
        cp1252("Este programa instalará ") + g.gcappvername + " en la siguiente ruta del Sistema.";
    indicate_text = cp1252(
        "Indique la ruta de instalación. Si desea seleccionar otra carpeta, presione Explorar. ");
    install_box = Control{g.gcdefaultdir};
    backup_box = Control{g.gcdefaultdir};
    for (Control* c : {&browse_install, &browse_backup}) {
        *c = Control{};
        c->picture = "busca_dir.bmp";
        c->tooltip = "Explorar";
    }
    backup_checked = true;
    hint = Control{cp1252(kBackupHint)};
    status.changed();
}

void DestinationScreen::type_install(std::string text) {
    install_box.text = text;
    backup_box.text = std::move(text);
    status.changed();
}

void DestinationScreen::type_backup(std::string text) {
    backup_box.text = std::move(text);
    status.changed();
}

void DestinationScreen::on_browse_install() {
    auto chosen =
        ctx_.ui.pick_folder(cp1252("Ruta raíz del ZORP :"),
                            cp1252("Selecione el directorio de instalación"), install_box.text);
    if (!chosen) return;
    install_box.text = *chosen;
    backup_box.text = *chosen;
    status.changed();
}

void DestinationScreen::on_browse_backup() {
    auto chosen =
        ctx_.ui.pick_folder(cp1252("Ruta destino para la Copia de Respaldo :"),
                            cp1252("Selecione el directorio de destino"), backup_box.text);
    backup_box.text = chosen ? *chosen : ctx_.g.gcdefaultdir;
    status.changed();
}

void DestinationScreen::set_backup_enabled(bool enabled) {
    backup_box.enabled = enabled;
    browse_backup.enabled = enabled;
}

void DestinationScreen::set_backup_checked(bool checked) {
    backup_checked = checked;
    set_backup_enabled(checked);
    hint.text = cp1252(checked ? kBackupHint : kNoBackupHint);
    status.changed();
}

void DestinationScreen::restore_after_failed_validation() {
    install_box.text = ctx_.g.gcdefaultdir;
    enable_inputs();
    status.set_status(" ");
    status.changed();
}

void DestinationScreen::enable_inputs() {
    install_box.enabled = true;
    browse_install.enabled = true;
    quit.enabled = true;
    set_backup_enabled(backup_checked);
}

void DestinationScreen::enable_after_error() {
    browse_install.enabled = true;
    quit.enabled = true;
    status.set_status("");
}

Outcome DestinationScreen::on_next() {
    status.set_colour(Colour::Normal);
    if (backup_checked && text::trim(backup_box.text).empty()) {
        ctx_.ui.message(cp1252("Debe indicar una ruta para la Copia de Respaldo."), "Advertencia",
                        ui::Icon::Warning);
        return Outcome::stay_refused();
    }
    status.set_status("Espere un momento por favor...");
    install_box.enabled = false;
    backup_box.enabled = false;
    quit.enabled = false;
    browse_install.enabled = false;
    browse_backup.enabled = false;
    status.changed();
    try {
        if (!valida_ruta()) return Outcome::stay_refused();
        if (!copia_respaldo()) return Outcome::stay_refused();
        if (!carga_datos()) return Outcome::stay_refused();
        return Outcome::go(ScreenId::Confirm);
    } catch (const Unwind&) {
        throw;
    } catch (const std::exception& e) {
        report_unhandled(ctx_, e);
        enable_after_error();
        return Outcome::stay_failed();
    }
}

bool DestinationScreen::valida_ruta() {
    InstallerState& g = ctx_.g;
    status.set_status("Validando ruta...");
    g.gcruta = folder_of(install_box.text);
    g.gcruta_backup = folder_of(backup_box.text);
    if (g.gcruta.empty() || !path::is_dir(g.gcruta)) {
        ctx_.ui.message("El directorio seleccionado no existe.", "Error", ui::Icon::Error);
        restore_after_failed_validation();
        return false;
    }
    auto data = path::find(g.gcruta, "data");
    if (!data || !path::is_dir(*data)) {
        ctx_.ui.message("El directorio seleccionado no contiene Data ZORP.", "Error",
                        ui::Icon::Error);
        restore_after_failed_validation();
        return false;
    }
    status.set_status("Ruta OK...");
    g.current_dir = g.gcruta;
    g.search_path.clear();
    for (const char* p : {"DATA", "SYS", "reports", "DLL", "XML", "correo"})
        g.search_path.push_back(path::join(g.gcruta, p));
    return true;
}

}  // namespace zorp::installer
