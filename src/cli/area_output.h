// Listing the rows of an open table or cursor (a runtime::Area), as `zorp xml read` and
// `zorp call --print-cursors` print them: the row printer's format (row_output.h), each JSON
// row carrying its cursor's alias as "_cursor"; deleted rows are left out.
#pragma once

#include "libs/runtime/runtime.h"

#include <cstdint>
#include <functional>
#include <ostream>

namespace zorp::cli {

void print_rows(std::ostream& out, runtime::Area& a, bool json,
                const std::function<bool(std::uint32_t)>& keep = {});

}  // namespace zorp::cli
