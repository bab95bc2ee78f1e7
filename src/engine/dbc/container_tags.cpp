/*
 * Adds the two index tags to an open container table, with the key and filter texts the header
 * defines.
 */
#include "engine/dbc/container_tags.h"

#include "engine/dbc/tags.h"

namespace zorp::engine::dbc {

void create_container_tags(table::Table& container) {
    tags::add(container, tags::NewTag{"OBJECTNAME", kObjectNameKey, kLiveRowsFilter});
    tags::add(container, tags::NewTag{"OBJECTTYPE", kObjectTypeKey, kLiveRowsFilter});
}

}  // namespace zorp::engine::dbc
