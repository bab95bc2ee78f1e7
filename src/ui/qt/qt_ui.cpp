/*
 * Puts the Ui calls on the screen with Qt widgets and blocks the caller until the box, picker or
 * wait is over. Text enters through qstr as cp1252 and a chosen folder leaves as cp1252 again, so
 * QString stays inside this layer. message and pick_folder run modal dialogs that live for one
 * call, while the status label is kept between calls and shared by status and clear_status. Timed
 * waits in status go through pause, which runs a local event loop so that windows keep repainting.
 */
#include "ui/qt/qt_ui.h"

#include "platform/text.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace zorp::ui::qt {

// fromStdString reads UTF-8, so the bytes are converted first: the cp1252 byte ED for "í" becomes
// C3 AD.
QString qstr(std::string_view b) {
    return QString::fromStdString(text::utf8(b));
}
std::string from_qstr(const QString& s) {
    return text::cp1252(s.toStdString());
}

namespace {

// Warning and Exclamation share one picture because QMessageBox has a single warning icon. None
// leaves the switch and gets NoIcon.
QMessageBox::Icon icon_of(Icon i) {
    switch (i) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
        case Icon::Exclamation:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// parse_answer accepts these same Spanish labels, so a change of wording here should be matched in
// its table.
QString label_of(Answer a) {
    switch (a) {
        case Answer::Ok:
            return "Aceptar";
        case Answer::Cancel:
            return "Cancelar";
        case Answer::Yes:
            return QString::fromUtf8("Sí");
        case Answer::No:
            return "No";
        case Answer::Retry:
            return "Reintentar";
        case Answer::Abort:
            return "Anular";
        case Answer::Ignore:
            return "Omitir";
    }
    return "Aceptar";
}

// Message-box texts use CR LF or CR for line breaks.
QString lines(std::string_view cp1252_text) {
    QString s = qstr(cp1252_text);
    // The pair must go first: replacing lone CRs first would turn "a\r\nb" into "a\n\nb", with an
    // empty line between.
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}

}  // namespace

QtUi::QtUi() = default;
// Defined here, where QLabel is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
QtUi::~QtUi() = default;

Answer QtUi::message(const Message& m) {
    QMessageBox box(icon_of(m.icon), qstr(m.title), lines(m.text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    const std::vector<Answer> answers = answers_of(m.buttons);
    // Runs parallel to answers: buttons[i] stands for answers[i], which is how the click is
    // translated back below. The box owns the buttons.
    std::vector<QPushButton*> buttons;
    for (Answer a : answers) {
        QMessageBox::ButtonRole role =
            (a == Answer::Cancel || a == Answer::No || a == Answer::Abort)
                ? QMessageBox::RejectRole
                : QMessageBox::AcceptRole;
        buttons.push_back(box.addButton(label_of(a), role));
    }
    // An index outside the set is ignored and Qt picks the default. For YesNo, 1 makes No the
    // default button.
    if (m.default_button >= 0 && m.default_button < static_cast<int>(buttons.size()))
        box.setDefaultButton(buttons[m.default_button]);
    box.exec();
    // The buttons are custom ones, so the result of exec names no Answer; the clicked pointer is
    // looked up instead.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return answers[i];
    // Closed without a button: the escape answer (Cancel/No when offered, else the first).
    for (Answer a : answers)
        if (a == Answer::Cancel || a == Answer::No) return a;
    // Reached for sets with neither Cancel nor No: AbortRetryIgnore gives Abort, Ok gives Ok.
    return answers.front();
}

void QtUi::status(std::string_view text, Wait wait, std::chrono::milliseconds timeout) {
    // Created on first use, since a widget needs the QApplication to exist, then reused: a later
    // status only replaces the text.
    if (!status_window_) {
        status_window_ = std::make_unique<QLabel>();
        status_window_->setWindowFlags(Qt::ToolTip | Qt::WindowStaysOnTopHint);
        status_window_->setMargin(12);
        status_window_->setFrameStyle(QFrame::Box);
    }
    status_window_->setText(lines(text));
    // Resize before moving, because the centring subtracts half of the label's current size.
    status_window_->adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen())
        status_window_->move(s->availableGeometry().center() - status_window_->rect().center());
    status_window_->show();
    // Lets the label paint before the caller goes on with work that may not return to the event
    // loop. User input is held back so that no click can re-enter the program from here.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (wait == Wait::Timed) pause(timeout, true);
    if (wait == Wait::Key) pause(std::chrono::milliseconds(60000), true);
}

void QtUi::clear_status() {
    if (status_window_) status_window_->hide();
}

std::optional<std::string> QtUi::pick_folder(std::string_view text, std::string_view title,
                                             std::string_view start) {
    // Folder names are code-page text everywhere else: a name the code page cannot hold would
    // come back with '?' in it and name another folder, so it is refused and the picker opens
    // again where it was.
    QString from = qstr(start);
    for (;;) {
        QFileDialog dialog(QApplication::activeWindow(), qstr(title), from);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // The text is shown as the LookIn label, which belongs to Qt's own dialog; a native one
        // may not show it.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setLabelText(QFileDialog::LookIn, qstr(text));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        // Kept as UTF-8 until the check has passed, so the warning can show the name with its
        // original characters.
        const std::string chosen = dialog.selectedFiles().front().toStdString();
        if (text::representable_in_cp1252(chosen)) return text::cp1252(chosen);
        QMessageBox::warning(
            dialog.parentWidget(), qstr(title),
            QString::fromUtf8("El nombre de la carpeta contiene caracteres que no existen en la "
                              "página de códigos Windows-1252 del sistema:\n") +
                QString::fromStdString(chosen) +
                QString::fromUtf8("\nElija o cree una carpeta cuyo nombre no los tenga."));
        // Stays a QString, so the picker can reopen even in a folder whose own path the code page
        // cannot hold.
        from = dialog.directory().absolutePath();
    }
}

void QtUi::pause(std::chrono::milliseconds duration, bool key_ends) {
    (void)key_ends;  // a click or key in the wizard's windows is not consumed here
    QEventLoop loop;
    // The timer is set before exec and tied to the loop. A duration of 0 fires on the loop's first
    // pass, so pause still returns.
    QTimer::singleShot(static_cast<int>(duration.count()), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void QtUi::clear_screen() {}

}  // namespace zorp::ui::qt
