// VALIDATE DATABASE [RECOVER]: the container against the files it names.
//   - the container's own index (tags OBJECTNAME and OBJECTTYPE) missing or damaged
//     (RECOVER: rebuilt);
//   - a Table object whose DBF is missing (RECOVER: the object and its fields, indexes and
//     relations are removed from the container);
//   - a member whose DBF backlink does not name this container (RECOVER: rewritten);
//   - a member whose fields disagree with its Field objects in number (RECOVER: the Field
//     objects are rewritten from the DBF, keeping the properties of names that stay);
//   - a member whose tags disagree with its Index objects, or whose primary tag is missing
//     (RECOVER: the Index objects follow the tags; a missing primary key is cleared);
//   - a relation whose parent table or tags are gone (RECOVER: removed).
// Returns one line per problem, each naming the table; empty when the database is sound.
// Member tables must not be open (RECOVER writes their headers).
#pragma once

#include "engine/dbc/database.h"

#include <string>
#include <vector>

namespace zorp::engine::dbc {

std::vector<std::string> validate_database(Database& database, bool recover);

}  // namespace zorp::engine::dbc
