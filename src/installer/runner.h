// frm_pantalla_instalacion2: the process runner, the wizard's last screen. It creates the
// shared objects and the system globals (DECLARAVARIABLES) and runs the five maintenance
// processes over the installation's database in their fixed order, each row of its list
// showing its in-progress icon while its step runs and its finished icon when it returned;
// then the final text and "Finalizar", which removes `temp` and ends the program.
//
// The processes are called through the operation table of the libraries (cli/call_operations.h)
// with the arguments a support person gives `zorp call`, so a step run here and the same step
// run by hand are one code path.
//
// Decisions of this build:
// - A step whose operation this build does not carry is not run and not marked finished: the
//   row says so (RowState::NotBuilt), a message box tells the user, and the final text names
//   it instead of announcing success.
// - An error that a process lets escape (rather than reporting it through its own handler) is
//   shown like any unhandled error; the row is marked failed and the runner goes on with the
//   next step, as it does after the problems a process reports itself.
// - A Cancel in a process's error handler ends the program there (ProgramEnd passes through);
//   the row of the step is marked failed first, so the desktop runner can offer the backup
//   before it ends.
// - Each step that ends is recorded in the installation (run_record.h) before the next one
//   starts; a resumed run shows the recorded rows finished and starts at the first other one.
//   DECLARAVARIABLES always creates the objects and the globals, reading the configuration;
//   when its row was recorded, the menus and users are not loaded again.
// - The close box does nothing until "Finalizar" is enabled, then acts like it; the screen has
//   no "Salir".
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

#include <memory>
#include <string>
#include <vector>

namespace zorp::runtime {
class Runtime;
}
namespace zorp::cli {
struct Objects;
}

namespace zorp::installer {

enum class RowState { Waiting, Running, Finished, NotBuilt, Failed };

struct ProcessRow {
    std::string label;  // "Actualizar Menús", ... (cp1252)
    // What the step calls: "" for DECLARAVARIABLES, else an object and operation of the
    // operation table with its arguments (cp1252).
    std::string object, operation;
    std::vector<std::string> args;
    RowState state = RowState::Waiting;
    Control busy_icon;  // proceso.ico, hidden until the step starts
    Control done_icon;  // checkmrk.ico, hidden until it returned
    std::string note;   // why a row did not finish (cp1252), "" otherwise
};

class RunnerScreen : public ScreenModel {
  public:
    explicit RunnerScreen(Context& ctx);
    ~RunnerScreen();

    std::string start_text;   // "Iniciando Procesos ZORP :"
    std::string update_text;  // "Se procederá a Actualizar la Versión del ZORP :"
    std::string list_text;    // "Los siguientes son los procesos en ejecución :"
    std::vector<ProcessRow> rows;
    Control final_text;  // hidden until the last step returned
    Control finish{"Finalizar", false};
    // What the run changed in the database and the loaders' folders (upgrade_summary.h),
    // filled when the last step returned.
    std::vector<std::string> summary;

    void set_observer(ScreenObserver* o) { observer_ = o; }
    // Title, the first row's in-progress icon, "Finalizar" disabled.
    void open();
    // Once the screen is shown: the six steps, then the final text and "Finalizar" enabled.
    // Stays on the screen (Outcome::Kind::Stay); ProgramEnd passes through.
    Outcome run();
    // "Finalizar": `temp` removed with deltree, the program ends (status kDone).
    Outcome on_finish();
    // The close box: Finalizar once it is enabled, else nothing.
    Outcome on_close();

    // DECLARAVARIABLES (rutinas): the search path, the four objects, varmain, lee_sys "43".
    // `load_menus` false reads the configuration into the globals without the menu load.
    void declaravariables(bool load_menus = true);
    // The libraries' context the steps run in (after declaravariables), for tests.
    runtime::Runtime* runtime() { return rt_.get(); }
    // True when every row finished.
    bool all_finished() const;
    // After a run in which a step failed with an error (or was ended by its error handler):
    // offers to put the installation back
    // from this run's backup (question "restaurar.ofrecer"), and restores it when accepted.
    // True when it was restored.
    bool offer_restore();

  private:
    void set_row(int index, RowState state, std::string note = {});
    void run_step(int index);
    void changed() {
        if (observer_) observer_->changed();
    }

    ScreenObserver* observer_ = nullptr;
    std::unique_ptr<runtime::Runtime> rt_;
    std::unique_ptr<cli::Objects> objects_;
};

// The search path DECLARAVARIABLES sets, relative to the installation folder.
const std::vector<std::string>& runner_search_path();

}  // namespace zorp::installer
