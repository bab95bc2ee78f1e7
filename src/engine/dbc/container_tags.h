// The two tags of a container's index (NAME.dcx), over live rows only:
//   OBJECTNAME  STR(parentid)+objecttype+LOWER(objectname)  FOR .NOT.DELETED()
//   OBJECTTYPE  STR(parentid)+objecttype                    FOR .NOT.DELETED()
#pragma once

#include "engine/table/table.h"

namespace zorp::engine::dbc {

inline constexpr const char* kObjectNameKey = "STR(parentid)+objecttype+LOWER(objectname)";
inline constexpr const char* kObjectTypeKey = "STR(parentid)+objecttype";
inline constexpr const char* kLiveRowsFilter = ".NOT.DELETED()";

// Creates both tags on a container table that has none (a new container, or one whose index
// file was lost).
void create_container_tags(table::Table& container);

}  // namespace zorp::engine::dbc
