// Helpers shared by the table tests: a temporary folder and a table of every field type.
#pragma once

#include "engine/table/table.h"
#include "engine/value/convert.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tabletest {

namespace fs = std::filesystem;
using namespace zorp::engine;
using table::FieldSpec;
using table::Table;

// The test program's scratch folder, removed when the program ends.
inline const fs::path& scratch_root() {
    // A function-local static is built on the first call and destroyed at program exit, which runs
    // the removal; the process id in the name keeps parallel runs in separate folders.
    static const struct Root {
        fs::path path = fs::temp_directory_path() / ("zorp_table_" + std::to_string(::getpid()));
        ~Root() {
            std::error_code ec;
            // The error_code overload reports a file system failure without throwing, since an
            // exception leaving a destructor would end the program.
            fs::remove_all(path, ec);
        }
    } root;
    return root.path;
}

// Clears what an earlier call with the same name left, so a test that loops over cases under one
// name starts each time from an empty folder.
inline fs::path fresh_dir(const std::string& name) {
    fs::path d = scratch_root() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Binary mode keeps the bytes exact for comparisons; a file that cannot be opened reads as an
// empty string.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// fill_row() and expect_row() address these columns by position, 0 to 11, so a change of order
// must be made in all three.
inline std::vector<FieldSpec> every_type() {
    return {
        {"code", 'C', 6},    {"name", 'C', 20, 0, true}, {"amount", 'N', 14, 2, true},
        {"rate", 'F', 8, 3}, {"day", 'D', 0, 0, true},   {"stamp", 'T'},
        {"paid", 'L'},       {"qty", 'I', 0, 0, true},   {"ratio", 'B', 0, 4},
        {"price", 'Y'},      {"notes", 'M', 0, 0, true}, {"blob", 'M', 0, 0, false, true},
    };
}

inline std::string zorp_name(int i) {
    return "Nombre \xF1" + std::to_string(i);
}

// Row i of every_type(): nulls on odd rows for the nullable fields.
inline void fill_row(Table& t, char* image, int i) {
    const bool nulls = i % 2 == 1;
    t.put(image, 0, Value::character("C" + std::to_string(i)));
    t.put(image, 1, nulls ? Value::null(Type::Character) : Value::character(zorp_name(i)));
    t.put(image, 2, nulls ? Value::null(Type::Numeric) : Value::numeric(i * 1000.25 - 5));
    // Eighths need at most three decimals, as many as this field has: row 3 stores 0.375.
    t.put(image, 3, Value::numeric(i / 8.0));
    t.put(image, 4,
          nulls ? Value::null(Type::Date) : Value::date(make_date(2020, 1 + i % 12, 1 + i % 28)));
    t.put(image, 5, Value::datetime(make_datetime(1999, 12, 31, 23, 59, i % 60)));
    t.put(image, 6, Value::logical(i % 3 == 0));
    t.put(image, 7, nulls ? Value::null(Type::Integer) : Value::integer(-i));
    t.put(image, 8, Value::dbl(i * 0.5));
    t.put(image, 9, Value::currency_units(i * 12345));
    t.put(
        image, 10,
        nulls ? Value::null(Type::Memo) : Value::memo(std::string(10 + i * 7, char('a' + i % 26))));
    // The explicit length 3 is needed because the first byte is a NUL, which would end a plain C
    // string.
    t.put(image, 11, Value::memo(std::string("\0\x01\xFF", 3) + std::to_string(i)));
}

// Record number and row index are separate because a pack shifts records: the row filled with i =
// 6 can end up as record 4.
inline void expect_row(Table& t, std::uint32_t recno, int i) {
    const bool nulls = i % 2 == 1;
    SCOPED_TRACE("record " + std::to_string(recno));
    // Text comes back padded to the field's width: row 7 reads as C7 and four blanks.
    EXPECT_EQ(t.get(recno, 0).text(), ("C" + std::to_string(i) + "      ").substr(0, 6));
    EXPECT_EQ(t.get(recno, 1).is_null(), nulls);
    if (!nulls) {
        std::string n = zorp_name(i);
        n.resize(20, ' ');
        EXPECT_EQ(t.get(recno, 1).text(), n);
        EXPECT_DOUBLE_EQ(t.get(recno, 2).as_number(), i * 1000.25 - 5);
        EXPECT_EQ(t.get(recno, 4).as_date(), make_date(2020, 1 + i % 12, 1 + i % 28));
        EXPECT_EQ(t.get(recno, 7).as_integer(), -i);
        EXPECT_EQ(t.get(recno, 10).text(), std::string(10 + i * 7, char('a' + i % 26)));
    } else {
        EXPECT_TRUE(t.get(recno, 2).is_null());
        EXPECT_TRUE(t.get(recno, 4).is_null());
        EXPECT_TRUE(t.get(recno, 7).is_null());
        EXPECT_TRUE(t.get(recno, 10).is_null());
    }
    EXPECT_DOUBLE_EQ(t.get(recno, 3).as_number(), std::round(i / 8.0 * 1000) / 1000);
    EXPECT_EQ(t.get(recno, 5).as_datetime(), make_datetime(1999, 12, 31, 23, 59, i % 60));
    EXPECT_EQ(t.get(recno, 6).as_logical(), i % 3 == 0);
    EXPECT_DOUBLE_EQ(t.get(recno, 8).as_number(), i * 0.5);
    EXPECT_EQ(t.get(recno, 9).currency_units(), i * 12345);
    EXPECT_EQ(t.get(recno, 11).text(), std::string("\0\x01\xFF", 3) + std::to_string(i));
}

inline void fill(Table& t, int rows) {
    for (int i = 0; i < rows; ++i) {
        // A new blank image per row keeps the previous row's values out; in an empty table row i
        // becomes record i + 1.
        std::string image = t.blank_record();
        fill_row(t, image.data(), i);
        t.append_record(image.data());
    }
}

}  // namespace tabletest
