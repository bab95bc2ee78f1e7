/*
 * Builds the common frame of the wizard's dialogs and carries model notifications to the screen.
 * Derived windows fill body_ and buttons_ through the add_ helpers and supply refresh(). A status
 * or progress notification is recorded if there is a transcript, then drawn from the model, so the
 * model must hold the new values before it notifies. Button outcomes, the close box and Escape
 * meet in finish(), which redraws on Stay and hands other outcomes to done_.
 */
#include "installer/qt/screens.h"

#include "platform/path.h"
#include "platform/text.h"
#include "ui/qt/qt_ui.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zorp::installer::qt {

std::string bitmap_path(const installer::Context& ctx, const std::string& file) {
    auto found = path::find(ctx.package_dir, "bitmaps/" + file);
    return found && path::is_file(*found) ? *found : std::string();
}

ScreenWindow::ScreenWindow(installer::Context& ctx, std::function<void(Outcome)> done)
    : ctx_(ctx), done_(std::move(done)) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(qstr(ctx.g.gcappname));
    if (std::string icon = bitmap_path(ctx, "zorpprog.ico"); !icon.empty())
        setWindowIcon(QIcon(QString::fromStdString(icon)));
    auto* outer = new QVBoxLayout(this);
    body_ = new QVBoxLayout;
    buttons_ = new QHBoxLayout;
    buttons_->addStretch(1);
    outer->addLayout(body_);
    outer->addStretch(1);
    outer->addLayout(buttons_);
    setMinimumWidth(560);
}

QLabel* ScreenWindow::add_text(const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setWordWrap(true);
    body_->addWidget(l);
    return l;
}

QLabel* ScreenWindow::add_picture(const std::string& file, const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    if (std::string p = bitmap_path(ctx_, file); !p.empty())
        l->setPixmap(QPixmap(QString::fromStdString(p)));
    body_->addWidget(l);
    return l;
}

QPushButton* ScreenWindow::add_button(const char* name) {
    auto* b = new QPushButton(this);
    b->setObjectName(name);
    // QDialog would otherwise let Enter press a button while the focus is in a text box.
    b->setAutoDefault(false);
    buttons_->addWidget(b);
    return b;
}

void ScreenWindow::add_status_area() {
    status_ = add_text("status");
    auto* row = new QHBoxLayout;
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progress");
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    percent_ = new QLabel(this);
    percent_->setObjectName("percent");
    percent_->setMinimumWidth(90);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(bar_, 1);
    row->addWidget(percent_);
    body_->addLayout(row);
}

void ScreenWindow::render_status(const installer::StatusArea& s) {
    // Windows that did not call add_status_area() have no status_; bar_ and percent_ are made
    // along with it, so one test covers the three.
    if (!status_) return;
    status_->setText(qstr(s.status()));
    status_->setStyleSheet(s.colour() == installer::Colour::Red ? "color: red;" : "");
    bar_->setValue(s.progress());
    percent_->setText(qstr(s.percent_label()));
}

void ScreenWindow::status_line(std::string_view text, installer::Colour colour) {
    if (ctx_.transcript)
        ctx_.transcript->record({"status-line", "", text::utf8(text), "",
                                 colour == installer::Colour::Red ? "red" : "normal"});
    refresh();
    repaint_now();
}

void ScreenWindow::progress(int value, std::string_view label) {
    if (ctx_.transcript)
        ctx_.transcript->record({"progress", "", text::utf8(label), "", std::to_string(value)});
    refresh();
    repaint_now();
}

void ScreenWindow::repaint_now() {
    // Paints while a model's step holds the event loop. Clicks and keys stay queued, but timers
    // and posted calls can run inside this call.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ScreenWindow::show_centred() {
    if (ctx_.transcript)
        ctx_.transcript->record(
            {"window", windowTitle().toStdString(), "", "", objectName().toStdString()});
    adjustSize();
    // adjustSize() comes first, since centring needs the final size. With 1920 by 1040 available
    // from the origin and a window of 560 by 400, the centres are (959, 519) and (279, 199), so it
    // moves to (680, 320).
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void ScreenWindow::closeEvent(QCloseEvent* e) {
    // Ignored whatever the state: Qt must not close the window itself, because the outcome decides
    // what happens to it.
    e->ignore();
    if (quit_enabled()) finish(quit_pressed());
}

void ScreenWindow::reject() {
    if (quit_enabled()) finish(quit_pressed());
}

void ScreenWindow::finish(Outcome o) {
    if (o.kind == Outcome::Kind::Stay) {
        refresh();
        return;
    }
    done_(o);
}

}  // namespace zorp::installer::qt
