// The long field names of member tables, as the table layer asks for them when it opens a DBF
// whose backlink names a container: the container's Field rows of the member whose file that
// is, in field order. Containers read for this are kept (by path, size and modification time)
// so that opening many members reads the container once; every change a Database writes
// forgets its container.
#pragma once

#include <string>
#include <vector>

namespace zorp::engine::dbc {

// The long names of the DBF at `dbf_path` (lower case, one per field), from the container its
// `backlink` names (relative to the table's folder); empty when the container is absent,
// unreadable or does not hold the table.
std::vector<std::string> member_field_names(const std::string& dbf_path,
                                            const std::string& backlink);

// Drops what is kept of the container at `dbc_path` (an OS path).
void forget_member_names(const std::string& dbc_path);

}  // namespace zorp::engine::dbc
