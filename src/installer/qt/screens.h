// The wizard's windows: one QDialog per screen model, rendering its texts, enabled states,
// colours and progress, and binding its buttons to the model's actions. Each window is its own
// top-level window, centred, titled with the application name, without a maximise button, on
// top, with the icon zorpprog.ico and the pictures of the installer's bitmaps folder.
//
// The close box (and Escape) act like "Salir" while "Salir" is enabled and are ignored while it
// is not (a step is running). While a model's step runs the window repaints on every status
// and progress change, without taking user input.
#pragma once

#include "installer/screen.h"
#include "installer/state.h"
#include "ui/qt/qt_ui.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QCheckBox;
class QProgressBar;
class QVBoxLayout;
class QHBoxLayout;

namespace zorp::installer::qt {

using installer::Outcome;
using ui::qt::from_qstr;
using ui::qt::qstr;

// Base of the four windows: frame, observer, the close box rule.
class ScreenWindow : public QDialog, public installer::ScreenObserver {
  public:
    ScreenWindow(installer::Context& ctx, std::function<void(Outcome)> done);
    // Refreshes every widget from the model.
    virtual void refresh() = 0;

    void changed() override { refresh(); }
    void status_line(std::string_view text, installer::Colour colour) override;
    void progress(int value, std::string_view label) override;
    void show_centred();

  protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    virtual bool quit_enabled() const = 0;
    virtual Outcome quit_pressed() = 0;
    void finish(Outcome o);
    QLabel* add_text(const char* name);
    QLabel* add_picture(const std::string& file, const char* name);
    QPushButton* add_button(const char* name);
    // The status line, progress bar and percentage label (destination and unpacking).
    void add_status_area();
    void render_status(const installer::StatusArea& s);
    void repaint_now();

    installer::Context& ctx_;
    std::function<void(Outcome)> done_;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
};

// A file of the installer's bitmaps folder (found without case), "" when absent.
std::string bitmap_path(const installer::Context& ctx, const std::string& file);

}  // namespace zorp::installer::qt
