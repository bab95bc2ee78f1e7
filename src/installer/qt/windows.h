// The windows of the wizard over their models (screens.h).
#pragma once

#include "installer/confirm.h"
#include "installer/destination.h"
#include "installer/qt/screens.h"
#include "installer/runner.h"
#include "installer/unpack.h"
#include "installer/welcome.h"

namespace zorp::installer::qt {

// A window over its screen model; "Salir" and the close box go to the model.
template <class Model>
class ModelWindow : public ScreenWindow {
  public:
    ModelWindow(installer::Context& ctx, std::function<void(Outcome)> done)
        : ScreenWindow(ctx, std::move(done)), model(ctx) {}
    Model model;

  protected:
    bool quit_enabled() const override { return model.quit.enabled; }
    Outcome quit_pressed() override { return model.on_quit(); }
};

class WelcomeWindow final : public ModelWindow<installer::WelcomeScreen> {
  public:
    WelcomeWindow(installer::Context& ctx, std::function<void(Outcome)> done);
    void refresh() override;

  private:
    QLabel *welcome_, *version_, *advice_, *click_, *problem_;
    QPushButton *next_, *quit_;
};

class DestinationWindow final : public ModelWindow<installer::DestinationScreen> {
  public:
    DestinationWindow(installer::Context& ctx, std::function<void(Outcome)> done);
    void refresh() override;

  private:
    QLabel *select_, *where_, *will_, *indicate_, *hint_;
    QLineEdit *install_, *backup_;
    QToolButton *browse_install_, *browse_backup_;
    QCheckBox* check_;
    QPushButton *next_, *quit_;
    bool refreshing_ = false;
};

class ConfirmWindow final : public ModelWindow<installer::ConfirmScreen> {
  public:
    ConfirmWindow(installer::Context& ctx, std::function<void(Outcome)> done);
    void refresh() override;

  private:
    QLabel *confirm_, *question_, *press_, *folder_, *code_, *name_, *type_;
    QPushButton *next_, *quit_;
};

class UnpackWindow final : public ModelWindow<installer::UnpackScreen> {
  public:
    UnpackWindow(installer::Context& ctx, std::function<void(Outcome)> done);
    void refresh() override;
    // Runs the steps (once, after the window is shown); an error is reported and the window
    // stays with "Salir" enabled.
    void run_steps();

  protected:
    bool quit_enabled() const override { return model.quit.enabled && !running_; }

  private:
    QLabel *start_, *move_;
    QPushButton *next_, *quit_;
    bool running_ = false, ran_ = false;
};

class RunnerWindow final : public ModelWindow<installer::RunnerScreen> {
  public:
    RunnerWindow(installer::Context& ctx, std::function<void(Outcome)> done);
    void refresh() override;
    void row(int index) override;
    // Runs the six steps (once, after the window is shown); "Finalizar" is enabled at the end.
    void run_steps();

  protected:
    bool quit_enabled() const override { return model.finish.enabled && !running_; }
    Outcome quit_pressed() override { return model.on_close(); }

  private:
    // The backup offered after a step's error (RunnerScreen::offer_restore), its own errors
    // reported.
    void offer_restore();
    struct RowWidgets {
        QLabel *busy, *done, *label;
    };
    QLabel *start_, *update_, *list_, *final_, *summary_;
    std::vector<RowWidgets> rows_;
    QPushButton* finish_;
    bool running_ = false, ran_ = false;
};

}  // namespace zorp::installer::qt
