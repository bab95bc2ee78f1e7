/*
 * Keeps the status line, colour and progress values of a screen and passes them to the observer,
 * always after storing them, so a front-end that reads the model inside the call sees the new
 * values. Without an observer the setters only store. The remaining functions hold no state: one
 * puts an exit status into Spanish words, the other computes a whole percentage.
 */
#include "installer/screen.h"

namespace zorp::installer {

void StatusArea::set_status(std::string text, Colour colour) {
    status_ = std::move(text);
    colour_ = colour;
    if (observer_) observer_->status_line(status_, colour_);
}

// An equal colour reports nothing. A real change goes out as a repaint, not as status_line(), so
// the same text is not announced twice.
void StatusArea::set_colour(Colour colour) {
    if (colour_ == colour) return;
    colour_ = colour;
    if (observer_) observer_->changed();
}

void StatusArea::set_progress(int value, std::string label) {
    progress_ = value;
    percent_label_ = std::move(label);
    if (observer_) observer_->progress(progress_, percent_label_);
}

const char* exit_reason(int status) {
    switch (status) {
        case exit_status::kDone:
            return "instalación terminada";
        case exit_status::kEndedEarly:
            return "terminada antes de instalar";
        case exit_status::kFolderRefused:
            return "carpeta de instalación rechazada";
        case exit_status::kNoSpace:
            return "espacio insuficiente en disco";
        case exit_status::kUnitNotFound:
            return "unidad ejecutora no encontrada o no esperada";
        case exit_status::kPackageFault:
            return "paquete de instalación dañado o ilegible";
        case exit_status::kCancelled:
            return "cancelada por el usuario";
        case exit_status::kInstallationBusy:
            return "la instalación está en uso por otro instalador";
        case exit_status::kUnfinishedRun:
            return "una instalación anterior no terminó y no se continuó";
        case exit_status::kDatabaseInUse:
            return "la base de datos está en uso por otro programa";
        case exit_status::kBackupRefused:
            return "copia de respaldo incompleta o que no coincide con su lista";
        // kError and any status not listed above end here.
        default:
            return "error";
    }
}

int percent(long c, long t) {
    // The product is formed in long long because c * 100 can overflow where long has 32 bits. The
    // fraction is dropped: 2 of 3 gives 200 / 3 = 66.
    if (t <= 0) return 0;
    return static_cast<int>(static_cast<long long>(c) * 100 / t);
}

}  // namespace zorp::installer
