/*
 * Runs the graphical wizard from start to exit code. run_wizard() builds the Qt application, the
 * optional transcript and the context, then queues start(), which opens the welcome window. One
 * window is current at a time: its outcome comes back through done(), which ends the run on Quit
 * or queues open() for the next screen on Next. end() passes the exit code on once, and that stops
 * the event loop.
 */
#include "installer/qt/wizard_app.h"

#include "installer/destination.h"
#include "installer/qt/windows.h"
#include "installer/startup.h"
#include "installer/wizard.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "ui/qt/qt_ui.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

namespace zorp::installer::qt {

using installer::Outcome;
using installer::ScreenId;

void load_spanish_translations(QApplication& app) {
    // Qt's own texts (the folder picker's buttons and labels, standard dialogs) in Spanish.
    QLocale::setDefault(QLocale(QLocale::Spanish));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* name : {"qtbase_es", "qt_es"}) {
        // Qt does not take ownership of an installed translator, so app is made its parent. A name
        // whose file does not load is skipped.
        auto* t = new QTranslator(&app);
        if (t->load(QString::fromLatin1(name), dir))
            app.installTranslator(t);
        else
            delete t;
    }
}

WizardController::WizardController(installer::Context& ctx, std::function<void(int)> on_end,
                                   const installer::UnattendedOptions* choices)
    : ctx_(ctx), on_end_(std::move(on_end)), choices_(choices) {}

WizardController::~WizardController() {
    if (current_) delete current_.data();
}

void WizardController::start() {
    if (!installer::start_up(ctx_)) {
        end(1);
        return;
    }
    open(ScreenId::Welcome);
}

void WizardController::end(int code) {
    // The first exit code stands; later calls are ignored, so on_end_ runs once.
    if (ended_) return;
    ended_ = true;
    exit_code_ = code;
    if (current_) {
        current_->hide();
        // Deferred, because this can run inside a signal handler of the very window being closed.
        current_->deleteLater();
    }
    on_end_(code);
}

void WizardController::open(ScreenId id) {
    // The window that moves on closes itself first, then the next one opens.
    if (current_) {
        current_->hide();
        current_->deleteLater();
        current_ = nullptr;
    }
    id_ = id;
    auto done = [this](Outcome o) { this->done(o); };
    auto present = [this](ScreenWindow* w) {
        current_ = w;
        w->setObjectName(installer::screen_name(id_));
        w->show_centred();
    };
    switch (id) {
        case ScreenId::Welcome: {
            auto* w = new WelcomeWindow(ctx_, done);
            present(w);
            w->model.open();
            w->refresh();
            break;
        }
        case ScreenId::Destination: {
            auto* w = new DestinationWindow(ctx_, done);
            // The constructor has already opened the model, so these choices replace its defaults
            // and not the reverse. An empty target or backup folder keeps the model's value, and
            // no_backup wins over backup_dir when both are given.
            if (choices_) {
                if (!choices_->target.empty())
                    w->model.type_install_utf8(installer::absolute_folder(choices_->target));
                if (choices_->no_backup)
                    w->model.set_backup_checked(false);
                else if (choices_->backup_dir && !choices_->backup_dir->empty())
                    w->model.type_backup_utf8(installer::absolute_folder(*choices_->backup_dir));
                w->refresh();
            }
            present(w);
            break;
        }
        case ScreenId::Confirm:
            present(new ConfirmWindow(ctx_, done));
            break;
        case ScreenId::Unpack: {
            auto* w = new UnpackWindow(ctx_, done);
            present(w);
            QPointer<UnpackWindow> guard(w);
            // Queued so that the steps start from the event loop, after open() has returned with
            // the window shown. With w as the context, the call is dropped if the window is
            // deleted first.
            QTimer::singleShot(0, w, [guard] {
                if (guard) guard->run_steps();
            });
            break;
        }
        case ScreenId::Runner: {
            auto* w = new RunnerWindow(ctx_, done);
            present(w);
            QPointer<RunnerWindow> guard(w);
            QTimer::singleShot(0, w, [guard] {
                if (guard) guard->run_steps();
            });
            break;
        }
    }
}

void WizardController::done(Outcome o) {
    if (o.kind == Outcome::Kind::Quit) {
        end(o.exit_code);
    } else if (o.kind == Outcome::Kind::Next) {
        // Queued, because done() can run inside a handler of the window that open() will replace.
        // ended_ is tested when the call runs, since the wizard may have ended in between.
        QTimer::singleShot(0, [this, next = o.next] {
            if (!ended_) open(next);
        });
    }
}

int run_wizard(int argc, char** argv, const installer::UnattendedOptions& o) {
    QApplication app(argc, argv);
    // Between two screens no window is visible, and Qt would otherwise quit the application there.
    app.setQuitOnLastWindowClosed(false);
    load_spanish_translations(app);
    ui::qt::QtUi qt_ui;
    RealClock clock;
    RealDisk disk;
    std::unique_ptr<zorp::ui::FileTranscript> transcript;
    std::unique_ptr<zorp::ui::RecordingUi> recording;
    zorp::ui::Ui* shown = &qt_ui;
    if (!o.transcript.empty()) {
        try {
            transcript = std::make_unique<zorp::ui::FileTranscript>(
                o.transcript, zorp::ui::TranscriptFileOptions{.append = true, .clock = &clock});
        } catch (const Error& e) {
            // A transcript that cannot be opened stops the run before the wizard exists. The
            // message goes straight to qt_ui, as the recording wrapper is not made yet.
            qt_ui.message(e.message(), "Error", zorp::ui::Icon::Error);
            return installer::exit_status::kError;
        }
        recording = std::make_unique<zorp::ui::RecordingUi>(qt_ui, *transcript);
        shown = recording.get();
        transcript->record({"run", "", "zorpinstall", "", "target=" + o.target});
    }
    auto tables = installer::engine_tables();
    installer::InstallerState g;
    installer::Context ctx{
        g, *shown, clock, disk, *tables, o.package_dir, o.system_dir, o.self_exe, transcript.get()};
    ctx.environment = o.environment;
    int code = 0;
    // Declared after app and the objects ctx refers to, so that it is destroyed before them, along
    // with a window it still holds.
    WizardController wizard(
        ctx,
        [&](int c) {
            code = c;
            QTimer::singleShot(0, &app, [&app, c] { app.exit(c); });
        },
        &o);
    QTimer::singleShot(0, [&] { wizard.start(); });
    app.exec();
    if (transcript)
        transcript->record({"exit", "", installer::exit_reason(code), "", std::to_string(code)});
    return code;
}

}  // namespace zorp::installer::qt
