#include "installer/qt/wizard_app.h"

#include "installer/qt/windows.h"
#include "installer/startup.h"
#include "installer/wizard.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "ui/qt/qt_ui.h"

#include <QApplication>
#include <QTimer>

namespace zorp::installer::qt {

using installer::Outcome;
using installer::ScreenId;

WizardController::WizardController(installer::Context& ctx, std::function<void(int)> on_end)
    : ctx_(ctx), on_end_(std::move(on_end)) {}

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
    if (ended_) return;
    ended_ = true;
    exit_code_ = code;
    if (current_) {
        current_->hide();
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
    switch (id) {
        case ScreenId::Welcome: {
            auto* w = new WelcomeWindow(ctx_, done);
            current_ = w;
            w->show_centred();
            w->model.open();
            w->refresh();
            break;
        }
        case ScreenId::Destination:
            current_ = new DestinationWindow(ctx_, done);
            current_->show_centred();
            break;
        case ScreenId::Confirm:
            current_ = new ConfirmWindow(ctx_, done);
            current_->show_centred();
            break;
        case ScreenId::Unpack: {
            auto* w = new UnpackWindow(ctx_, done);
            current_ = w;
            w->show_centred();
            QPointer<UnpackWindow> guard(w);
            QTimer::singleShot(0, w, [guard] {
                if (guard) guard->run_steps();
            });
            break;
        }
        case ScreenId::Runner:
            // Not part of this build: say so, then end (see installer/wizard.h).
            installer::runner_notice(ctx_);
            end(0);
            break;
    }
}

void WizardController::done(Outcome o) {
    if (o.kind == Outcome::Kind::Quit) {
        end(o.exit_code);
    } else if (o.kind == Outcome::Kind::Next) {
        QTimer::singleShot(0, [this, next = o.next] {
            if (!ended_) open(next);
        });
    }
}

int run_wizard(int argc, char** argv, const installer::UnattendedOptions& o) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ui::qt::QtUi ui;
    RealClock clock;
    RealDisk disk;
    auto tables = installer::engine_tables();
    installer::InstallerState g;
    installer::Context ctx{g, ui, clock, disk, *tables, o.package_dir, o.system_dir, o.self_exe};
    int code = 0;
    WizardController wizard(ctx, [&](int c) {
        code = c;
        QTimer::singleShot(0, &app, [&app, c] { app.exit(c); });
    });
    QTimer::singleShot(0, [&] { wizard.start(); });
    app.exec();
    return code;
}

}  // namespace zorp::installer::qt
