// The storage of a database container opened as a table: NAME.dbc is the data, NAME.dct its
// memo file and NAME.dcx its structural index (the table layer's disk storage would look for
// .fpt and .cdx). Names are found without case beside the .dbc; new companions take the case of
// the .dbc's extension.
#pragma once

#include "engine/table/storage.h"

#include <memory>
#include <string>

namespace zorp::engine::dbc {

// Whether `path` names a container (extension .dbc, without case).
bool is_container_path(const std::string& path);
std::unique_ptr<table::Storage> container_storage(const std::string& dbc_path);

}  // namespace zorp::engine::dbc
