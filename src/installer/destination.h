// frm_pantalla_ruta2: the folder of the existing installation, whether and where to back it
// up. "Siguiente >" validates the folder (valida_ruta), makes the backup (copia_respaldo) into
// gcruta_backup + "BACKUP_yyyymmdd_hhmm", reads the unit (carga_datos) and moves on to the
// confirmation screen. Errors in those steps are caught here and shown (title "Error").
//
// Decisions of this build:
// - The running installer's own program file, when it is one of the ZORP*.exe files, is not
//   copied; the backup goes on with the next file (a program cannot usefully back itself up).
// - A unit that cannot be established (no "GXDRCNRU" in USERS, or no ejecutora row for the
//   current year) is reported (warning icon, title "Advertencia") naming the table and the key;
//   the inputs, Explorar and "Salir" are enabled again (the boxes keep their text), so the
//   user may pick another folder or leave; the wizard never goes on without a unit. A backup
//   made before stays.
// - The backup copies regular files lying directly in their folder (a file that is a symbolic
//   link is not copied). A subfolder that is a symbolic link is followed when it leads to a
//   folder inside the installation; otherwise the backup is refused with a warning that says
//   so, before anything is copied (a backup must hold the data or say that it does not).
// - A backup folder that does not exist is created only after the user agrees (OK/Cancel).
// - Every copied file and folder is synced, and the backup is marked complete by the file
//   kBackupCompleteMarker, written last. A copy that fails midway (a full disk) removes the
//   partial backup folder, and the message says whether it was removed or left unmarked.
// - Folder names the code page cannot represent are refused with a message saying why.
// - Before the backup the pre-flight checks run (preflight.h): the package, the database not
//   in use, the free space for the whole upgrade; a problem stops here with nothing changed.
// - When an earlier run over the installation did not finish, the user is asked whether to go
//   on from the step it stopped in; going on makes no second backup.
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

namespace zorp::installer {

class DestinationScreen : public ScreenModel {
  public:
    explicit DestinationScreen(Context& ctx) : ScreenModel(ctx) {}

    std::string select_text;  // "Seleccione el directorio de instalación :"
    std::string where_text;   // "¿ Dónde se instalará " + version + " ?"
    std::string will_install_text;
    std::string indicate_text;
    std::string picture = "5.ico";
    Control install_box;
    Control browse_install;
    Control backup_check{"Generar Copia de Respaldo"};
    bool backup_checked = true;
    Control backup_box;
    Control browse_backup;
    Control hint;
    StatusArea status;

    void set_observer(ScreenObserver* o) { status.set_observer(o); }
    void open();

    // The user typed: the whole text is copied into the backup box as well.
    void type_install(std::string text);
    void type_backup(std::string text);
    // The same from a front-end's own UTF-8 text: a text with characters outside the code
    // page is kept as typed, and the validation refuses it naming them.
    void type_install_utf8(std::string_view text);
    void type_backup_utf8(std::string_view text);
    void on_browse_install();
    void on_browse_backup();
    void set_backup_checked(bool checked);
    Outcome on_next();
    // The exit status of the last step that stopped (exit_status::k...).
    int stop_status() const { return stop_status_; }

    // The steps, public for tests and for front-ends that drive them one by one.
    // Each returns false when it stopped (already reported).
    bool valida_ruta();
    bool copia_respaldo();
    bool carga_datos();
    // An earlier run over the installation that did not finish (run_record.h): the question
    // "instalacion.reanudar"; OK resumes it (no second backup), Cancel stops (status 9).
    bool earlier_run();
    // The checks before anything changes (preflight.h).
    bool checks_before_changes();

  private:
    void restore_after_failed_validation();  // the installation box back to the default folder
    void enable_inputs();  // the boxes, Explorar and "Salir" usable again; texts kept
    void enable_after_error();
    void set_backup_enabled(bool enabled);
    bool refuse_unrepresentable();

    int stop_status_ = exit_status::kEndedEarly;
    std::string install_utf8_, backup_utf8_;  // as typed, when the code page lacks a character
};

// The file that marks a backup folder complete (written last, after every file is synced).
inline constexpr const char* kBackupCompleteMarker = "RESPALDO_COMPLETO.txt";

// A folder typed or given (UTF-8) made absolute against the process's working folder; nothing
// else is expanded ("~" and "$X" stay as typed).
std::string absolute_folder(std::string_view folder);

// The space the backup of `installation` takes on a file system of `block`-byte blocks.
std::uint64_t backup_space_required(const std::string& installation, std::uint64_t block);

// "BACKUP_yyyymmdd_hhmm" for a local time.
std::string backup_folder_name(const LocalDateTime& t);

// The six backup subfolders in order, and the files each takes from the installation
// (regular files lying directly in the folder; for "Exes", ZORP*.exe in the folder itself).
struct BackupSource {
    std::string subfolder;           // "Exes", "Bitmaps", ...
    std::vector<std::string> files;  // OS paths
    std::vector<std::string> names;  // file names
    std::string link_outside;        // the folder is a link leading there: not backed up
};
std::vector<BackupSource> backup_sources(const std::string& installation);

}  // namespace zorp::installer
