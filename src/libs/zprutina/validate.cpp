// validatedbc: tables whose files are gone removed from the container with their child objects,
// the table files of Data that do not belong to the database moved to TEMP, and the database
// validated.
#include "engine/dbc/validate.h"
#include "libs/zprutina/regenerate.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <set>

namespace zorp::zprutina {

void ZorpRutina::validatedbc() {
    ProcedureScope scope("validatedbc");
    Statements run = statements();

    // 1. and 2. Tables without their file leave the container with their fields, indexes and
    // relations: all their rows marked deleted in one transaction, then removed physically.
    rt_.ui().status("Validando Base de Datos...");
    const auto read = regen::dictionary_reader(*this);
    run("CLOSE DATABASES ALL", [&] { regen::close_databases(rt_, !read); });
    opendbc("2");
    run("DELETE FOR parentid = objectid", [&] {
        runtime::Area* zorp = rt_.area("ZORP");
        if (!zorp) return;
        const int id = zorp->column("objectid"), parent = zorp->column("parentid"),
                  type = zorp->column("objecttype"), name = zorp->column("objectname");
        if (id < 0 || parent < 0 || type < 0 || name < 0)
            throw zorp::Error(err::kFieldNotFound,
                              "container has no objectid, parentid, objecttype "
                              "or objectname column");
        engine::table::Table& t = zorp->table();
        std::set<std::int32_t> gone;
        for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
            if (t.is_deleted(r)) continue;
            const engine::Value ty = t.get(r, type), nm = t.get(r, name);
            if (!ty.is_text() || text::upper(text::rtrim(ty.text())) != "TABLE") continue;
            const std::string file =
                text::upper(text::rtrim(nm.is_text() ? nm.text() : "")) + ".DBF";
            if (!regen::in_data(rt_, file))
                gone.insert(static_cast<std::int32_t>(t.get(r, id).as_number()));
        }
        if (gone.empty()) return;
        rt_.session().begin_transaction();
        try {
            for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
                if (t.is_deleted(r)) continue;
                const auto own = static_cast<std::int32_t>(t.get(r, id).as_number());
                const auto owner = static_cast<std::int32_t>(t.get(r, parent).as_number());
                if (gone.count(own) || gone.count(owner)) zorp->set_deleted(r, true);
            }
            rt_.session().end_transaction();
        } catch (...) {
            rt_.session().rollback();
            throw;
        }
        zorp->set_order("");
        t.pack();
    });
    run("USE IN ZORP", [&] { rt_.close("ZORP"); });

    // 3. The database and the dictionary.
    opendbc("1");
    if (read) {
        run("lee_sys 44", [&] { read("44"); });
        run("lee_sys 45", [&] { read("45"); });
    }

    // 4. Table files outside the database go to TEMP (only the .DBF: memo and index stay).
    const std::string data = path::join(rt_.current_folder, "Data");
    run.each("ADIR DATA\\*.DBF", path::files_in(data, "*.DBF"), [&](const path::Entry& e) {
        engine::dbc::Database* db = rt_.database();
        const std::string table = e.name.size() > 4 ? e.name.substr(0, e.name.size() - 4) : "";
        if (!db || db->contains(text::cp1252(table))) return;
        const std::string temp = path::join(rt_.current_folder, "TEMP");
        files::make_dirs(temp);
        const std::string target = path::join(temp, e.name);
        // Copied under a temporary name and renamed: the copy in TEMP is whole before the
        // file leaves Data.
        const std::string partial = target + "." + unique_name() + ".partial";
        try {
            files::copy(e.path, partial);
            files::sync(partial);
            files::rename(partial, target);
        } catch (...) {
            files::remove(partial);
            throw;
        }
        if (path::is_file(target)) files::remove(e.path);
    });

    // 5. Validated without output; the procedures are not compiled (our engine runs the
    // referential procedures natively and keeps the source as it is).
    run("VALIDATE DATABASE NOCONSOLE", [&] {
        if (engine::dbc::Database* db = rt_.database())
            (void)engine::dbc::validate_database(*db, false);
    });

    // 6.
    closetable();
    run("MESSAGEBOX", [&] {
        rt_.ui().message(cp1252("Validación de la Base de Datos culminado"), "Proceso",
                         ui::Icon::Information, ui::Buttons::Ok);
    });
}

}  // namespace zorp::zprutina
