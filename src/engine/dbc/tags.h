// What data definition needs of the compound-index layer, in one place: list, add, remove and
// rebuild the tags of a table's structural index.
#pragma once

#include "engine/table/table.h"

#include <string_view>
#include <vector>

namespace zorp::engine::dbc::tags {

struct NewTag {
    std::string_view name;
    std::string_view key;
    std::string_view filter;  // "" none
    bool descending = false;
    bool candidate = false;
    bool unique = false;
};

std::vector<table::TagInfo> list(table::Table& table);
// The tag named `name` (without case), or null.
const table::TagInfo* find(const std::vector<table::TagInfo>& tags, std::string_view name);
// Builds a tag by sorting the table's keys (replacing a tag of that name). A candidate tag
// with duplicate keys is refused (Error 1884 naming the tag) and nothing is changed. The
// change of `alongside` is made with it (table::create_tag).
void add(table::Table& table, const NewTag& tag,
         const table::Storage::Alongside* alongside = nullptr);
void remove(table::Table& table, std::string_view name);  // the last tag takes the file along
void rebuild(table::Table& table);                        // REINDEX

}  // namespace zorp::engine::dbc::tags
