// The process runner's window (frm_pantalla_instalacion2) over its model (installer/runner.h).
#include "installer/qt/windows.h"
#include "installer/wizard.h"
#include "platform/error.h"
#include "platform/text.h"
#include "ui/qt/qt_ui.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace zorp::installer::qt {
namespace {

// Falls back to a glyph when the bitmaps folder lacks the picture: a check mark for checkmrk.ico,
// a triangle for other names. The fixed 20 by 20 cell holds a picture scaled to fit 16 by 16, so
// rows stay aligned whichever icon shows.
QLabel* icon_label(QWidget* parent, const installer::Context& ctx, const std::string& file,
                   const std::string& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromStdString(name));
    l->setFixedSize(20, 20);
    l->setAlignment(Qt::AlignCenter);
    if (std::string p = bitmap_path(ctx, file); !p.empty())
        l->setPixmap(QPixmap(QString::fromStdString(p)).scaled(16, 16, Qt::KeepAspectRatio));
    else
        l->setText(file == "checkmrk.ico" ? QStringLiteral("\u2713") : QStringLiteral("\u25B6"));
    return l;
}

}  // namespace

RunnerWindow::RunnerWindow(installer::Context& ctx, std::function<void(Outcome)> done)
    : ModelWindow(ctx, std::move(done)) {
    start_ = add_text("start_text");
    update_ = add_text("update_text");
    list_ = add_text("list_text");
    auto* grid = new QGridLayout;
    // The row widgets are made before model.open(), so the model must have its rows from
    // construction. refresh() pairs entry i with model.rows[i], so the model may change its rows
    // later but must not end up with fewer.
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const std::string base = "row_" + std::to_string(i);
        RowWidgets w;
        // Both icons share the first column: one of them shows at a time.
        w.busy = icon_label(this, ctx, model.rows[i].busy_icon.picture, base + "_busy");
        w.done = icon_label(this, ctx, model.rows[i].done_icon.picture, base + "_done");
        w.label = new QLabel(this);
        w.label->setObjectName(QString::fromStdString(base));
        grid->addWidget(w.busy, static_cast<int>(i), 0);
        grid->addWidget(w.done, static_cast<int>(i), 0);
        grid->addWidget(w.label, static_cast<int>(i), 1);
        rows_.push_back(w);
    }
    grid->setColumnStretch(1, 1);
    body_->addLayout(grid);
    final_ = add_text("final_text");
    summary_ = add_text("summary");
    finish_ = add_button("finish");
    // Set after the last widget exists, because a notification leads to refresh(), which uses the
    // label and button pointers made above, and before open(), so a change reported from there is
    // drawn.
    model.set_observer(this);
    connect(finish_, &QPushButton::clicked, this, [this] {
        if (running_) return;
        try {
            finish(model.on_finish());
        } catch (const Unwind&) {
            throw;
        } catch (const std::exception& e) {
            installer::report_unhandled(ctx_, e);
            finish(Outcome::quit(installer::exit_status::kError));
        }
    });
    model.open();
    refresh();
}

void RunnerWindow::refresh() {
    setWindowTitle(qstr(model.title));
    start_->setText(qstr(model.start_text));
    update_->setText(qstr(model.update_text));
    list_->setText(qstr(model.list_text));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const installer::ProcessRow& r = model.rows[i];
        rows_[i].busy->setVisible(r.busy_icon.visible);
        rows_[i].done->setVisible(r.done_icon.visible);
        QString text = qstr(r.label);
        if (!r.note.empty()) text += QStringLiteral(" \u2014 ") + qstr(r.note);
        rows_[i].label->setText(text);
        const bool problem =
            r.state == installer::RowState::NotBuilt || r.state == installer::RowState::Failed;
        // The empty style and tooltip undo what an earlier refresh set, should the row leave a
        // problem state.
        rows_[i].label->setStyleSheet(problem ? "color: red;" : "");
        rows_[i].label->setToolTip(problem ? qstr(r.note) : QString());
    }
    final_->setText(qstr(model.final_text.text));
    final_->setVisible(model.final_text.visible);
    QString summary;
    for (const std::string& line : model.summary)
        summary += (summary.isEmpty() ? "" : "\n") + qstr(line);
    summary_->setText(summary);
    summary_->setVisible(!summary.isEmpty());
    finish_->setText(qstr(model.finish.text));
    finish_->setEnabled(model.finish.enabled && !running_);
}

// An index outside the rows leaves out the transcript record, but the window is redrawn all the
// same. repaint_now() is needed because refresh() alone does not reach the screen while
// model.run() holds the event loop.
void RunnerWindow::row(int index) {
    if (ctx_.transcript && index >= 0 && index < static_cast<int>(model.rows.size())) {
        const installer::ProcessRow& r = model.rows[static_cast<std::size_t>(index)];
        const char* state = r.state == installer::RowState::Running    ? "en proceso"
                            : r.state == installer::RowState::Finished ? "terminado"
                            : r.state == installer::RowState::NotBuilt ? "no se ejecutó"
                            : r.state == installer::RowState::Failed   ? "terminó con error"
                                                                       : "en espera";
        ctx_.transcript->record({"row", text::utf8(r.label), state, "", text::utf8(r.note)});
    }
    refresh();
    repaint_now();
}

// running_ holds back the finish button and the close box. The normal end and the handlers below
// clear it before finish() or the last refresh(), or the window would stay locked.
void RunnerWindow::run_steps() {
    if (ran_) return;
    ran_ = running_ = true;
    refresh();
    repaint_now();
    try {
        model.run();
    } catch (const ProgramEnd& e) {
        // A process's error handler ended the program: the backup is offered before it ends.
        running_ = false;
        refresh();
        // The restore is offered while the window is still open; whatever comes of it, the program
        // ends with the exit code carried by the exception.
        try {
            offer_restore();
        } catch (const Unwind&) {  // the program ends all the same
        }
        finish(Outcome::quit(e.exit_code()));
        return;
    } catch (const Unwind&) {
        running_ = false;
        finish(Outcome::quit(installer::exit_status::kError));
        return;
    } catch (const std::exception& e) {
        running_ = false;
        installer::report_unhandled(ctx_, e);
        refresh();
        return;
    }
    running_ = false;
    refresh();
    // An upgrade that ended with an error: the user may put the installation back.
    offer_restore();
    refresh();
}

// Ordinary errors of the restore stop here, reported, so that run_steps() can go on. Unwind is
// passed up: the ProgramEnd path of run_steps() drops it, being about to quit anyway, and the
// normal path lets it through.
void RunnerWindow::offer_restore() {
    try {
        model.offer_restore();
    } catch (const Unwind&) {
        throw;
    } catch (const std::exception& e) {
        installer::report_unhandled(ctx_, e);
    }
}

}  // namespace zorp::installer::qt
