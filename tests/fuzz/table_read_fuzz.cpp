// A table opened from bytes, with its memo file and structural index (the three files cut from
// one input): every record and memo read, every tag walked both ways (in shared and in
// exclusive use) and sought, checked, and repaired (tags rebuilt) and checked again, as `zorp db
// dump|check [--repair]` do.
#include "fuzz_support.h"

#include "engine/session/session.h"
#include "engine/table/table.h"

#include <cstdio>
#include <cstdlib>

using namespace zorp;
using namespace zorp::engine;

namespace {

// A sound walk ends; one that runs on has gone round a cycle.
constexpr long kMaxSteps = 1'000'000;

void walk(session::WorkArea& area, bool forward) {
    long steps = 0;
    if (forward)
        area.go_top();
    else
        area.go_bottom();
    while (!(forward ? area.eof() : area.bof())) {
        if (++steps > kMaxSteps) {
            std::fprintf(stderr, "a walk over order %s did not end\n", area.order().c_str());
            std::abort();
        }
        for (int f = 0; f < area.table().field_count(); ++f) fuzz::tolerate([&] { area.get(f); });
        area.skip(forward ? 1 : -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto files = fuzz::parts(data, size, 3);
    fuzz::clear_scratch();
    const std::string dbf = fuzz::scratch_path("t.dbf");
    fuzz::write_file(dbf, files[0]);
    if (!files[1].empty()) fuzz::write_file(fuzz::scratch_path("t.fpt"), files[1]);
    if (!files[2].empty()) fuzz::write_file(fuzz::scratch_path("t.cdx"), files[2]);

    std::vector<std::string> tags;
    fuzz::tolerate([&] {
        table::Table t = table::Table::open(dbf, {io::OpenMode::ReadOnly, false});
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            const std::string image = t.read_record(r);
            for (int f = 0; f < t.field_count(); ++f)
                fuzz::tolerate([&] { t.decode(image.data(), f); });
        }
        if (t.index())
            for (const auto& info : t.index()->tags(t)) {
                tags.push_back(info.name);
                fuzz::tolerate([&] { t.index()->records_in_order(t, info.name); });
            }
        t.check();
    });
    // In shared use the walk cannot tell damage from another user's half-done change, and
    // must end all the same.
    fuzz::tolerate([&] {
        session::Session s;
        session::UseOptions o;
        o.mode = session::OpenMode::Shared;
        session::WorkArea& area = s.use(dbf, o);
        for (const std::string& tag : tags)
            fuzz::tolerate([&] {
                area.set_order(tag);
                walk(area, true);
                walk(area, false);
            });
    });
    fuzz::tolerate([&] {
        session::Session s;
        session::UseOptions o;
        o.mode = session::OpenMode::Exclusive;
        session::WorkArea& area = s.use(dbf, o);
        for (const std::string& tag : tags)
            fuzz::tolerate([&] {
                area.set_order(tag);
                walk(area, true);
                walk(area, false);
                for (const char* key : {"", "A", "0", " "})
                    fuzz::tolerate([&] { area.seek(Value::character(key)); });
                fuzz::tolerate([&] { area.seek(Value::numeric(1)); });
            });
        area.set_order("");
        walk(area, true);
        table::Table& t = area.table();
        if (t.index()) {
            t.index()->rebuild(t);
            t.flush();
        }
        t.check();
    });
    return 0;
}
