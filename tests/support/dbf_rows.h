// A DBF read without the engine, for end-to-end tests that check what a run left in the
// tables: every row as field name -> trimmed text, with its deletion mark.
#pragma once

#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zorp::testing {

// A DBF read without the engine: its rows as field name -> trimmed text, with the mark. A
// column is asked for by its long name; the DBF keeps its first ten characters.
struct Row {
    bool deleted = false;
    std::map<std::string, std::string> v;
    std::vector<std::string> in_order;  // the values in field order (names may share ten letters)
    const std::string* find(const std::string& column) const {
        const auto it = v.find(column.substr(0, 10));
        return it == v.end() ? nullptr : &it->second;
    }
    const std::string& operator[](const std::string& column) const {
        static const std::string missing = "<no such column>";
        const std::string* s = find(column);
        return s ? *s : missing;
    }
};

inline std::vector<Row> read_dbf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 33) {
        ADD_FAILURE() << "no table " << file;
        return {};
    }
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, b.data() + at, 2);
        return v;
    };
    const std::uint32_t count = u32(4);
    const std::uint16_t header = u16(8), length = u16(10);
    struct Field {
        std::string name;
        std::size_t offset, width;
    };
    std::vector<Field> fields;
    for (std::size_t at = 32; b[at] != '\r'; at += 32) {
        std::string name(b.data() + at, 11);
        name = text::lower(name.substr(0, name.find('\0')));
        fields.push_back({name, u32(at + 12), static_cast<unsigned char>(b[at + 16])});
    }
    std::vector<Row> rows;
    for (std::uint32_t r = 0; r < count; ++r) {
        const char* rec = b.data() + header + static_cast<std::size_t>(r) * length;
        Row row;
        row.deleted = rec[0] == '*';
        for (const Field& f : fields) {
            row.v[f.name] = std::string(text::trim(std::string_view(rec + f.offset, f.width)));
            row.in_order.push_back(row.v[f.name]);
        }
        rows.push_back(row);
    }
    return rows;
}

// The rows of a table whose fields have the given values.
inline std::vector<Row> where(const std::vector<Row>& rows,
                              const std::map<std::string, std::string>& match) {
    std::vector<Row> out;
    for (const Row& r : rows) {
        bool ok = true;
        for (const auto& [f, value] : match) ok = ok && r.find(f) && *r.find(f) == value;
        if (ok) out.push_back(r);
    }
    return out;
}

}  // namespace zorp::testing
