/*
 * Runs the upgrade's processes row by row and shows their progress. RunnerScreen copies the step
 * table into its rows; run() walks them, run_step() makes the library objects or calls the
 * operation a row names, and set_row() shows each change. After each step that ends, the progress
 * goes to the run record, from which a later run can resume. The finish button stays disabled
 * until the walk is over, and offer_restore() can then hand a failed upgrade to restore_backup.
 */
#include "installer/runner.h"

#include "cli/call_operations.h"
#include "installer/restore.h"
#include "installer/upgrade_summary.h"
#include "installer/wizard.h"
#include "libs/runtime/runtime.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zorp::installer {
namespace {

// A step whose operation this build does not carry.
struct RowNotBuilt {
    std::string why;  // cp1252
};

// An empty `operation` marks the row that run_step carries out itself, through declaravariables;
// the others are looked up by object and operation.
struct StepDef {
    const char* label;  // UTF-8
    const char* object;
    const char* operation;
    std::vector<std::string> args;
};

// The six rows and what each runs, in order.
const std::vector<StepDef>& step_defs() {
    // The run record stores only how many rows ended, so a changed order or an inserted row would
    // make an older record resume at the wrong step.
    static const std::vector<StepDef> defs = {
        {"Actualizar Menús", "", "", {}},
        {"Actualizar Versión", "rutina", "updateversion", {"2"}},
        {"Generar Índices", "rutina", "regeneratedata", {"1", "2"}},
        {"Procesar XML", "rutina", "procesarxml", {}},
        {"Procesar TXT", "rutina", "catch_txt", {}},
        {"Actualizar Datos UE / Pliego", "rutina", "upd_severalprocesses", {"2"}},
    };
    return defs;
}

std::string without_trailing_slash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

const std::vector<std::string>& runner_search_path() {
    static const std::vector<std::string> folders = {"bitmaps", "DATA",  "DLL",  "FORMS",
                                                     "INCLUDE", "HELP",  "libs", "labels",
                                                     "MENUS",   "OTHER", "prgs", "reports"};
    return folders;
}

RunnerScreen::RunnerScreen(Context& ctx) : ScreenModel(ctx) {
    next.visible = false;
    quit.visible = false;  // this screen has no "Salir"
    quit.enabled = false;
    for (const StepDef& d : step_defs()) {
        ProcessRow r;
        r.label = cp1252(d.label);
        r.object = d.object;
        r.operation = d.operation;
        r.args = d.args;
        r.busy_icon.picture = "proceso.ico";
        r.busy_icon.visible = false;
        r.done_icon.picture = "checkmrk.ico";
        r.done_icon.visible = false;
        rows.push_back(std::move(r));
    }
    final_text.text = cp1252("Proceso finalizado con éxito. Presione Finalizar para salir.");
    final_text.visible = false;
}

RunnerScreen::~RunnerScreen() {
    // The objects refer to the Runtime: they go first.
    objects_.reset();
    rt_.reset();
}

void RunnerScreen::open() {
    title = ctx_.g.gcappname;
    start_text = "Iniciando Procesos ZORP :";
    update_text = cp1252("Se procederá a Actualizar la Versión del ZORP :");
    list_text = cp1252("Los siguientes son los procesos en ejecución :");
    finish.enabled = false;
    // Only the icon is shown here; the row's state changes when run() reaches it.
    rows.front().busy_icon.visible = true;
    changed();
}

void RunnerScreen::set_row(int index, RowState state, std::string note) {
    ProcessRow& r = rows[static_cast<std::size_t>(index)];
    r.state = state;
    r.note = std::move(note);
    // A Failed or NotBuilt row shows neither icon; its note gives the reason.
    r.busy_icon.visible = state == RowState::Running;
    r.done_icon.visible = state == RowState::Finished;
    changed();
    if (observer_) observer_->row(index);
}

bool RunnerScreen::all_finished() const {
    for (const ProcessRow& r : rows)
        if (r.state != RowState::Finished) return false;
    return true;
}

void RunnerScreen::declaravariables(bool load_menus) {
    InstallerState& g = ctx_.g;
    const std::string installation = without_trailing_slash(g.gcruta);
    // 1. The search path, relative to the current folder (the installation).
    g.search_path.clear();
    for (const std::string& f : runner_search_path())
        g.search_path.push_back(path::join(installation, f));
    // 2, 3. The objects, living until the program ends (the screen is the last one).
    objects_.reset();
    // The objects are dropped before this line because the assignment destroys any earlier
    // Runtime, to which they refer.
    rt_ = std::make_unique<runtime::Runtime>(ctx_.clock, ctx_.ui, installation);
    rt_->environment = ctx_.environment;
    rt_->search_path = g.search_path;
    objects_ = std::make_unique<cli::Objects>(*rt_);
    // 4. The system globals with their defaults; 5. the configuration, menus and users.
    objects_->rutina.varmain();
    // run() passes false when the menus step ended in an earlier run: the configuration is still
    // needed in this process.
    if (load_menus)
        objects_->correoue.lee_sys("43");
    else
        objects_->correoue.load_configuration();
}

void RunnerScreen::run_step(int index) {
    ProcessRow& row = rows[static_cast<std::size_t>(index)];
    // The row without an operation creates what `objects_` points to, and the rows after it
    // dereference that pointer, so it has to come first, on a resumed run too.
    if (row.operation.empty()) {
        declaravariables(true);
        return;
    }
    const cli::Operation* op = cli::find_operation(row.object, row.operation);
    // An operation that is not found is reported to the user, then thrown as RowNotBuilt, which
    // run() turns into a row state before going on to the next row.
    if (!op) {
        const std::string why = cp1252("no forma parte de esta versión del instalador");
        say(ctx_, "proceso.no_incluido",
            cp1252("El proceso ") + row.label + " (" + row.operation + ") " + why +
                cp1252(": no se ejecutó."),
            ctx_.g.gcappname, ui::Icon::Warning);
        throw RowNotBuilt{why};
    }
    op->run(*objects_, row.args);
}

Outcome RunnerScreen::run() {
    InstallerState& g = ctx_.g;
    // With 2 recorded, rows 0 and 1 are shown as finished and the work starts at row 2; without a
    // resumed run it is 0.
    const int recorded = g.resumed ? g.run_record.steps_done : 0;
    // Read before any step, as the starting point of the summary; on a resumed run it is the
    // installation as found now, not as it was before the upgrade.
    const InstallationShape before = read_shape(g.gcruta);
    std::vector<std::string> unfinished;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (i < recorded) {
            // Done by the run this one resumes; the objects and globals are made all the same.
            if (i == 0) declaravariables(false);
            set_row(i, RowState::Finished, cp1252("terminado en la ejecución anterior"));
            continue;
        }
        set_row(i, RowState::Running);
        RowState end = RowState::Finished;
        std::string note;
        try {
            run_step(i);
        } catch (const RowNotBuilt& n) {
            end = RowState::NotBuilt;
            note = n.why;
        } catch (const ProgramEnd& e) {
            // A process's error handler ended the program: the step did not finish (it stays
            // unrecorded, for --resume), and the row says so before the program ends.
            if (e.exit_code() != ProgramEnd::kCompleted)
                set_row(i, RowState::Failed,
                        cp1252("cancelado en el aviso de error; el programa terminó"));
            throw;
        } catch (const Unwind&) {
            throw;
        } catch (const std::exception& e) {
            // A failed step does not stop the walk: the error is reported and the next row runs.
            report_unhandled(ctx_, e);
            end = RowState::Failed;
            note = error_text(e);
        }
        if (end != RowState::Finished)
            unfinished.push_back(rows[static_cast<std::size_t>(i)].label);
        // Failed and unbuilt rows count as ended too, so resuming does not repeat them. The record
        // is written before the row shows its end.
        g.run_record.steps_done = i + 1;
        write_run_record(g.gcruta, g.run_record);
        set_row(i, end, std::move(note));
    }
    // The run is over: a later run over the installation is a new upgrade.
    remove_run_record(g.gcruta);
    summary = describe_changes(before, read_shape(g.gcruta, &before));
    if (!unfinished.empty()) {
        std::string names;
        for (const std::string& n : unfinished) names += (names.empty() ? "" : ", ") + n;
        final_text.text = cp1252("Proceso finalizado. No terminaron: ") + names +
                          cp1252(". Presione Finalizar para salir.");
    }
    final_text.visible = true;
    finish.enabled = true;
    changed();
    return Outcome::stay_refused(exit_status::kDone);
}

bool RunnerScreen::offer_restore() {
    bool failed = false;
    // Only Failed rows lead to the offer; a row that is merely NotBuilt does not. The backup path
    // comes from the record in memory, as run() has already removed the file.
    for (const ProcessRow& r : rows) failed = failed || r.state == RowState::Failed;
    const std::string& backup = ctx_.g.run_record.backup;
    if (!failed || backup.empty() || !path::is_dir(backup)) return false;
    const ui::Answer a =
        say(ctx_, "restaurar.ofrecer",
            cp1252("La actualización terminó con errores. ¿Desea devolver la instalación al "
                   "estado de la copia de respaldo ") +
                cp1252(path::file_name(backup)) + "?",
            ctx_.g.gcappname, ui::Icon::Question, ui::Buttons::YesNo);
    if (a != ui::Answer::Yes) return false;
    // The libraries' tables are closed first: the restore needs the database to itself.
    objects_.reset();
    rt_.reset();
    // restore_backup takes the installation's lock itself, so this one is released first.
    ctx_.g.lock.reset();
    return restore_backup(ctx_, backup, ctx_.g.gcruta).status == exit_status::kDone;
}

Outcome RunnerScreen::on_finish() {
    // Disabled by open() and enabled at the end of run(), so the screen cannot be left this way
    // halfway through the steps.
    if (!finish.enabled) return Outcome::stay_refused();
    // A Temp folder that cannot be deleted raises an error here, and the quit below is not
    // reached.
    files::deltree(path::join(ctx_.g.gcruta, "Temp")).throw_if_failed();
    return Outcome::quit(exit_status::kDone);
}

Outcome RunnerScreen::on_close() {
    // Closing the window counts as pressing finish, with the same cleaning of Temp.
    return finish.enabled ? on_finish() : Outcome::stay_refused();
}

}  // namespace zorp::installer
