// The crash tests' data: two tables whose every state after a committed transaction is known.
// Transaction k sets QTY = k in the odd rows of both tables, writes "memo k" into row 1's memo
// and appends row "K<k>" to both, inside a nested inner level. So after any crash both tables
// must show the same k (as before or as after the interrupted transaction), with exactly the
// rows, values and memo that k implies, and pass the table check (tags included).
#pragma once

#include "engine/session/session.h"
#include "engine/table/index_structural.h"

#include <filesystem>
#include <string>

namespace crash_fixture {

using namespace zorp::engine;
using namespace zorp::engine::session;

inline constexpr int kRows = 60;
inline const char* const kTables[] = {"alpha", "beta"};

inline table::TagSpec tag_spec(std::string name, std::string key, bool descending = false) {
    table::TagSpec spec;
    spec.name = std::move(name);
    spec.key = std::move(key);
    spec.descending = descending;
    return spec;
}

inline std::string table_path(const std::string& folder, const char* name) {
    return (std::filesystem::path(folder) / (std::string(name) + ".dbf")).string();
}

inline void create(const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (const char* name : kTables) {
        auto t = table::Table::create(table_path(folder, name),
                                      {{"CODE", 'C', 10}, {"QTY", 'N', 10, 0}, {"NOTE", 'M'}});
        for (int i = 1; i <= kRows; ++i) {
            std::string image = t.blank_record();
            t.put(image.data(), 0, Value::character("R" + std::to_string(i)));
            t.put(image.data(), 1, Value::numeric(0, 10, 0));
            if (i == 1) t.put(image.data(), 2, Value::memo("memo 0"));
            t.append_record(image.data());
        }
        table::create_tag(t, tag_spec("CODE", "CODE"));
        table::create_tag(t, tag_spec("QTY", "STR(QTY,10)+CODE", true));
        t.close();
    }
}

inline WorkArea& area(Session& s, const std::string& folder, const char* name) {
    if (WorkArea* a = s.find(name)) return *a;
    UseOptions o;
    o.mode = OpenMode::Shared;
    return s.use(table_path(folder, name), o);
}

inline void run_transaction(Session& s, const std::string& folder) {
    s.set_database_folder(folder);
    WorkArea& first = area(s, folder, kTables[0]);
    first.go(1);
    const int k = static_cast<int>(first.get("QTY").as_number()) + 1;
    s.begin_transaction();
    for (const char* name : kTables) {
        WorkArea& a = area(s, folder, name);
        for (std::uint32_t r = 1; r <= kRows; r += 2) {
            a.go(r);
            a.replace("QTY", Value::numeric(k, 10, 0));
        }
        s.begin_transaction();
        a.go(1);
        a.replace("NOTE", Value::memo("memo " + std::to_string(k)));
        a.append_blank();
        a.replace("CODE", Value::character("K" + std::to_string(k)));
        a.replace("QTY", Value::numeric(k, 10, 0));
        s.end_transaction();
    }
    s.end_transaction();
}

// "" when both tables are in the state of one committed transaction count; that count in *k.
inline std::string verify(const std::string& folder, int* k_out) {
    Session s;
    s.set_database_folder(folder);  // completes or drops a dead writer's journal
    int k = -1;
    for (const char* name : kTables) {
        WorkArea& a = area(s, folder, name);
        const std::string where = std::string(name) + ": ";
        for (const std::string& problem : a.table().check()) return where + problem;
        a.go(1);
        const int here = static_cast<int>(a.get("QTY").as_number());
        if (k < 0) k = here;
        if (here != k)
            return where + "row 1 holds " + std::to_string(here) + ", other table " +
                   std::to_string(k);
        if (a.record_count() != static_cast<std::uint32_t>(kRows + k))
            return where + std::to_string(a.record_count()) + " rows for k " + std::to_string(k);
        if (a.get("NOTE").text() != "memo " + std::to_string(k)) return where + "memo of row 1";
        for (std::uint32_t r = 1; r <= a.record_count(); ++r) {
            a.go(r);
            const int qty = static_cast<int>(a.get("QTY").as_number());
            const int want = r > kRows ? static_cast<int>(r) - kRows : (r % 2 == 1 ? k : 0);
            if (qty != want)
                return where + "row " + std::to_string(r) + " holds " + std::to_string(qty);
            if (r > kRows) {
                std::string code = a.get("CODE").text();
                code.erase(code.find_last_not_of(' ') + 1);
                if (code != "K" + std::to_string(want))
                    return where + "row " + std::to_string(r) + " code";
            }
        }
    }
    *k_out = k;
    return "";
}

// Three single writes through work areas, outside any transaction, each atomic on its own:
// row 1 gets QTY 1 and memo "memo 1" (its keys move), a row "K1" with a memo is appended, and
// row 2 is deleted. After a crash or a failure the table shows the first n of them.
inline void run_single_writes(Session& s, const std::string& folder, bool exclusive) {
    s.set_database_folder(folder);
    UseOptions o;
    o.mode = exclusive ? OpenMode::Exclusive : OpenMode::Shared;
    WorkArea& a = s.use(table_path(folder, kTables[0]), o);
    a.go(1);
    a.replace(
        {{a.field("QTY"), Value::numeric(1, 10, 0)}, {a.field("NOTE"), Value::memo("memo 1")}});
    a.insert({{a.field("CODE"), Value::character("K1")},
              {a.field("QTY"), Value::numeric(1, 10, 0)},
              {a.field("NOTE"), Value::memo("memo of K1")}});
    a.go(2);
    a.delete_record();
}

// "" when the table is sound and shows the first *n of the single writes (the others not).
inline std::string verify_single_writes(const std::string& folder, int* n) {
    Session s;
    s.set_database_folder(folder);
    WorkArea& a = area(s, folder, kTables[0]);
    for (const std::string& problem : a.table().check()) return problem;
    a.go(1);
    const bool first = a.get("QTY").as_number() == 1;
    if (a.get("NOTE").text() != (first ? "memo 1" : "memo 0"))
        return "row 1: value and memo differ";
    const bool second = a.record_count() == kRows + 1;
    if (second) {
        a.go(kRows + 1);
        if (a.get("NOTE").text() != "memo of K1") return "the new row lacks its memo";
    } else if (a.record_count() != kRows) {
        return std::to_string(a.record_count()) + " rows";
    }
    a.go(2);
    const bool third = a.deleted();
    if ((second && !first) || (third && !second)) return "a later write is there, an earlier not";
    a.set_order("QTY");
    std::uint32_t seen = 0, ones = 0;
    for (a.go_top(); !a.eof(); a.skip()) {
        ++seen;
        if (a.get("QTY").as_number() == 1) ++ones;
    }
    if (seen != a.record_count() || ones != (first ? 1u : 0u) + (second ? 1u : 0u))
        return "the QTY tag does not match the rows";
    *n = first + second + third;
    return "";
}

}  // namespace crash_fixture
