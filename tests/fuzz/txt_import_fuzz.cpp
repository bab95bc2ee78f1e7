// TXT import (APPEND FROM ... SDF): the input is the text file, appended to a cursor with a
// field of every type the format carries. A line that does not fit is refused with an error
// and nothing is appended.
#include "fuzz_support.h"

#include "engine/dbc/txt_import.h"
#include "engine/table/table.h"

#include <cstdio>
#include <cstdlib>

using namespace zorp;
using namespace zorp::engine;

namespace {

std::vector<table::FieldSpec> txt_fields() {
    return {{"name", 'C', 10}, {"amount", 'N', 12, 2}, {"rate", 'F', 8, 3}, {"day", 'D'},
            {"stamp", 'T'},    {"paid", 'L'},          {"qty", 'I'},        {"ratio", 'B', 0, 2},
            {"price", 'Y'},    {"notes", 'M'}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::clear_scratch();
    const std::string file = fuzz::scratch_path("rows.txt");
    fuzz::write_file(file, {reinterpret_cast<const char*>(data), size});
    table::Table t = table::Table::create_cursor("rows", txt_fields());
    const bool appended = fuzz::tolerate([&] { dbc::append_txt(t, file); });
    if (!appended && t.record_count() != 0) {
        std::fprintf(stderr, "a refused file left %u rows behind\n", t.record_count());
        std::abort();
    }
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        for (int f = 0; f < t.field_count(); ++f) fuzz::tolerate([&] { t.get(r, f); });
    return 0;
}
