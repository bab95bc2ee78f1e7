/*
 * Puts the welcome, destination, confirmation and unpacking screens over their models. The
 * constructors create the widgets, register the window as observer and bind buttons to model
 * actions, handing the Outcome to finish() where an action yields one. In the other direction,
 * refresh() copies the model's texts and states into the widgets. The welcome model is opened by
 * the window's owner, the other three in their constructors. Unpacking is not started by a button:
 * run_steps() has to be called once the window is shown.
 */
#include "installer/qt/windows.h"

#include "installer/wizard.h"
#include "platform/error.h"
#include "ui/qt/qt_ui.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace zorp::installer::qt {
namespace {

// An empty tooltip leaves the widget's present one in place. Text is left to the callers, since a
// plain QWidget has none.
void apply(QWidget* w, const installer::Control& c) {
    w->setEnabled(c.enabled);
    w->setVisible(c.visible);
    if (!c.tooltip.empty()) w->setToolTip(qstr(c.tooltip));
}

void apply(QPushButton* b, const installer::Control& c) {
    b->setText(qstr(c.text));
    // The cast picks the QWidget overload; without it this function would call itself without end.
    apply(static_cast<QWidget*>(b), c);
}

QToolButton* browse_button(QWidget* parent, const installer::Context& ctx, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    if (std::string p = bitmap_path(ctx, "busca_dir.bmp"); !p.empty())
        b->setIcon(QIcon(QString::fromStdString(p)));
    else
        b->setText("...");
    return b;
}

}  // namespace

// --- Welcome ---

WelcomeWindow::WelcomeWindow(installer::Context& ctx, std::function<void(Outcome)> done)
    : ModelWindow(ctx, std::move(done)) {
    // The picture is read before open(), so the model has to set it during its own construction.
    add_picture(model.picture, "picture");
    welcome_ = add_text("welcome_text");
    version_ = add_text("version_text");
    advice_ = add_text("advice_text");
    click_ = add_text("click_text");
    problem_ = add_text("problem_text");
    problem_->setStyleSheet("color: red;");
    next_ = add_button("next");
    quit_ = add_button("quit");
    // Unlike the other windows here, this one does not call model.open(): its owner does so after
    // showing it, then refreshes. Until then refresh() has to work on an unopened model.
    model.set_observer(this);
    connect(next_, &QPushButton::clicked, this, [this] { finish(model.on_next()); });
    connect(quit_, &QPushButton::clicked, this, [this] { finish(model.on_quit()); });
    refresh();
}

void WelcomeWindow::refresh() {
    // Before open() the model has no title yet: the window keeps the application name.
    if (!model.title.empty()) setWindowTitle(qstr(model.title));
    welcome_->setText(qstr(model.welcome_text));
    version_->setText(qstr(model.version_text));
    advice_->setText(qstr(model.advice_text));
    click_->setText(qstr(model.click_text));
    // The window is resized only when this text changes, so it keeps its size through other
    // refreshes.
    if (problem_->text() != qstr(model.problem.text)) {
        problem_->setText(qstr(model.problem.text));
        problem_->setVisible(!model.problem.text.empty());
        adjustSize();  // the window grows to show every line of it
    }
    apply(next_, model.next);
    apply(quit_, model.quit);
}

// --- Destination ---

DestinationWindow::DestinationWindow(installer::Context& ctx, std::function<void(Outcome)> done)
    : ModelWindow(ctx, std::move(done)) {
    add_picture(model.picture, "picture");
    select_ = add_text("select_text");
    where_ = add_text("where_text");
    will_ = add_text("will_install_text");
    indicate_ = add_text("indicate_text");
    auto* row1 = new QHBoxLayout;
    install_ = new QLineEdit(this);
    install_->setObjectName("install_box");
    browse_install_ = browse_button(this, ctx, "browse_install");
    row1->addWidget(install_, 1);
    row1->addWidget(browse_install_);
    body_->addLayout(row1);
    check_ = new QCheckBox(this);
    check_->setObjectName("backup_check");
    body_->addWidget(check_);
    auto* row2 = new QHBoxLayout;
    backup_ = new QLineEdit(this);
    backup_->setObjectName("backup_box");
    browse_backup_ = browse_button(this, ctx, "browse_backup");
    row2->addWidget(backup_, 1);
    row2->addWidget(browse_backup_);
    body_->addLayout(row2);
    hint_ = add_text("hint");
    add_status_area();
    next_ = add_button("next");
    quit_ = add_button("quit");
    model.set_observer(this);
    // textEdited is sent for the user's typing but not for setText(), so refresh() can fill the
    // boxes without calling the model back.
    connect(install_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model.type_install(from_qstr(t)); });
    connect(backup_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model.type_backup(from_qstr(t)); });
    // toggled is also sent when refresh() calls setChecked(), so refreshing_ keeps that change
    // from returning to the model as if the user had made it.
    connect(check_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) model.set_backup_checked(on);
    });
    connect(browse_install_, &QToolButton::clicked, this, [this] { model.on_browse_install(); });
    connect(browse_backup_, &QToolButton::clicked, this, [this] { model.on_browse_backup(); });
    connect(next_, &QPushButton::clicked, this, [this] { finish(model.on_next()); });
    connect(quit_, &QPushButton::clicked, this, [this] { finish(model.on_quit()); });
    model.open();
    refresh();
}

void DestinationWindow::refresh() {
    refreshing_ = true;
    setWindowTitle(qstr(model.title));
    select_->setText(qstr(model.select_text));
    where_->setText(qstr(model.where_text));
    will_->setText(qstr(model.will_install_text));
    indicate_->setText(qstr(model.indicate_text));
    // Only a box whose text differs is set, so the cursor of the box being typed in stays.
    if (from_qstr(install_->text()) != model.install_box.text)
        install_->setText(qstr(model.install_box.text));
    if (from_qstr(backup_->text()) != model.backup_box.text)
        backup_->setText(qstr(model.backup_box.text));
    apply(install_, model.install_box);
    apply(backup_, model.backup_box);
    apply(browse_install_, model.browse_install);
    apply(browse_backup_, model.browse_backup);
    check_->setText(qstr(model.backup_check.text));
    check_->setChecked(model.backup_checked);
    apply(check_, model.backup_check);
    hint_->setText(qstr(model.hint.text));
    render_status(model.status);
    apply(next_, model.next);
    apply(quit_, model.quit);
    refreshing_ = false;
}

// --- Confirm ---

ConfirmWindow::ConfirmWindow(installer::Context& ctx, std::function<void(Outcome)> done)
    : ModelWindow(ctx, std::move(done)) {
    confirm_ = add_text("confirm_text");
    question_ = add_text("question_text");
    auto* form = new QFormLayout;
    // Captions keep their whole width; values wrap (a path at its separators) and never push
    // a caption out of the window.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    auto value = [&](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    auto caption = [&](const std::string& text, const char* name) {
        auto* l = new QLabel(qstr(text), this);
        l->setObjectName(name);
        l->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        return l;
    };
    folder_ = value("folder_value");
    code_ = value("code_value");
    name_ = value("name_value");
    type_ = value("type_value");
    // Opened before the rows are added, because the captions are read from the model here and
    // refresh() does not set them again; a caption changed later would not be shown.
    model.open();
    form->addRow(caption(model.folder_caption, "folder_caption"), folder_);
    form->addRow(caption(model.code_caption, "code_caption"), code_);
    form->addRow(caption(model.name_caption, "name_caption"), name_);
    form->addRow(caption(model.type_caption, "type_caption"), type_);
    body_->addLayout(form);
    press_ = add_text("press_text");
    next_ = add_button("next");
    quit_ = add_button("quit");
    // The observer is set after open() here, so changes made by open() are not notified to this
    // window; the refresh() at the end draws them.
    model.set_observer(this);
    connect(next_, &QPushButton::clicked, this, [this] {
        // The model's action runs while the window is still visible. The window is then hidden
        // before the outcome goes on, since the controller opens the next screen in a later turn
        // of the event loop.
        Outcome o = model.on_next();
        hide();
        finish(o);
    });
    connect(quit_, &QPushButton::clicked, this, [this] { finish(model.on_quit()); });
    refresh();
}

void ConfirmWindow::refresh() {
    setWindowTitle(qstr(model.title));
    confirm_->setText(qstr(model.confirm_text));
    question_->setText(qstr(model.question_text));
    press_->setText(qstr(model.press_text));
    // A zero-width space after each separator lets a long path wrap there; the tooltip holds
    // the path as it is.
    const QString folder = qstr(model.folder_value);
    QString breakable = folder;
    breakable.replace('/', QStringLiteral("/\u200B"));
    breakable.replace('\\', QStringLiteral("\\\u200B"));
    folder_->setText(breakable);
    folder_->setToolTip(folder);
    code_->setText(qstr(model.code_value));
    name_->setText(qstr(model.name_value));
    type_->setText(qstr(model.type_value));
    apply(next_, model.next);
    apply(quit_, model.quit);
}

// --- Unpack ---

UnpackWindow::UnpackWindow(installer::Context& ctx, std::function<void(Outcome)> done)
    : ModelWindow(ctx, std::move(done)) {
    start_ = add_text("start_text");
    move_ = add_text("move_text");
    add_status_area();
    next_ = add_button("next");
    quit_ = add_button("quit");
    model.set_observer(this);
    // next_ is bound to no action: run_steps() passes the outcome on by itself when the steps end.
    // Quitting does nothing while they run, whatever the button shows.
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (!running_) finish(model.on_quit());
    });
    model.open();
    refresh();
}

void UnpackWindow::refresh() {
    setWindowTitle(qstr(model.title));
    start_->setText(qstr(model.start_text));
    move_->setText(qstr(model.move_text));
    render_status(model.status);
    apply(next_, model.next);
    apply(quit_, model.quit);
}

// Moves on by itself: the outcome of model.run() goes to finish() without a button pressed. ran_
// is not reset, so a second call returns at once, even after an error. running_ keeps the quit
// button and the close box without effect until the steps end.
void UnpackWindow::run_steps() {
    if (ran_) return;
    ran_ = running_ = true;
    Outcome o;
    try {
        o = model.run();
    } catch (const ProgramEnd& e) {
        // ProgramEnd brings its own exit code, which is kept; the Unwind handler below has none to
        // pass on and quits with 1.
        running_ = false;
        finish(Outcome::quit(e.exit_code()));
        return;
    } catch (const Unwind&) {
        running_ = false;
        finish(Outcome::quit(1));
        return;
    } catch (const std::exception& e) {
        // Cleared before the refresh so that the window's quit rule follows the model again.
        // finish() is not called, so the window stays open after the report.
        running_ = false;
        installer::report_unhandled(ctx_, e);
        refresh();
        return;
    }
    running_ = false;
    hide();
    finish(o);
}

}  // namespace zorp::installer::qt
