#include "cli/area_output.h"

#include "cli/row_output.h"
#include "platform/text.h"

namespace zorp::cli {

void print_rows(std::ostream& out, runtime::Area& a, bool json,
                const std::function<bool(std::uint32_t)>& keep) {
    std::vector<std::string> names;
    for (int f = 0; f < a.column_count(); ++f) names.push_back(a.column_name(f));
    const RowPrinter printer(std::move(names), json);
    if (!json) out << "# " << text::utf8(a.alias) << "\n" << printer.header() << "\n";
    const std::string cursor = ", \"_cursor\": " + json_string(a.alias);
    std::vector<engine::Value> values(static_cast<std::size_t>(a.column_count()));
    for (std::uint32_t r = 1; r <= a.table().record_count(); ++r) {
        if (a.table().is_deleted(r) || (keep && !keep(r))) continue;
        for (int f = 0; f < a.column_count(); ++f)
            values[static_cast<std::size_t>(f)] = a.table().get(r, f);
        out << printer.row(r, false, values, cursor) << "\n";
    }
}

}  // namespace zorp::cli
