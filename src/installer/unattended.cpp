/*
 * Runs the wizard without a user: the options are typed into the screen models, their buttons are
 * pressed in the wizard's order, and a printer writes the events to the output and the transcript.
 * run_unattended prepares the services and the answers to questions, then chooses between
 * restoring a backup, previewing, and the whole installation. The screens share one Context, and
 * each fills globals that later ones need, so their order matters. Once the run has been recorded,
 * its status leaves through one helper that records the exit as well.
 */
#include "installer/unattended.h"

#include "cli/call_operations.h"
#include "installer/confirm.h"
#include "installer/destination.h"
#include "installer/package.h"
#include "installer/preflight.h"
#include "installer/restore.h"
#include "installer/run_record.h"
#include "installer/runner.h"
#include "installer/startup.h"
#include "installer/unpack.h"
#include "installer/welcome.h"
#include "installer/wizard.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "ui/console.h"
#include "ui/transcript.h"

#include <memory>
#include <optional>

namespace zorp::installer {
namespace {

// Prints the screens' events (unless quiet) and records them; every line is flushed.
class Printer final : public ScreenObserver {
  public:
    // The stream is held by reference and the sink by pointer, so both must outlive the printer. A
    // null sink means that no transcript was asked for.
    Printer(std::ostream& out, ui::TranscriptSink* sink, bool quiet)
        : out_(out), sink_(sink), quiet_(quiet) {}

    // A repaint request carries no text of its own, so there is nothing to print or record.
    void changed() override {}
    void row(int index) override {
        // An index means nothing without the runner it belongs to, so rows are dropped until
        // watch() has been called.
        if (!runner_) return;
        const ProcessRow& r = runner_->rows[static_cast<std::size_t>(index)];
        const char* what = "";
        switch (r.state) {
            case RowState::Waiting:
                what = "en espera";
                break;
            case RowState::Running:
                what = "en proceso";
                break;
            case RowState::Finished:
                what = "terminado";
                break;
            case RowState::NotBuilt:
                what = "no se ejecutó";
                break;
            case RowState::Failed:
                what = "terminó con error";
                break;
        }
        // Label and note come from the model in cp1252 and are converted; the state words are
        // literals of this source and go out as they stand. An empty note adds no brackets.
        const std::string note = r.note.empty() ? std::string() : " (" + utf8(r.note) + ")";
        print("[row] " + utf8(r.label) + ": " + what + note);
        record({"row", utf8(r.label), what, "", utf8(r.note)});
    }
    void watch(const RunnerScreen* runner) { runner_ = runner; }
    void status_line(std::string_view text, Colour colour) override {
        const std::string t = utf8(text);
        const char* c = colour == Colour::Red ? "red" : "normal";
        // Only red is marked in the output, while the record below names the colour in both cases.
        print("[status-line] " + t + (colour == Colour::Red ? "  (red)" : ""));
        record({"status-line", "", t, "", c});
    }
    void progress(int value, std::string_view label) override {
        const std::string l = utf8(label);
        // Trimming is for the printed line only; the transcript keeps the label whole and the
        // value beside it.
        print("[progress] " + std::string(text::trim(l)));
        record({"progress", "", l, "", std::to_string(value)});
    }
    void window(ScreenId id, const std::string& title, const std::vector<std::string>& lines) {
        std::string body;
        print("[window] " + std::string(screen_name(id)) + ": " + utf8(title));
        for (const std::string& l : lines) {
            print("  " + utf8(l));
            // The separator depends on what was gathered so far, so empty lines at the start leave
            // no blank lines in the record: "", "A", "B" gives "A", a line break and "B".
            if (!body.empty()) body += "\n";
            body += utf8(l);
        }
        record({"window", utf8(title), body, "", screen_name(id)});
    }
    void dry_run(const std::string& line) {
        print("[dry-run] " + utf8(line));
        record({"dry-run", "", utf8(line), "", ""});
    }
    void summary(const std::string& line) {
        print("[summary] " + utf8(line));
        record({"summary", "", utf8(line), "", ""});
    }
    void press(const std::string& button) {
        print("[press] " + utf8(button));
        record({"press", "", utf8(button), "", ""});
    }
    // The folders come from the options and are already UTF-8, so they are not converted like the
    // screens' texts.
    void input(const std::string& install, const std::string& backup, bool backup_ticked) {
        const std::string text =
            "installation: " + install + (backup_ticked ? "; backup: " + backup : "; no backup");
        print("[input] " + text);
        record({"input", "", text, "", ""});
    }
    // A line printed even when quiet.
    void always(const std::string& line) { out_ << line << std::endl; }
    void record(const ui::Event& e) {
        // Quiet is not consulted here: a silent run still leaves a full transcript.
        if (sink_) sink_->record(e);
    }
    bool quiet() const { return quiet_; }

  private:
    void print(const std::string& line) {
        if (!quiet_) out_ << line << std::endl;
    }
    std::ostream& out_;
    ui::TranscriptSink* sink_;
    bool quiet_;
    const RunnerScreen* runner_ = nullptr;
};

// After the program was ended midway (Cancel in a step's error handler): how to go on from
// the step that did not finish, or go back to the backup.
void say_unfinished(const std::string& installation, Printer& p) {
    // The folder is still empty when the program ended before the destination screen set it, and
    // then there is no record to look for.
    if (installation.empty()) return;
    std::optional<RunRecord> r;
    try {
        r = read_run_record(installation);
    } catch (const Error&) {
        // An unreadable record costs only this hint; the status of the run is already decided by
        // the caller.
        return;
    }
    if (!r) return;
    // steps_done counts the steps already recorded, so the run resumes at the next number: 2 done
    // gives "paso 3".
    std::string line =
        "[end] la actualización quedó sin terminar: --resume la continúa desde el "
        "paso " +
        std::to_string(r->steps_done + 1);
    // Going back is offered only when the record names a backup; its file name alone is shown,
    // without the folder.
    if (!r->backup.empty())
        line += "; --restore " + path::file_name(r->backup) + " la devuelve a la copia de respaldo";
    p.always(line + ".");
    // The first 6 characters are the "[end] " mark, which the record replaces with its own kind.
    p.record({"unfinished", "", line.substr(6), "", ""});
}

std::string caption(const std::string& c, const std::string& v) {
    return c + " " + v;
}

int drive(Context& ctx, const UnattendedOptions& o, Printer& p) {
    if (!start_up(ctx)) return exit_status::kPackageFault;

    WelcomeScreen welcome(ctx);
    welcome.set_observer(&p);
    const bool libraries_written = welcome.open();
    p.window(ScreenId::Welcome, welcome.title,
             {welcome.welcome_text, welcome.version_text, welcome.advice_text, welcome.click_text});
    // The window is reported before this return, so the output shows the screen on which the run
    // stopped.
    if (!libraries_written) return welcome.stop_status;
    p.press(welcome.next.text);
    welcome.on_next();

    DestinationScreen dest(ctx);
    dest.set_observer(&p);
    dest.open();
    p.window(ScreenId::Destination, dest.title,
             {dest.select_text, dest.where_text, dest.will_install_text, dest.indicate_text,
              dest.hint.text});
    dest.type_install_utf8(o.target);
    // Declining the backup wins when a backup folder is given too. With neither option the screen
    // keeps its own default.
    if (o.no_backup)
        dest.set_backup_checked(false);
    else if (o.backup_dir)
        dest.type_backup_utf8(*o.backup_dir);
    // With the box ticked and no backup folder given, the installation folder itself is reported
    // as the place of the backup.
    p.input(o.target, dest.backup_checked ? o.backup_dir.value_or(o.target) : std::string(),
            dest.backup_checked);
    p.press(dest.next.text);
    Outcome moved = dest.on_next();
    // Nobody is there to correct the folder and try again, so whatever is not a move to the next
    // screen ends the run with the code the screen gave.
    if (moved.kind != Outcome::Kind::Next) return moved.exit_code;
    // The unit is known only after the destination screen has set it, and the check must come
    // before the unpacking so that a wrong installation receives no files. Both sides are trimmed,
    // so a padded "001 " matches "001".
    if (!o.expect_unit.empty() && text::trim(ctx.g.gcsec_ejec) != text::trim(o.expect_unit)) {
        say(ctx, "unidad.no_esperada",
            cp1252("La instalación es de la Unidad Ejecutora ") + ctx.g.gcsec_ejec +
                cp1252(" y se esperaba la ") + cp1252(o.expect_unit) +
                cp1252(": no se instala nada."),
            "Error", ui::Icon::Error);
        return exit_status::kUnitNotFound;
    }

    ConfirmScreen confirm(ctx);
    confirm.set_observer(&p);
    confirm.open();
    p.window(ScreenId::Confirm, confirm.title,
             {confirm.confirm_text, confirm.question_text,
              caption(confirm.folder_caption, confirm.folder_value),
              caption(confirm.code_caption, confirm.code_value),
              caption(confirm.name_caption, confirm.name_value),
              caption(confirm.type_caption, confirm.type_value), confirm.press_text});
    p.press(confirm.next.text);
    confirm.on_next();

    UnpackScreen unpack(ctx);
    unpack.set_observer(&p);
    unpack.open();
    p.window(ScreenId::Unpack, unpack.title, {unpack.start_text, unpack.move_text});
    try {
        unpack.run();
    } catch (const Unwind&) {
        // An Unwind is not an unpacking error; it goes on to the handlers in run_unattended, which
        // choose the status.
        throw;
    } catch (const std::exception& e) {
        report_unhandled(ctx, e);
        // The error has been reported by now; its type only selects the status, so scripts can
        // tell a bad package from other failures.
        return dynamic_cast<const PackageFault*>(&e) ? exit_status::kPackageFault
                                                     : exit_status::kError;
    }

    RunnerScreen runner(ctx);
    runner.set_observer(&p);
    // This has to precede run(), or the row events of the steps would be dropped.
    p.watch(&runner);
    runner.open();
    p.window(ScreenId::Runner, runner.title,
             {runner.start_text, runner.update_text, runner.list_text});
    runner.run();
    // The same screen is reported a second time because its final text is there only once the
    // steps have returned.
    p.window(ScreenId::Runner, runner.title, {runner.final_text.text});
    for (const std::string& line : runner.summary) p.summary(line);
    p.press(runner.finish.text);
    const Outcome finished = runner.on_finish();
    // on_finish() ends with kDone whatever the steps did, so the rows are read to turn a failed
    // one into kError. A NotBuilt row does not change the status.
    bool failed = false;
    for (const ProcessRow& r : runner.rows) failed = failed || r.state == RowState::Failed;
    return failed ? exit_status::kError : finished.exit_code;
}

// --dry-run: the folder, the unit, the checks before changes and the two previews.
int dry_run(Context& ctx, const UnattendedOptions& o, Printer& p) {
    if (!start_up(ctx)) return exit_status::kPackageFault;
    DestinationScreen dest(ctx);
    dest.set_observer(&p);
    dest.open();
    dest.type_install_utf8(o.target);
    if (o.no_backup)
        dest.set_backup_checked(false);
    else if (o.backup_dir)
        dest.type_backup_utf8(*o.backup_dir);
    // The two calls are made in this order and the second is skipped when the first refuses, so
    // data is loaded only from an accepted folder. stop_status() then tells which refusal it was.
    if (!dest.valida_ruta() || !dest.carga_datos()) return dest.stop_status();
    // kError is the value returned if the preflight refuses without setting a status of its own.
    int status = exit_status::kError;
    PreflightFigures f;
    if (!preflight(ctx, dest.backup_checked, status, &f)) return status;
    // Bytes are rounded up to whole units of 1048576, so a need is never shown too small: 1 byte
    // gives 1 MB, 1048577 bytes give 2 MB, and 0 stays 0.
    auto mb = [](std::uint64_t b) { return std::to_string((b + (1 << 20) - 1) >> 20) + " MB"; };
    p.dry_run("espacio: copia de respaldo " + mb(f.backup) + ", desempaquetamiento " +
              mb(f.unpacking) + cp1252(", reconstrucción de la tabla más grande ") + mb(f.rebuild) +
              "; libres " + mb(f.free));
    for (const std::string& a : f.archives)
        p.dry_run(cp1252("archivo de actualización con firma válida: ") + a);
    // The previews over the installation as it is now (the package's dictionary is not placed
    // yet: it is the installation's own that they read).
    std::string installation = ctx.g.gcruta;
    while (installation.size() > 1 && installation.back() == '/') installation.pop_back();
    // The runtime gets the folder without its trailing "/", which gcruta always carries; a lone
    // "/" is left alone.
    runtime::Runtime rt(ctx.clock, ctx.ui, installation);
    rt.environment = ctx.environment;
    cli::Objects objects(rt);
    // Set before anything is called on the objects, so that the operations below find the flag
    // already on.
    objects.dry_run = true;
    objects.rutina.varmain();
    objects.correoue.load_configuration();
    for (const auto& [name, args] : std::vector<std::pair<const char*, cli::Args>>{
             {"zorpmnt", {"1", "2"}}, {"regeneratedata", {"1", "2"}}}) {
        const cli::Operation* op = cli::find_operation("rutina", name);
        // An operation absent from the table is passed over without a line, and the other preview
        // still runs.
        if (!op) continue;
        const cli::Result r = op->run(objects, args);
        std::size_t at = 0;
        // A missing result counts as empty text and prints no lines.
        const std::string lines = r ? *r : std::string();
        while (at < lines.size()) {
            // The text is cut at each line feed, and a last line without one runs to the end. A
            // closing line feed adds no empty line: for "a\nb\n" the position reaches 4, the size,
            // after "b" and the loop stops.
            std::size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            p.dry_run("" + std::string(name) + ": " + lines.substr(at, end - at));
            at = end + 1;
        }
    }
    p.dry_run(cp1252("no se cambió nada."));
    return exit_status::kDone;
}

}  // namespace

int run_unattended(const UnattendedOptions& given, std::ostream& out, Clock* clock, Disk* disk,
                   TableAccess* tables) {
    UnattendedOptions o = given;
    // Folders are made absolute before they are shown or used; nothing else is expanded.
    if (!o.target.empty()) o.target = absolute_folder(o.target);
    // An empty backup folder stays empty here instead of being turned into an absolute path.
    if (o.backup_dir && !o.backup_dir->empty()) o.backup_dir = absolute_folder(*o.backup_dir);

    // These live in the function's own scope because the pointers below may refer to them until it
    // returns. A caller that passes its own clock, disk or tables replaces them.
    RealClock real_clock;
    RealDisk real_disk;
    if (!clock) clock = &real_clock;
    if (!disk) disk = &real_disk;
    std::unique_ptr<ui::FileTranscript> transcript;
    try {
        if (!o.transcript.empty())
            transcript = std::make_unique<ui::FileTranscript>(
                o.transcript, ui::TranscriptFileOptions{.append = true, .clock = clock});
    } catch (const Error& e) {
        // With no transcript there is nowhere to record an exit, so the error goes straight to the
        // output, even in a quiet run.
        out << "error: " << utf8(e.message()) << std::endl;
        return exit_status::kError;
    }
    std::unique_ptr<TableAccess> engine;
    if (!tables) {
        engine = engine_tables();
        tables = engine.get();
    }

    ui::ConsoleOptions options;
    options.transcript = transcript.get();
    options.clock = clock;
    options.quiet = o.quiet;
    options.press_key = o.press_key;
    Printer printer(out, transcript.get(), o.quiet);
    // The run's options go to the transcript only, ahead of every other event of this run.
    printer.record({"run", "", "zorpinstall --unattended", "",
                    "target=" + o.target + (o.no_backup ? " no-backup" : "") +
                        (o.backup_dir ? " backup-dir=" + *o.backup_dir : "") +
                        (o.expect_unit.empty() ? "" : " expect-unit=" + o.expect_unit) +
                        (o.resume ? " resume" : "") +
                        (o.restore.empty() ? "" : " restore=" + o.restore) +
                        (o.dry_run ? " dry-run" : "")});
    // Each return after this point goes through here, so that the transcript closes with the
    // status. A quiet run still prints any status other than success.
    auto finish = [&](int code) {
        printer.record({"exit", "", exit_reason(code), "", std::to_string(code)});
        if (!printer.quiet() || code != exit_status::kDone)
            printer.always("[exit] " + std::to_string(code) + " (" + exit_reason(code) + ")");
        return code;
    };
    try {
        if (!o.answers_file.empty()) ui::add_answer_file(options, o.answers_file);
        for (const std::string& a : o.answers) ui::add_answer(options, a);
        // Whether an unfinished earlier run is continued is the --resume option's to say.
        options.answers["instalacion.reanudar"] = o.resume ? ui::Answer::Ok : ui::Answer::Cancel;
    } catch (const Error& e) {
        printer.always("error: " + utf8(e.message()));
        return finish(exit_status::kError);
    }
    ui::ConsoleUi console(out, options);
    // The context holds references to this state, the console and the services, so all of them are
    // declared before it and outlast the screens. The handlers below can also still read the
    // folder from it after a screen has thrown.
    InstallerState g;
    Context ctx{g, console, *clock, *disk, *tables, o.package_dir, o.system_dir, o.self_exe};
    ctx.environment = o.environment;
    int code = exit_status::kError;
    try {
        // A restore takes precedence over a dry run when both are asked for, and only with neither
        // does the installation run.
        code = !o.restore.empty() ? restore_backup(ctx, o.restore, o.target).status
               : o.dry_run        ? dry_run(ctx, o, printer)
                                  : drive(ctx, o, printer);
    } catch (const ProgramEnd& e) {
        printer.always("[end] " + e.reason());
        code = e.exit_code();
        // A completed end needs no advice; any other may have left recorded steps behind, so the
        // folder reached so far is searched for a record.
        if (code != ProgramEnd::kCompleted) say_unfinished(g.gcruta, printer);
    } catch (const ui::PromptError& e) {
        printer.always(std::string("error: ") + e.what());
        code = exit_status::kError;
    } catch (const std::exception& e) {
        // Reporting can throw in its turn. That second error is dropped so that the exit is still
        // recorded and the status returned.
        try {
            report_unhandled(ctx, e);
        } catch (const std::exception&) {
        }
        code = exit_status::kError;
    }
    return finish(code);
}

}  // namespace zorp::installer
