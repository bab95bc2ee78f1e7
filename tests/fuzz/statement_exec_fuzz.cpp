// Statement execution in a scratch folder: the input is a script run line by line by the
// executor over a new database (a script creates its own tables), as `zorp db exec --file`
// does. A
// refused statement is an error; the next one runs all the same. Every table left behind must
// check clean: statements never damage a table.
#include "fuzz_support.h"

#include "engine/dbc/database.h"
#include "engine/session/session.h"
#include "engine/statements/executor.h"
#include "engine/statements/parser.h"
#include "engine/table/table.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace zorp;
using namespace zorp::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data),
                                  std::min<std::size_t>(size, 2048));
    fuzz::clear_scratch();
    fuzz::tolerate([&] {
        dbc::Database db = dbc::Database::create(fuzz::scratch_path("zorp.dbc"));
        session::Session session;
        statements::Executor run(session, &db, "", {true});
        int statements = 0;
        for (const statements::ScriptLine& line : statements::split_script(script)) {
            if (++statements > 40) break;
            fuzz::tolerate([&] { run.run(line.text); });
        }
        session.close_all();
        db.close();
    });
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::scratch()))
        if (entry.path().extension() == ".dbf")
            fuzz::tolerate([&] {
                // Tables written only through statements must check clean.
                auto t = table::Table::open(entry.path().string(), {io::OpenMode::ReadOnly, false});
                const std::vector<std::string> problems = t.check();
                if (!problems.empty()) {
                    std::fprintf(stderr, "statements left a damaged table: %s\n",
                                 problems.front().c_str());
                    std::abort();
                }
            });
    return 0;
}
