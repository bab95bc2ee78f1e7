#include "installer/unattended.h"

#include "installer/confirm.h"
#include "installer/destination.h"
#include "installer/startup.h"
#include "installer/unpack.h"
#include "installer/welcome.h"
#include "installer/wizard.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/error.h"
#include "platform/text.h"
#include "ui/console.h"
#include "ui/transcript.h"

#include <memory>

namespace zorp::installer {
namespace {

class Printer final : public ScreenObserver {
  public:
    Printer(std::ostream& out, ui::TranscriptSink* sink) : out_(out), sink_(sink) {}

    void changed() override {}
    void status_line(std::string_view text, Colour colour) override {
        const std::string t = utf8(text);
        const char* c = colour == Colour::Red ? "red" : "normal";
        out_ << "[status-line] " << t << (colour == Colour::Red ? "  (red)" : "") << "\n";
        record({"status-line", "", t, "", c});
    }
    void progress(int value, std::string_view label) override {
        const std::string l = utf8(label);
        out_ << "[progress] " << text::trim(l) << "\n";
        record({"progress", "", l, "", std::to_string(value)});
    }
    void window(ScreenId id, const std::string& title, const std::vector<std::string>& lines) {
        std::string body;
        out_ << "[window] " << screen_name(id) << ": " << utf8(title) << "\n";
        for (const std::string& l : lines) {
            out_ << "  " << utf8(l) << "\n";
            if (!body.empty()) body += "\n";
            body += utf8(l);
        }
        record({"window", utf8(title), body, "", screen_name(id)});
    }
    void press(const std::string& button) {
        out_ << "[press] " << utf8(button) << "\n";
        record({"press", "", utf8(button), "", ""});
    }
    void input(const std::string& install, const std::string& backup, bool backup_ticked) {
        const std::string text = "installation: " + utf8(install) +
                                 (backup_ticked ? "; backup: " + utf8(backup) : "; no backup");
        out_ << "[input] " << text << "\n";
        record({"input", "", text, "", ""});
    }
    void flush() { out_.flush(); }

  private:
    void record(const ui::Event& e) {
        if (sink_) sink_->record(e);
    }
    std::ostream& out_;
    ui::TranscriptSink* sink_;
};

std::string caption(const std::string& c, const std::string& v) {
    return c + " " + v;
}

int drive(Context& ctx, const UnattendedOptions& o, Printer& p) {
    if (!start_up(ctx)) return 1;

    WelcomeScreen welcome(ctx);
    welcome.set_observer(&p);
    const bool libraries_written = welcome.open();
    p.window(ScreenId::Welcome, welcome.title,
             {welcome.welcome_text, welcome.version_text, welcome.advice_text, welcome.click_text});
    if (!libraries_written) return 1;
    p.press(welcome.next.text);
    welcome.on_next();

    DestinationScreen dest(ctx);
    dest.set_observer(&p);
    dest.open();
    p.window(ScreenId::Destination, dest.title,
             {dest.select_text, dest.where_text, dest.will_install_text, dest.indicate_text,
              dest.hint.text});
    dest.type_install(cp1252(o.target));
    if (o.no_backup)
        dest.set_backup_checked(false);
    else if (o.backup_dir)
        dest.type_backup(cp1252(*o.backup_dir));
    p.input(dest.install_box.text, dest.backup_checked ? dest.backup_box.text : std::string(),
            dest.backup_checked);
    p.press(dest.next.text);
    Outcome moved = dest.on_next();
    if (moved.kind != Outcome::Kind::Next) return moved.refused ? 2 : 1;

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
        throw;
    } catch (const std::exception& e) {
        report_unhandled(ctx, e);
        return 1;
    }
    runner_notice(ctx);
    return 0;
}

}  // namespace

int run_unattended(const UnattendedOptions& o, std::ostream& out, Clock* clock, Disk* disk,
                   TableAccess* tables) {
    std::unique_ptr<ui::FileTranscript> transcript;
    try {
        if (!o.transcript.empty()) transcript = std::make_unique<ui::FileTranscript>(o.transcript);
    } catch (const Error& e) {
        out << "error: " << utf8(e.message()) << "\n";
        return 1;
    }
    RealClock real_clock;
    RealDisk real_disk;
    std::unique_ptr<TableAccess> engine;
    if (!tables) {
        engine = engine_tables();
        tables = engine.get();
    }
    if (!clock) clock = &real_clock;
    if (!disk) disk = &real_disk;

    ui::ConsoleOptions options;
    options.transcript = transcript.get();
    options.clock = clock;
    Printer printer(out, transcript.get());
    try {
        for (const std::string& a : o.answers) ui::add_answer(options, a);
    } catch (const Error& e) {
        out << "error: " << utf8(e.message()) << "\n";
        return 1;
    }
    ui::ConsoleUi console(out, options);
    InstallerState g;
    Context ctx{g, console, *clock, *disk, *tables, o.package_dir, o.system_dir, o.self_exe};
    int code = 1;
    try {
        code = drive(ctx, o, printer);
    } catch (const ProgramEnd& e) {
        out << "[end] " << e.reason() << "\n";
        code = e.exit_code();
    } catch (const ui::PromptError& e) {
        out << "error: " << e.what() << "\n";
        code = 1;
    } catch (const std::exception& e) {
        try {
            report_unhandled(ctx, e);
        } catch (const std::exception&) {
        }
        code = 1;
    }
    out << "[exit] " << code << "\n";
    printer.flush();
    return code;
}

}  // namespace zorp::installer
