// What bench_index and bench_table share: the 12-column record both fill (mostly fixed-width
// codes, two N(14,2), a date), row i's values for either engine, the SQLite table and insert
// that hold the same rows, and the clock.
#pragma once

#include "engine/table/table.h"
#include "engine/value/convert.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace zorp::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Row i's values, the same for both engines.
struct Row {
    char code1[7], code2[5], code3[11], code4[3], code5[9], code6[4], code7[6], name[31], flag[2];
    double amount1, amount2;
    int year, month, day;
    char iso_day[11], dtos[9];
};

inline void make_row(std::uint32_t i, Row& r) {
    std::snprintf(r.code1, sizeof r.code1, "%06u", i % 1000000);
    std::snprintf(r.code2, sizeof r.code2, "%04u", i % 97);
    std::snprintf(r.code3, sizeof r.code3, "P%09u", i * 7919u % 1000000000u);
    static const char* kinds[] = {"AB", "CD", "EF", "GH", "IJ"};
    std::snprintf(r.code4, sizeof r.code4, "%s", kinds[i % 5]);
    std::snprintf(r.code5, sizeof r.code5, "%08u", i / 3 % 100000000u);
    std::snprintf(r.code6, sizeof r.code6, "%03u", i % 250);
    std::snprintf(r.code7, sizeof r.code7, "U%04u", i % 4000);
    std::snprintf(r.name, sizeof r.name, "Partida presupuestal %u", i % 1000);
    std::snprintf(r.flag, sizeof r.flag, "%c", i % 2 ? 'S' : 'N');
    r.amount1 = static_cast<double>(i % 100000) / 10.0;
    r.amount2 = static_cast<double>(i % 7777) * 1.25;
    r.year = 2000 + static_cast<int>(i % 25);
    r.month = 1 + static_cast<int>(i % 12);
    r.day = 1 + static_cast<int>(i % 28);
    std::snprintf(r.iso_day, sizeof r.iso_day, "%04d-%02d-%02d", r.year, r.month, r.day);
    std::snprintf(r.dtos, sizeof r.dtos, "%04d%02d%02d", r.year, r.month, r.day);
}

inline const std::vector<engine::table::FieldSpec> kFields = {
    {"code1", 'C', 6}, {"code2", 'C', 4},       {"code3", 'C', 10},      {"code4", 'C', 2},
    {"code5", 'C', 8}, {"code6", 'C', 3},       {"code7", 'C', 5},       {"name", 'C', 30},
    {"flag", 'C', 1},  {"amount1", 'N', 14, 2}, {"amount2", 'N', 14, 2}, {"day", 'D'},
};

// Fills `image` (a record of a table with kFields) with `r`; `text` is reused for every
// character field, so no field allocates.
inline void put_row(engine::table::Table& t, char* image, const Row& r, engine::Value& text) {
    using engine::Value;
    const char* texts[] = {r.code1, r.code2, r.code3, r.code4, r.code5,
                           r.code6, r.code7, r.name,  r.flag};
    for (int c = 0; c < 9; ++c) t.put(image, c, text.assign_text(texts[c]));
    t.put(image, 9, Value::numeric(r.amount1, 14, 2));
    t.put(image, 10, Value::numeric(r.amount2, 14, 2));
    t.put(image, 11, Value::date(engine::make_date(r.year, r.month, r.day)));
}

inline void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::cerr << "sqlite: " << what << ": " << sqlite3_errmsg(db) << "\n";
        std::exit(1);
    }
}

// The SQLite table of the same columns (the date as ISO text).
constexpr const char* kCreateTable =
    "CREATE TABLE t(code1 TEXT, code2 TEXT, code3 TEXT, code4 TEXT, code5 TEXT, code6 TEXT, "
    "code7 TEXT, name TEXT, flag TEXT, amount1 REAL, amount2 REAL, day TEXT)";
constexpr const char* kInsert = "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";

// Binds `r` to a statement prepared from kInsert, runs it and resets it for the next row.
inline void insert_row(sqlite3* db, sqlite3_stmt* ins, const Row& r) {
    const char* texts[] = {r.code1, r.code2, r.code3, r.code4, r.code5,
                           r.code6, r.code7, r.name,  r.flag};
    for (int c = 0; c < 9; ++c) sqlite3_bind_text(ins, c + 1, texts[c], -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 10, r.amount1);
    sqlite3_bind_double(ins, 11, r.amount2);
    sqlite3_bind_text(ins, 12, r.iso_day, -1, SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
}

}  // namespace zorp::bench
