/*
 * Thin layer over the table module's structural index functions, which do the work; only the name
 * lookup is done here.
 */
#include "engine/dbc/tags.h"

#include "engine/table/index_structural.h"
#include "platform/text.h"

namespace zorp::engine::dbc::tags {

std::vector<table::TagInfo> list(table::Table& t) {
    return table::list_tags(t);
}

const table::TagInfo* find(const std::vector<table::TagInfo>& all, std::string_view name) {
    // Blanks around either name are ignored. The result points into the caller's vector, so it is
    // valid only while that vector lives unchanged.
    for (const table::TagInfo& tag : all)
        if (text::iequal(text::trim(tag.name), text::trim(name))) return &tag;
    return nullptr;
}

void add(table::Table& t, const NewTag& tag, const table::Storage::Alongside* alongside) {
    table::TagSpec spec;
    spec.name = std::string(tag.name);
    spec.key = std::string(tag.key);
    spec.for_clause = std::string(tag.filter);
    spec.descending = tag.descending;
    spec.candidate = tag.candidate;
    spec.unique = tag.unique;
    table::create_tag(t, spec, alongside);
}

void remove(table::Table& t, std::string_view name) {
    table::delete_tag(t, std::string(name));
}

void rebuild(table::Table& t) {
    table::reindex(t);
}

}  // namespace zorp::engine::dbc::tags
