// The catalogue's column and tag texts, parsed: "name C(10) NULL DEFAULT expr, ..." into the
// engine's column specs, "P tag key; D tag key; tag key" into tags.
#pragma once

#include "engine/dbc/column.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::refinst {

enum class TagKind { Regular, Primary, Descending, Candidate };

struct TagSpec {
    std::string name, key;
    TagKind kind = TagKind::Regular;
};

// Throws zorp::Error naming `table` and the entry when a text does not parse.
std::vector<engine::dbc::ColumnSpec> parse_columns(std::string_view table, std::string_view text);
std::vector<TagSpec> parse_tags(std::string_view table, std::string_view text);

// The column names a key expression mentions, in order (identifiers that are not followed by
// an opening parenthesis), lower case.
std::vector<std::string> key_columns(std::string_view key);

}  // namespace zorp::refinst
