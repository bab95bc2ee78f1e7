// Writing the catalogue into Data/ZORP.DBC through the runtime's session work areas.
#pragma once

#include "libs/runtime/runtime.h"
#include "tools/refinst/catalogue.h"

#include <cstdint>
#include <string>

namespace zorp::refinst {

// Creates the container at `dbc_path` (its folder exists) and every table of `tables` in it,
// fills them, builds their tags and primary keys, then the relations. Returns the rows written.
std::uint64_t write_database(runtime::Runtime& rt, const std::string& dbc_path,
                             const std::vector<TableDef>& tables,
                             const std::vector<RelationDef>& relations, const Options& o);

}  // namespace zorp::refinst
