// QtUi: ui::Ui over Qt Widgets — message boxes (QMessageBox), transient status windows (a
// small frameless window on top), the folder picker (QFileDialog), pauses (a local event loop
// with a timer; a key press ends them early when asked). Texts arrive as cp1252 and are shown
// as UTF-8. Needs a QApplication.
#pragma once

#include "ui/ui.h"

#include <QString>

#include <memory>

class QLabel;

namespace zorp::ui::qt {

class QtUi final : public Ui {
  public:
    QtUi();
    ~QtUi() override;

    Answer message(const Message& m) override;
    using Ui::message;
    void status(std::string_view text, Wait wait, std::chrono::milliseconds timeout) override;
    void clear_status() override;
    std::optional<std::string> pick_folder(std::string_view text, std::string_view title,
                                           std::string_view start) override;
    void pause(std::chrono::milliseconds duration, bool key_ends) override;
    void clear_screen() override;

  private:
    std::unique_ptr<QLabel> status_window_;
};

// cp1252 bytes -> QString, and back.
QString qstr(std::string_view cp1252_bytes);
std::string from_qstr(const QString& s);  // cp1252
}  // namespace zorp::ui::qt
