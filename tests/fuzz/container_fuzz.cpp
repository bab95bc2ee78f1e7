// A database container opened from bytes (its table, memo and index cut from the input):
// members, fields, defaults, indexes and relations listed, VALIDATE DATABASE run, then RECOVER
// run and validation run again, as `zorp db tables` and the statements do.
#include "fuzz_support.h"

#include "engine/dbc/database.h"
#include "engine/dbc/validate.h"

using namespace zorp;
using namespace zorp::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto files = fuzz::parts(data, size, 3);
    fuzz::clear_scratch();
    const std::string dbc = fuzz::scratch_path("zorp.dbc");
    fuzz::write_file(dbc, files[0]);
    if (!files[1].empty()) fuzz::write_file(fuzz::scratch_path("zorp.dct"), files[1]);
    if (!files[2].empty()) fuzz::write_file(fuzz::scratch_path("zorp.dcx"), files[2]);

    fuzz::tolerate([&] {
        dbc::Database db = dbc::Database::open(dbc, {true, false});
        for (const dbc::MemberTable& t : db.tables()) {
            fuzz::tolerate([&] { db.table_file(t); });
            fuzz::tolerate([&] {
                for (const dbc::FieldMeta& f : db.fields(t.name)) db.field_default(t.name, f.name);
            });
            fuzz::tolerate([&] { db.indexes(t.name); });
            fuzz::tolerate([&] { db.relations_of_child(t.name); });
            fuzz::tolerate([&] { db.relations_of_parent(t.name); });
        }
        fuzz::tolerate([&] { db.relations(); });
        fuzz::tolerate([&] { dbc::validate_database(db, false); });
        fuzz::tolerate([&] { dbc::validate_database(db, true); });
        fuzz::tolerate([&] { dbc::validate_database(db, false); });
    });
    return 0;
}
