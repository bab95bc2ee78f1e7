/*
 * Turns the folders the user types or picks into a validated, locked installation folder and runs
 * the steps that come before the confirmation screen. Box texts are held in the Windows code page,
 * with the UTF-8 original kept beside them when characters would be lost. on_next() disables the
 * inputs and runs the steps in a fixed order, stopping at the first that returns false. The order
 * matters: valida_ruta() stores the folder that earlier_run() reads, and earlier_run() settles the
 * resumed flag that the pre-flight checks and the backup decision depend on.
 */
#include "installer/destination.h"

#include "installer/preflight.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <unistd.h>

namespace zorp::installer {
namespace {

const char* const kBackupHint = "Al presionar Siguiente se iniciará la copia de respaldo.";
const char* const kNoBackupHint = "Presione Siguiente para continuar.";

// Box text -> folder global: blanks trimmed, made absolute, one trailing separator.
std::string folder_of(const std::string& box) {
    // A box with only blanks gives an empty string here, before any path work, and valida_ruta()
    // then refuses it. The box holds code page text, so it goes back to UTF-8 before it is used as
    // an OS path.
    std::string t(text::trim(box));
    if (t.empty()) return {};
    return path::with_trailing_slash(absolute_folder(utf8(t)));
}

}  // namespace

std::string absolute_folder(std::string_view folder) {
    const std::string f = path::slashes(folder);
    // Only a relative name needs the working folder: with "/srv" as the working folder, "zorp"
    // becomes "/srv/zorp". When getcwd fails, the name is resolved without that prefix.
    if (f.empty() || path::is_absolute(f)) return path::resolve(f);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path::resolve(f);
    return path::join(cwd, f);
}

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
    // Both buttons start again from a default Control, so the disabled state on_next() left in
    // them does not survive a reopening.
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
    // Newly typed text replaces both boxes, so the UTF-8 originals kept for the former texts no
    // longer apply.
    install_utf8_.clear();
    backup_utf8_.clear();
    status.changed();
}

void DestinationScreen::type_backup(std::string text) {
    backup_box.text = std::move(text);
    backup_utf8_.clear();
    status.changed();
}

void DestinationScreen::type_install_utf8(std::string_view text) {
    type_install(cp1252(text));
    // Must follow type_install(), which clears both kept texts. The box itself now shows the
    // converted text; a non-empty kept text is what later marks the name as refused.
    if (!text::representable_in_cp1252(text)) install_utf8_ = backup_utf8_ = std::string(text);
}

void DestinationScreen::type_backup_utf8(std::string_view text) {
    type_backup(cp1252(text));
    if (!text::representable_in_cp1252(text)) backup_utf8_ = std::string(text);
}

bool DestinationScreen::refuse_unrepresentable() {
    const std::string& bad = !install_utf8_.empty() ? install_utf8_ : backup_utf8_;
    // A bad backup name counts only while a backup is wanted; a bad installation name counts
    // either way. With both bad, the message names the installation folder.
    if (bad.empty() || (!backup_checked && install_utf8_.empty())) return false;
    // The name can only be shown with '?' in place of those characters: say so.
    say(ctx_, "ruta.caracteres",
        cp1252("El nombre de la carpeta contiene caracteres que no existen en la página de "
               "códigos Windows-1252 del sistema (se muestran como «?»): ") +
            text::cp1252(bad) + cp1252("\r\nElija o cree una carpeta cuyo nombre no los tenga."),
        "Error", ui::Icon::Error);
    return true;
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
    // Cancelling the dialog puts the default folder in the backup box, whereas cancelling the
    // installation dialog leaves both boxes untouched.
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

// Only the installation box returns to the default folder; the text of the backup box stays.
void DestinationScreen::restore_after_failed_validation() {
    install_box.text = ctx_.g.gcdefaultdir;
    install_utf8_.clear();
    enable_inputs();
    status.set_status(" ");
    status.changed();
}

void DestinationScreen::enable_inputs() {
    install_box.enabled = true;
    browse_install.enabled = true;
    backup_check.enabled = true;
    quit.enabled = true;
    // The backup box and its button follow the checkbox, so a user who had turned the backup off
    // does not find them enabled after a refusal.
    set_backup_enabled(backup_checked);
}

void DestinationScreen::enable_after_error() {
    browse_install.enabled = true;
    backup_check.enabled = true;
    quit.enabled = true;
    status.set_status("");
}

Outcome DestinationScreen::on_next() {
    status.set_colour(Colour::Normal);
    // Tested before the inputs are disabled, so this early return has nothing to enable again.
    if (backup_checked && text::trim(backup_box.text).empty()) {
        say(ctx_, "respaldo.sin_ruta", cp1252("Debe indicar una ruta para la Copia de Respaldo."),
            "Advertencia", ui::Icon::Warning);
        return Outcome::stay_refused();
    }
    status.set_status("Espere un momento por favor...");
    install_box.enabled = false;
    backup_box.enabled = false;
    backup_check.enabled = false;
    quit.enabled = false;
    browse_install.enabled = false;
    browse_backup.enabled = false;
    status.changed();
    stop_status_ = exit_status::kEndedEarly;
    // Sorts a stopped step by its status: a general error or a database in use is a failure,
    // anything else a refusal. For example, kFolderRefused gives stay_refused and kDatabaseInUse
    // gives stay_failed.
    auto stopped = [this] {
        return stop_status_ == exit_status::kError || stop_status_ == exit_status::kDatabaseInUse
                   ? Outcome::stay_failed(stop_status_)
                   : Outcome::stay_refused(stop_status_);
    };
    try {
        if (!valida_ruta()) return stopped();
        if (!earlier_run()) return stopped();
        if (!checks_before_changes()) return stopped();
        // A resumed run keeps the backup of the run it continues: the installation is already
        // partly upgraded, and a second backup would hold that.
        if (!ctx_.g.resumed && !copia_respaldo()) return stopped();
        if (!carga_datos()) return stopped();
        return Outcome::go(ScreenId::Confirm);
    } catch (const Unwind&) {
        // Unwind goes on to the caller instead of being reported here as an error; this handler
        // has to stay ahead of the general one.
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
    // Set in advance for the refusals below; only the busy lock replaces it with a status of its
    // own.
    stop_status_ = exit_status::kFolderRefused;
    // Comes before the box is read: its text has '?' where characters were lost and would name
    // another folder.
    if (refuse_unrepresentable()) {
        restore_after_failed_validation();
        return false;
    }
    g.gcruta = folder_of(install_box.text);
    g.gcruta_backup = folder_of(backup_box.text);
    if (g.gcruta.empty() || !path::is_dir(g.gcruta)) {
        say(ctx_, "ruta.no_existe", "El directorio seleccionado no existe.", "Error",
            ui::Icon::Error);
        restore_after_failed_validation();
        return false;
    }
    auto data = path::find(g.gcruta, "data");
    if (!data || !path::is_dir(*data)) {
        say(ctx_, "ruta.sin_data", "El directorio seleccionado no contiene Data ZORP.", "Error",
            ui::Icon::Error);
        restore_after_failed_validation();
        return false;
    }
    // A second press of Siguiente on the same folder keeps the lock already held. Taking it again
    // would open the file anew, and flock treats that as a rival even within one process, so the
    // installer would find itself busy.
    if (!g.lock || g.lock->installation() != g.gcruta) {
        // The lock on a formerly chosen folder is released first, so if the new one cannot be
        // taken no lock is held at all.
        g.lock.reset();
        std::string holder;
        g.lock = InstallationLock::take(g.gcruta, ctx_.clock.now(), holder);
        if (!g.lock) {
            say(ctx_, "ruta.en_uso",
                cp1252("Otro instalador está trabajando en esta instalación") +
                    (holder.empty() ? std::string() : " (" + cp1252(holder) + ")") +
                    cp1252(".\r\nEspere a que termine, o ciérrelo, y vuelva a presionar "
                           "Siguiente."),
                "Error", ui::Icon::Error);
            stop_status_ = exit_status::kInstallationBusy;
            // Unlike the refusals above, this one keeps the typed folder, because the same choice
            // can succeed once the other installer ends.
            enable_inputs();
            status.set_status(" ");
            return false;
        }
    }
    status.set_status("Ruta OK...");
    g.current_dir = g.gcruta;
    // Emptied first, so that folders of an installation chosen earlier do not stay in the search
    // path.
    g.search_path.clear();
    for (const char* p : {"DATA", "SYS", "reports", "DLL", "XML", "correo"})
        g.search_path.push_back(path::join(g.gcruta, p));
    return true;
}

bool DestinationScreen::checks_before_changes() {
    status.set_status(cp1252("Verificando el paquete, la base de datos y el espacio libre..."));
    int code = exit_status::kError;
    // Needs earlier_run() to have run: a resumed run makes no backup, so the checks are told not
    // to count one even when the box is checked.
    if (preflight(ctx_, backup_checked && !ctx_.g.resumed, code)) return true;
    stop_status_ = code;
    enable_after_error();
    return false;
}

bool DestinationScreen::earlier_run() {
    InstallerState& g = ctx_.g;
    // Cleared on each call, since an earlier press may have set it for another folder.
    g.resumed = false;
    const std::optional<RunRecord> record = read_run_record(g.gcruta);
    if (!record) return true;
    // steps_done counts finished steps, so the pending one is the next: 2 done gives "el proceso
    // n.º 3". From 6 on, only the removal of Temp is left. While unpacking is unfinished, the
    // count is not looked at.
    const std::string step = !record->unpacked ? cp1252("el desempaquetamiento de los archivos")
                             : record->steps_done < 6 ? cp1252("el proceso n.º ") +
                                                            std::to_string(record->steps_done + 1)
                                                      : cp1252("la eliminación de Temp");
    const std::string backup = record->backup.empty()
                                   ? cp1252("La ejecución anterior no hizo copia de respaldo.")
                                   : cp1252(
                                         "Se conserva la copia de respaldo de la ejecución "
                                         "anterior: ") +
                                         cp1252(record->backup) + ".";
    const ui::Answer a = say(
        ctx_, "instalacion.reanudar",
        cp1252("Una instalación anterior sobre esta carpeta no terminó; quedó pendiente ") + step +
            cp1252(".\r\n¿Desea continuar desde ese paso? No se hará otra copia de "
                   "respaldo.\r\n") +
            backup,
        cp1252("Instalación no terminada"), ui::Icon::Question, ui::Buttons::OkCancel);
    // Any answer but OK stops here, before the checks and the backup, and leaves the stored record
    // as it was read.
    if (a != ui::Answer::Ok) {
        enable_inputs();
        status.set_status(cp1252("Una instalación anterior no terminó: continúela, o restaure "
                                 "su copia de respaldo (zorpinstall --restore)."),
                          Colour::Red);
        stop_status_ = exit_status::kUnfinishedRun;
        return false;
    }
    g.resumed = true;
    g.run_record = *record;
    return true;
}

}  // namespace zorp::installer
