#include "engine/dbc/table_names.h"

#include "platform/text.h"

#include <cctype>

namespace zorp::engine::dbc {

TableNames::TableNames(table::Table& table, std::string alias, std::vector<std::string> long_names)
    : table_(&table), fields_(table, std::move(alias)), long_names_(std::move(long_names)) {
    if (long_names_.size() != static_cast<std::size_t>(table.field_count())) long_names_.clear();
}

std::optional<expr::Binding> TableNames::resolve(std::string_view alias, std::string_view name) {
    for (std::size_t i = 0; i < long_names_.size(); ++i)
        if (text::iequal(long_names_[i], name))
            return fields_.resolve(alias, table_->fields()[i].name);
    return fields_.resolve(alias, name);
}

expr::Expression compile_on(table::Table& table, std::string_view source, std::string_view alias,
                            const std::vector<std::string>& long_names) {
    TableNames names(table, std::string(alias), long_names);
    return expr::Expression::compile(source, names);
}

std::string with_dbf_names(std::string_view src, const std::vector<std::string>& long_names,
                           const table::Table& table) {
    if (long_names.size() != static_cast<std::size_t>(table.field_count())) return std::string(src);
    auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    std::string out;
    std::size_t i = 0;
    while (i < src.size()) {
        char c = src[i];
        if (c == '\'' || c == '"' || c == '[') {
            std::size_t end = src.find(c == '[' ? ']' : c, i + 1);
            end = end == std::string_view::npos ? src.size() : end + 1;
            out.append(src.substr(i, end - i));
            i = end;
        } else if (word_char(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < src.size() && word_char(src[end])) ++end;
            std::string_view word = src.substr(i, end - i);
            std::size_t next = src.find_first_not_of(" \t", end);
            bool call = next != std::string_view::npos && src[next] == '(';
            std::string replaced(word);
            if (!call && word.size() > 10)
                for (std::size_t f = 0; f < long_names.size(); ++f)
                    if (text::iequal(long_names[f], word))
                        replaced = text::lower(table.fields()[f].name);
            out += replaced;
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < src.size() && (word_char(src[end]) || src[end] == '.')) ++end;
            out.append(src.substr(i, end - i));
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace zorp::engine::dbc
