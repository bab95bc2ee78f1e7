// The desktop wizard: the chain of windows over the screen models. WizardController opens the
// first window and, each time a window ends, closes it and opens the next one, or ends the
// run through `on_end(exit_code)`. run_wizard() is zorpinstall's desktop mode.
#pragma once

#include "installer/screen.h"
#include "installer/state.h"
#include "installer/unattended.h"

#include "installer/qt/screens.h"

#include <QPointer>

class QApplication;

#include <functional>

namespace zorp::installer::qt {

class WizardController {
  public:
    // `choices` (optional, not owned): the command line's --target, --backup-dir and
    // --no-backup, put into the destination window's boxes when it opens.
    WizardController(installer::Context& ctx, std::function<void(int)> on_end,
                     const installer::UnattendedOptions* choices = nullptr);
    ~WizardController();
    // Start-up (sys_install) and the welcome window. A failed start-up ends at once (1).
    void start();
    ScreenWindow* current() const { return current_; }
    installer::ScreenId current_id() const { return id_; }
    bool ended() const { return ended_; }
    int exit_code() const { return exit_code_; }

  private:
    void open(installer::ScreenId id);
    void done(installer::Outcome o);
    void end(int code);

    installer::Context& ctx_;
    std::function<void(int)> on_end_;
    const installer::UnattendedOptions* choices_;
    QPointer<ScreenWindow> current_;
    installer::ScreenId id_ = installer::ScreenId::Welcome;
    bool ended_ = false;
    int exit_code_ = 0;
};

// Loads Qt's Spanish translations into `app` (when the system has them) and makes Spanish the
// default locale.
void load_spanish_translations(QApplication& app);

// zorpinstall without --unattended: QApplication, the Qt front-end, the chain; the transcript
// (appended, as in the unattended mode) records every message box, folder picker, window,
// status line and progress step, and ends with the exit status.
int run_wizard(int argc, char** argv, const installer::UnattendedOptions& options);

}  // namespace zorp::installer::qt
