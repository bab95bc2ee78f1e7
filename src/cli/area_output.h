// Listing the rows of an open table or cursor (a runtime::Area), as `zorp xml read` and
// `zorp call --print-cursors` print them: the row printer's format (row_output.h), each JSON
// row carrying its cursor's alias as "_cursor"; deleted rows are left out. The transmission
// channel's keys (clave_sat_* columns) are never printed: a set key shows as asterisks.
#pragma once

#include "libs/runtime/runtime.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace zorp::cli {

// What is printed in place of a secret: asterisks when it is set, "" when it is empty.
std::string hidden_text(std::string_view secret);

void print_rows(std::ostream& out, runtime::Area& a, bool json,
                const std::function<bool(std::uint32_t)>& keep = {});

}  // namespace zorp::cli
