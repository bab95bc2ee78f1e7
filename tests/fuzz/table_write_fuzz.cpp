// Writes over a damaged table and index: the table, memo and index files cut from the input,
// then the rest of the input read as commands (replace a field, append, delete, recall, seek
// in a tag, a transaction kept or rolled back, pack). Damage must be refused with an error,
// never turned into a write past a field, a page or a block; the table is checked after.
#include "fuzz_support.h"

#include "engine/session/session.h"
#include "engine/table/table.h"

using namespace zorp;
using namespace zorp::engine;

namespace {

// Cuts the input into a table, its memo, its index and a list of commands, then runs the commands
// on the opened table. Each command is three bytes: the first picks the operation, the other two
// pick record, field, tag or value. value_for() turns one byte into a value suited to the field's
// type, and null for a type letter it does not list. A refused command does not stop the next, but
// if the table cannot be opened none of them run. Open transactions are ended before the final
// flush and check.
Value value_for(const format::Field& f, unsigned char seed) {
    switch (f.type) {
        case 'C':
        case 'V':
        case 'Q':
            // Up to 39 equal letters, so the text can be longer than the field: seed 27 gives 27
            // times B, seed 40 an empty string.
            return Value::character(std::string(seed % 40, static_cast<char>('A' + seed % 26)));
        case 'M':
        case 'G':
            // Lengths run from 0 to 2295 bytes in steps of nine.
            return Value::memo(std::string(static_cast<std::size_t>(seed) * 9, 'm'));
        case 'N':
        case 'F':
        case 'B':
        case 'Y':
        case 'I':
            // Odd seeds give large positive numbers with a fraction, even ones small negatives: 3
            // becomes 3000.75 and 4 becomes -4.
            return Value::numeric(seed % 2 ? seed * 1000.25 : -static_cast<double>(seed));
        case 'D':
            return Value::date(Date{2451545 + seed});
        case 'T':
            return Value::datetime(DateTime{2451545 + seed, seed * 1000});
        case 'L':
            return Value::logical(seed % 2);
        default:
            return Value::null();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto files = fuzz::parts(data, size, 4);
    fuzz::clear_scratch();
    const std::string dbf = fuzz::scratch_path("t.dbf");
    // The table file is written even when its part is empty; an empty memo or index part means
    // that the file does not exist.
    fuzz::write_file(dbf, files[0]);
    if (!files[1].empty()) fuzz::write_file(fuzz::scratch_path("t.fpt"), files[1]);
    if (!files[2].empty()) fuzz::write_file(fuzz::scratch_path("t.cdx"), files[2]);
    // At most 64 commands of three bytes; the loop below ignores one or two bytes left at the end.
    const std::string_view ops = files[3].substr(0, 3 * 64);

    fuzz::tolerate([&] {
        session::Session s;
        session::UseOptions o;
        o.mode = session::OpenMode::Exclusive;
        session::WorkArea& area = s.use(dbf, o);
        table::Table& t = area.table();
        std::vector<std::string> tags;
        if (t.index())
            for (const auto& info : t.index()->tags(t)) tags.push_back(info.name);
        for (std::size_t i = 0; i + 3 <= ops.size(); i += 3) {
            const auto op = static_cast<unsigned char>(ops[i]);
            const auto a = static_cast<unsigned char>(ops[i + 1]);
            const auto b = static_cast<unsigned char>(ops[i + 2]);
            fuzz::tolerate([&] {
                // Read afresh for every command, since appends, rollbacks and packs can change it.
                const std::uint32_t count = area.record_count();
                switch (op % 9) {
                    case 0:
                        // Both counts are divisors below, so zero must leave first. Records count
                        // from 1 and fields from 0: with 3 records, a = 5 picks record 3.
                        if (count == 0 || t.field_count() == 0) break;
                        area.go(a % count + 1);
                        area.replace(b % t.field_count(),
                                     value_for(t.fields()[b % t.field_count()], a ^ b));
                        break;
                    case 1:
                        area.append_blank();
                        if (t.field_count() > 0)
                            area.replace(a % t.field_count(),
                                         value_for(t.fields()[a % t.field_count()], b));
                        break;
                    case 2:
                        if (count) area.go(a % count + 1), area.delete_record();
                        break;
                    case 3:
                        if (count) area.go(a % count + 1), area.recall();
                        break;
                    case 4:
                        area.set_order(tags.empty() ? "" : tags[a % tags.size()]);
                        area.seek(Value::character(std::string(b % 4, 'A')));
                        break;
                    case 5:
                        // Not guarded by level(), so a second begin may come while a transaction
                        // is open; ending and rolling back both need one open.
                        s.begin_transaction();
                        break;
                    case 6:
                        if (s.level() > 0) s.end_transaction();
                        break;
                    case 7:
                        if (s.level() > 0) s.rollback();
                        break;
                    case 8:
                        // Packs only outside a transaction, and only when a is a multiple of 8,
                        // which keeps it rarer than the other commands.
                        if (s.level() == 0 && a % 8 == 0) t.pack();
                        break;
                }
            });
        }
        while (s.level() > 0) s.end_transaction();
        t.flush();
        // The problems found are not looked at, because the input may have been damaged from the
        // start; the check only has to get through the files.
        t.check();
    });
    return 0;
}
