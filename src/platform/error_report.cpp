// The two error-report layouts (see error_report.h).
#include "platform/error_report.h"

#include "platform/text.h"

namespace zorp {
namespace {

constexpr std::string_view kEol = "\r\n";
constexpr std::string_view kRule = "[======================================]";

// Error 1705 comes out as six blanks and "1705", so the numbers of one report line up on their
// last digit.
std::string num(std::int64_t n) {
    return text::right_aligned(n, 10);
}

// Holds views only: the texts behind them must outlive the build() call that reads them.
struct Labels {
    std::string_view number, line, message, procedure, details, stack, contents, table, date;
};

// Both layouts share this line order and differ only in their labels, so a line added or moved
// here changes both reports.
std::string build(const Labels& l, const ReportFields& f) {
    std::string out;
    auto line = [&](std::string_view a, std::string_view b = {}) {
        out.append(a);
        out.append(b);
        out.append(kEol);
    };
    line("Error occurred in CATCH block");
    line("");
    line(l.number, num(f.number));
    line(l.line, num(f.line));
    line(l.message, f.message);
    line(l.procedure, f.procedure);
    line(l.details, f.details);
    line(l.stack, num(f.stack_level));
    line(l.contents, f.line_contents);
    line(l.table, f.table);
    // An empty `when` gives "", which leaves the label alone on its line.
    line(l.date, datetime_text(f.when));
    line(kRule);
    // The closing empty line separates this report from whatever is appended to the log after it.
    line("");
    return out;
}

}  // namespace

ReportFields report_fields(const Error& e, std::string table, LocalDateTime when) {
    ReportFields f;
    f.number = e.number();
    // Error::line() prefers the failing statement's line and falls back to the throw site's when
    // no statement was running.
    f.line = e.line();
    f.message = e.message();
    f.procedure = e.procedure();
    f.details = e.details();
    f.stack_level = e.stack_level();
    f.line_contents = e.statement();
    f.table = std::move(table);
    f.when = when;
    return f;
}

std::string handler_report(const ReportFields& f) {
    // The labels hold accented letters: their cp1252 bytes.
    static const std::string number = cp1252("[  Número: ] ");
    // Static, so the conversion runs once, on the first call, and the views stored in Labels stay
    // valid while build() runs.
    static const std::string line = cp1252("[  Línea: ] ");
    static const std::string contents = cp1252("[  Línea de Contenido: ] ");
    const Labels l{number,
                   line,
                   "[  Mensaje: ] ",
                   "[  Procedimiento: ] ",
                   "[  Detalles: ] ",
                   "[  Nivel de Pila: ] ",
                   contents,
                   "[  Tabla : ] ",
                   "[  Fecha : ] "};
    return build(l, f);
}

// These labels are plain ASCII, the same bytes in cp1252, so literals serve without conversion.
std::string guarded_report(const ReportFields& f) {
    const Labels l{"[  Error: ] ",        "[  LineNo: ] ",  "[  Message: ] ",
                   "[  Procedure: ] ",    "[  Details: ] ", "[  StackLevel: ] ",
                   "[  LineContents: ] ", "[  Table : ] ",  "[  Fecha : ] "};
    return build(l, f);
}

}  // namespace zorp
