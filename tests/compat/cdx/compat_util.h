// Helpers of the index compatibility tests: running the independent readers, temporary folders,
// listing a tag's entries through our engine.
#pragma once

#include "engine/table/index_order.h"
#include "engine/table/index_structural.h"
#include "engine/table/table.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace cdxcompat {

namespace fs = std::filesystem;
using namespace zorp::engine;

// Returns what the command wrote to standard output. A non-zero end fails the test but still
// returns the text; the number shown is the raw wait status, so exit code 1 appears as 256.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (status != 0) ADD_FAILURE() << command << " exited with " << status;
    return out;
}

// The process id keeps parallel runs apart, and leftovers under the same name are removed first.
inline fs::path fresh_dir(const std::string& name) {
    fs::path d =
        fs::temp_directory_path() / ("zorp_cdx_compat_" + std::to_string(::getpid())) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

inline std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, since a negative char would index outside `digits`. 0xe9 gives 14 and 9, hence
    // "e9".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// "hexkey recno" per entry in the tag's stored (ascending) order.
inline std::string stored_entries(table::Table& t, const std::string& tag) {
    table::Order o(t, tag);
    std::string out;
    // A descending order walks the stored keys backwards, so starting at its last entry and
    // stepping with prev yields them ascending.
    bool ok = o.descending() ? o.last() : o.first();
    while (ok) {
        out += hex(o.key()) + " " + std::to_string(o.recno()) + "\n";
        ok = o.descending() ? o.prev() : o.next();
    }
    return out;
}

}  // namespace cdxcompat
