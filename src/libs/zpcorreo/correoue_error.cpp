// correoue's error handler: the report under the system error title. It writes no log itself;
// a caller that logs the report uses the text returned.
#include "libs/zpcorreo/correoue.h"

#include "platform/error_report.h"

namespace zorp::zpcorreo {

// Shows the report and waits for the answer. `report` may be null and is filled only on OK. Cancel
// does not end the program here; the caller acts on the returned Resolution.
Resolution CorreoUE::handle(ReportFields fields, std::string* report) {
    const std::string text = handler_report(fields);
    ui::Message m;
    m.text = text;
    m.title = std::string(kErrorReportTitle);
    m.icon = ui::Icon::Information;
    m.buttons = ui::Buttons::OkCancel;
    m.default_button = 0;
    // An answer other than OK falls through to the rollback.
    if (rt_.ui().message(m) == ui::Answer::Ok) {
        if (report) *report = text;
        return Resolution::Continue;
    }
    rt_.session().rollback_all();
    rt_.ui().clear_screen();
    return Resolution::Cancel;
}

// Returns only after OK; Cancel leaves by throwing ProgramEnd, with the rollback already done.
std::string CorreoUE::Error(const zorp::Error& last, std::string_view procedure, int line) {
    engine::session::WorkArea* current = rt_.session().current();
    ReportFields fields =
        report_fields(last, current ? current->alias() : std::string(), rt_.clock().now());
    // The caller's procedure and line replace those that report_fields() set.
    fields.procedure = std::string(procedure);
    fields.line = line;
    std::string report;
    if (handle(std::move(fields), &report) == Resolution::Cancel)
        throw ProgramEnd("correoue.Error");
    return report;
}

// The handler captures this object, so the runner must not be used after it is gone.
Statements CorreoUE::statements() {
    return Statements([this](const FailedStep& failed) {
        engine::session::WorkArea* current = rt_.session().current();
        ReportFields fields = report_fields(
            failed.error, current ? current->alias() : std::string(), rt_.clock().now());
        // A zero line or an empty statement keeps the value from report_fields().
        if (failed.line != 0) fields.line = failed.line;
        if (!failed.statement.empty()) fields.line_contents = failed.statement;
        return handle(std::move(fields), nullptr);
    });
}

}  // namespace zorp::zpcorreo
