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

class Database;
// Keeps what `db`'s rows say, as the container's files are now: the writer of a change calls
// it once the change is flushed, so that opening members after it reads nothing again.
void remember_member_names(const Database& db);

}  // namespace zorp::engine::dbc
