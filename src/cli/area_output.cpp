/*
 * Prints a table's rows through one RowPrinter, masking the transmission key columns. Names and
 * mask flags are gathered once, then each remaining row is read into a reused value buffer and
 * printed.
 */
#include "cli/area_output.h"

#include "cli/row_output.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/text.h"

namespace zorp::cli {

std::string hidden_text(std::string_view secret) {
    // The fixed count of eight does not reveal the secret's length.
    return secret.empty() ? std::string() : std::string(8, '*');
}

void print_rows(std::ostream& out, runtime::Area& a, bool json,
                const std::function<bool(std::uint32_t)>& keep) {
    std::vector<std::string> names;
    std::vector<bool> secret;
    for (int f = 0; f < a.column_count(); ++f) {
        names.push_back(a.column_name(f));
        // Worked out now because the names are moved into the printer below.
        secret.push_back(zpcorreo::is_transmission_key(names.back()));
    }
    const RowPrinter printer(std::move(names), json);
    if (!json) out << "# " << text::utf8(a.alias) << "\n" << printer.header() << "\n";
    const std::string cursor = ", \"_cursor\": " + json_string(a.alias);
    std::vector<engine::Value> values(static_cast<std::size_t>(a.column_count()));
    // Records count from 1. The filter is asked only about rows not deleted; an empty one keeps
    // them all.
    for (std::uint32_t r = 1; r <= a.table().record_count(); ++r) {
        if (a.table().is_deleted(r) || (keep && !keep(r))) continue;
        for (int f = 0; f < a.column_count(); ++f) {
            engine::Value v = a.table().get(r, f);
            // Trimmed first, so a key of blanks only shows as empty, not as set.
            if (secret[static_cast<std::size_t>(f)] && v.is_text())
                v = engine::Value::character(hidden_text(std::string(text::rtrim(v.text()))));
            values[static_cast<std::size_t>(f)] = std::move(v);
        }
        out << printer.row(r, false, values, cursor) << "\n";
    }
}

}  // namespace zorp::cli
