// createtrigger: the stored procedures loaded from the trigger package file Correo/zorp.trg
// (when there is one), each table's trigger flags taken from the procedure text, the
// referential triggers created or deleted by the flags, and every relation's rules set to
// restrict.
//
// The engine runs the referential procedures __RI_INSERT_, __RI_UPDATE_ and __RI_DELETE_ +
// table natively from the relations' rules (engine/dbc/ri.h); the procedure source and the
// compiled procedures are kept in the container byte for byte and are never executed.
#include "engine/dbc/ddl.h"
#include "libs/zprutina/regenerate.h"
#include "libs/zprutina/zorp_rutina.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <array>

namespace zorp::zprutina {

namespace {

using engine::dbc::TriggerKind;

constexpr std::array<TriggerKind, 3> kKinds = {TriggerKind::Insert, TriggerKind::Update,
                                               TriggerKind::Delete};
constexpr std::array<const char*, 3> kFlagColumns = {"ind_insert", "ind_update", "ind_delete"};

// The trigger package file's layout, positions counted from 1: the source text from byte 87
// to byte 1,300,019, the compiled procedures from there to the end.
constexpr std::size_t kSourceStart = 86;
constexpr std::size_t kSourceEnd = 1'300'019;
constexpr std::string_view kPackage = "Correo/zorp.trg";
constexpr std::string_view kRules = "RRR   ";

struct Procedures {
    std::string source, object;
};

// The two parts of the package file; Error naming the file when it is shorter than its layout.
Procedures read_package(const std::string& path) {
    std::string bytes = files::read(path);
    if (bytes.size() < kSourceEnd)
        throw Error(err::kGeneric,
                    "trigger package file " + text::cp1252(path) + " has " +
                        std::to_string(bytes.size()) + " bytes; its layout needs at least " +
                        std::to_string(kSourceEnd),
                    text::cp1252(path));
    Procedures p;
    p.object = bytes.substr(kSourceEnd);
    bytes.resize(kSourceEnd);
    p.source = bytes.substr(kSourceStart);
    return p;
}

// Whether the procedure text (in capitals) holds `name` followed by a carriage return at its
// first occurrence: a name that only begins a longer one does not count.
bool declares(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name);
    return at != std::string::npos && at + name.size() < text.size() &&
           text[at + name.size()] == '\r';
}

std::string kind_name(TriggerKind k) {
    return std::string(engine::dbc::trigger_name(k));
}

}  // namespace

void ZorpRutina::createtrigger() {
    ProcedureScope scope("createtrigger");
    Statements run = statements();
    RegenerationPlan* plan = regeneration_plan;
    const auto read = regen::dictionary_reader(*this);
    auto catalog = [&] {
        engine::dbc::Database* db = rt_.database();
        return engine::dbc::Catalog{db, db ? db->folder() : std::string(), &rt_.clock()};
    };
    auto member = [&](const std::string& table) -> std::optional<engine::dbc::MemberTable> {
        engine::dbc::Database* db = rt_.database();
        return db ? db->table(table) : std::nullopt;
    };

    // 1. The triggers of the dictionary's tables deleted.
    std::optional<schema::DictionaryRows> files;
    run("SELECT c_Sys_File", [&] { files.emplace(rt_, "c_Sys_File"); });
    if (!files) return;
    run.each("SCAN c_Sys_File", files->rows(), [&](std::uint32_t row) {
        if (files->text(row, "estado") != "A") return;
        const std::string file = files->text(row, "table_name");
        rt_.ui().status("ACTUALIZANDO " + text::upper(file) + " POR LOS TRIGGER");
        if (!regen::in_data(rt_, file)) return;
        const auto m = member(regen::table_of_file(file));
        if (!m) return;  // a table outside the database has no triggers
        for (TriggerKind k : kKinds) {
            if (plan) {
                if (!m->triggers[static_cast<int>(k)].empty())
                    plan->changes.push_back("delete " + kind_name(k) + " trigger of " + m->name);
                continue;
            }
            auto c = catalog();
            engine::dbc::delete_trigger(c, m->name, k);
        }
    });

    // 2. The stored procedures of the package file, which goes once loaded.
    const auto package = path::find(rt_.current_folder, std::string(kPackage));
    std::optional<std::string> planned_source;
    if (package && path::is_file(*package)) {
        run("APPEND MEMO code FROM zorp.trg", [&] {
            const Procedures p = read_package(*package);
            if (plan) {
                planned_source = p.source;
                plan->changes.push_back("load stored procedures from " + text::cp1252(*package));
                plan->changes.push_back("delete " + text::cp1252(*package));
                return;
            }
            regen::close_databases(rt_, !read);
            opendbc("2");
            runtime::Area* zorp = rt_.area("ZORP");
            if (!zorp) return;
            const int name = zorp->column("objectname"), code = zorp->column("code");
            if (name < 0 || code < 0)
                throw zorp::Error(err::kFieldNotFound,
                                  "container has no objectname or code column");
            // Both parts in one transaction: the container has the old procedures or the new.
            rt_.session().begin_transaction();
            try {
                engine::table::Table& t = zorp->table();
                for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
                    if (t.is_deleted(r)) continue;
                    const engine::Value v = t.get(r, name);
                    const std::string_view n = v.is_text() ? text::rtrim(v.text()) : "";
                    if (n == "StoredProceduresSource")
                        zorp->set(r, code, engine::Value::memo(p.source));
                    else if (n == "StoredProceduresObject")
                        zorp->set(r, code, engine::Value::memo(p.object));
                }
                rt_.session().end_transaction();
            } catch (...) {
                rt_.session().rollback();
                throw;
            }
            rt_.close("ZORP");
            opendbc("1");
            files::remove(*package);
        });
    }

    // 3. The procedure text, and the dictionary read again.
    std::string procedures;
    if (planned_source) {
        procedures = text::upper(*planned_source);
    } else {
        run("CLOSE DATABASES ALL", [&] {
            engine::dbc::Database* db = rt_.database();
            if (db) procedures = text::upper(db->stored_procedures_source());
        });
    }
    if (!plan) {
        regen::close_databases(rt_, !read);
        opendbc("1");
        if (read) run("lee_sys 44", [&] { read("44"); });
    }
    files.reset();
    run("SELECT c_Sys_File", [&] { files.emplace(rt_, "c_Sys_File"); });
    if (!files) return;

    // 4. The trigger flags from the procedure text.
    if (!procedures.empty())
        run.each("SCAN c_Sys_File", files->rows(), [&](std::uint32_t row) {
            if (files->text(row, "estado") != "A") return;
            const std::string file = files->text(row, "table_name");
            const std::string table = file.size() > 4 ? file.substr(0, file.size() - 4) : "";
            rt_.ui().status("ACTUALIZANDO " + table + " POR LOS TRIGGER");
            for (std::size_t i = 0; i < kKinds.size(); ++i)
                regen::set_flag(*files, row, kFlagColumns[i],
                                declares(procedures, "__RI_" + kind_name(kKinds[i]) + "_" +
                                                         text::upper(table)));
        });

    // 5. Each table's triggers by its flags.
    run.each("SCAN c_Sys_File", files->rows(), [&](std::uint32_t row) {
        if (files->text(row, "estado") != "A") return;
        const std::string file = files->text(row, "table_name");
        if (!regen::in_data(rt_, text::upper(file))) return;
        const std::string table = regen::without_dbf(file);
        rt_.ui().status("CREANDO TRIGGER DE TABLA " + table);
        const auto m = member(table);
        if (!m) return;
        for (std::size_t i = 0; i < kKinds.size(); ++i) {
            const TriggerKind k = kKinds[i];
            const bool on = regen::flag(*files, row, kFlagColumns[i]);
            const std::string expression = "__RI_" + kind_name(k) + "_" + table + "()";
            run((on ? "CREATE TRIGGER ON " : "DELETE TRIGGER ON ") + table + " FOR " + kind_name(k),
                [&] {
                    if (plan) {
                        if (on)
                            plan->changes.push_back("create " + kind_name(k) + " trigger of " +
                                                    m->name + ": " + expression);
                        return;
                    }
                    auto c = catalog();
                    if (on)
                        engine::dbc::create_trigger(c, m->name, k, expression);
                    else
                        engine::dbc::delete_trigger(c, m->name, k);
                });
        }
    });

    // 6. and 7. The dictionary's file list closed; every relation restricts.
    run("USE IN c_Sys_File", [&] { rt_.close("c_Sys_File"); });
    run("REPLACE riinfo WITH 'RRR   '", [&] {
        if (plan) {
            const std::vector<engine::dbc::Relation> relations =
                plan->relations ? *plan->relations : rt_.database()->relations();
            for (const engine::dbc::Relation& r : relations)
                plan->changes.push_back("rules RRR of relation " + regen::relation_text(r));
            return;
        }
        regen::close_databases(rt_, !read);
        opendbc("2");
        runtime::Area* zorp = rt_.area("ZORP");
        if (!zorp) return;
        const int type = zorp->column("objecttype"), riinfo = zorp->column("riinfo");
        if (type < 0 || riinfo < 0)
            throw zorp::Error(err::kFieldNotFound, "container has no objecttype or riinfo column");
        rt_.session().begin_transaction();
        try {
            engine::table::Table& t = zorp->table();
            for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
                if (t.is_deleted(r)) continue;
                const engine::Value v = t.get(r, type);
                if (v.is_text() && text::rtrim(v.text()) == "Relation")
                    zorp->set(r, riinfo, engine::Value::character(std::string(kRules)));
            }
            rt_.session().end_transaction();
        } catch (...) {
            rt_.session().rollback();
            throw;
        }
        rt_.close("ZORP");
    });
    if (!plan) opendbc("1");
}

}  // namespace zorp::zprutina
