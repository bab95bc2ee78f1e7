// dbc_loadxml_master: a received reference file merged into the master tables, one transaction
// per pending registration of the file (registry rows "0" of module TM whose arc_envio is the
// file's name, case ignored).
//
// The master catalogue is visited in its order. For each table with rows of the registration:
// the pre-steps (the formulation pre-delete, a full synchronisation's inactivation, the
// clearing of the operation types), the rows by the dispatch rules, the registration's rows
// removed from the received cursor, the table's commit group committed. Then the registry row
// is marked merged and the transaction ends. Any failure rolls the whole registration back and
// leaves its registry row pending; nothing of it stays in the tables.
//
// Changes a rule makes in a table outside the commit group of the table being visited (the
// Maestro_Detalle deletions of the operation-type clearing, say) are committed with the
// registration, before its registry row is marked: they belong to this file, and left pending
// they would be lost when the tables close or be committed by an unrelated later file.
#include "libs/zpcorreo/master_merge.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/load_result.h"
#include "libs/zpcorreo/menu_load.h"
#include "libs/zpcorreo/xml.h"

#include "platform/error_report.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/statements.h"
#include "platform/text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>

namespace zorp::zpcorreo {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

namespace {

constexpr std::string_view kRowErrorTitle = "Error del Sistema - Llamar al Programador";
constexpr std::string_view kRegistry = "Control_Transmision";

constexpr std::string_view kMenuGrantTables[] = {"Menus", "Users_Menu", "Users_Opcion",
                                                 "Users_Menu_Tp", "Users_Opcion_Tp"};
constexpr std::string_view kGrantTables[] = {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp",
                                             "Users_Menu_Tp"};

struct CommitGroup {
    std::string_view table;
    bool raf_only;
    std::vector<std::string_view> group;
};
// The tables committed after a visited table's rows are stored, in commit order; any other
// table is a group of its own.
const std::vector<CommitGroup>& commit_groups() {
    static const std::vector<CommitGroup> groups = {
        {"Menus",
         false,
         {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp", "Users_Menu_Tp", "Menus", "Users"}},
        {"Maestro_Anexo_Cab", false, {"Maestro_Anexo_Det", "Maestro_Anexo_Cab"}},
        {"Pp_Meta",
         true,
         {"Tmp_Act_Proy", "Tmp_Componente", "Tmp_Finalidad", "Tmp_Componente_Ejec", "Pp_Meta",
          "Pp_Formulacion", "Pp_Formulacion_Gastos", "Pp_Formulacion_Ingresos",
          "Pp_Formulacion_Ingresos_Det", "Pp_Formulacion_Personal",
          "Pp_Formulacion_Personal_Detalle", "Pp_Formula_Modificacion_Gto",
          "Pp_Formula_Modificacion_Ing", "Pp_Formula_Acumulado_Act_Proy"}},
        {"Pp_Formulacion_Gastos",
         true,
         {"Pp_Formula_Generica_Gto", "Pp_Formulacion_Gastos", "Pp_Formula_Acumulado_Act_Proy"}},
        {"Tmp_Componente_Ejec", false, {"Tmp_Act_Proy", "Tmp_Componente", "Tmp_Componente_Ejec"}},
        {"Tipo_Monto", false, {"Tipo_Monto", "Entidad_Estado", "Tipo_Monto_Ejec"}},
        {"Act_Proy_Nombre", false, {"Act_Proy_Nombre", "Tmp_Act_Proy"}},
        {"Act_Proy_x_Entidad", false, {"Act_Proy_Nombre", "Act_Proy_x_Entidad"}},
        {"Tipo_Operacion", false, {"Maestro", "Maestro_Detalle", "Tipo_Operacion"}},
        {"Pp_Formula_Tope_Gto", false, {"Pp_Formula_Tope_Gto", "Pp_Formulacion"}},
    };
    return groups;
}

bool one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return text::iequal(n, name); });
}

bool is(std::string_view a, std::string_view b) {
    return text::iequal(a, b);
}

// A character column of a row as the area sees it (buffered value when pending), trailing
// blanks removed; "" when the area lacks it.
std::string text_at(Area& a, std::uint32_t recno, int f) {
    if (f < 0) return {};
    WorkArea& wa = a.work_area();
    wa.go(recno);
    const Value v = wa.get(f);
    return v.is_text() ? std::string(text::rtrim(v.text())) : std::string();
}
std::string text_at(Area& a, std::uint32_t recno, std::string_view column) {
    return text_at(a, recno, a.column(column));
}

// Rows of an area in physical order for which `keep` holds; deleted ones only when asked.
template <class Keep>
std::vector<std::uint32_t> rows_where(Area& a, bool with_deleted, Keep&& keep) {
    std::vector<std::uint32_t> out;
    WorkArea& wa = a.work_area();
    const std::uint32_t n = wa.record_count();
    for (std::uint32_t r = 1; r <= n; ++r) {
        wa.go(r);
        if ((with_deleted || !wa.deleted()) && keep(r)) out.push_back(r);
    }
    return out;
}

// The rows of a received cursor that belong to the registration `archivo`.
std::vector<std::uint32_t> rows_of(Area& cursor, const std::string& archivo) {
    std::vector<std::uint32_t> out;
    const int f = cursor.column("archivo");
    if (f < 0) return out;
    engine::table::Table& t = cursor.table();
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        if (t.is_deleted(r)) continue;
        const Value v = t.get(r, f);
        if (v.is_text() && text::rtrim(v.text()) == archivo) out.push_back(r);
    }
    return out;
}

// Removes the registration's rows from its received cursor; the rows of another registration
// of the same file stay for its turn (the cursor is emptied when nothing else is left).
void empty_rows(Area& cursor, const std::vector<std::uint32_t>& rows) {
    engine::table::Table& t = cursor.table();
    std::uint32_t live = 0;
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        if (!t.is_deleted(r)) ++live;
    if (live == rows.size())
        t.zap();
    else
        for (std::uint32_t r : rows) t.set_deleted(r, true);
    cursor.go(0);
}

// The distinct trimmed values of a column among the registration's rows.
std::set<std::string> distinct(Area& cursor, const std::vector<std::uint32_t>& rows,
                               std::string_view column) {
    std::set<std::string> out;
    const int f = cursor.column(column);
    if (f < 0)
        throw Error(err::kFieldNotFound,
                    "field " + std::string(column) + " not found in " + cursor.alias, cursor.alias);
    for (std::uint32_t r : rows) out.insert(std::string(text::trim(text_at(cursor, r, f))));
    return out;
}

// The first name of a key expression ("ano_eje+..." gives "ano_eje").
std::string leading_field(const std::string& key) {
    const std::size_t plus = key.find('+');
    return text::lower(text::trim(key.substr(0, plus)));
}

class Registration {
  public:
    Registration(Xml& xml, runtime::Runtime& rt, const runtime::NameList& list,
                 const std::string& file, Area& registry, std::uint32_t row, bool& accumulate,
                 FormulationKeys& keys, std::string& errors)
        : xml_(xml),
          rt_(rt),
          list_(list),
          file_(file),
          registry_(registry),
          accumulate_(accumulate),
          keys_(keys),
          errors_(errors) {
        archivo_ = text_at(registry, row, "archivo");
        submodulo_ = std::string(text::trim(text_at(registry, row, "submodulo")));
    }

    void run(LoadResult& result) {
        note_transferred();
        engine::session::Session& session = rt_.session();
        const int level = session.level();
        session.begin_transaction();
        try {
            merge(result);
            if (!failure_) mark_merged(result);
        } catch (...) {
            // The program is ending (Cancel in a handler): nothing of the registration stays.
            undo(level);
            throw;
        }
        if (!failure_) {
            session.end_transaction();
            if (accumulate_ && formulation_rules().accumulate)
                formulation_rules().accumulate(rt_, keys_);
            return;
        }
        error_path(level, result);
    }

  private:
    struct Failure {
        Error error;
        std::string table;
        bool reported = false;  // a report was built (a row's error, a locked record)
    };

    void note_transferred() {
        Area* f = rt_.area("files_transferidos");
        if (!f) return;
        const LocalDateTime now = rt_.clock().now();
        f->insert({{f->column("c_archivo"), Value::character(archivo_)},
                   {f->column("c_fecha"), Value::character(date_text(now.date))},
                   {f->column("c_hora"), Value::character(time_text(now))}});
    }

    std::string log_path() const {
        if (rt_.work.WCLogError.empty()) return {};
        return path::concat(rt_.work.WCpathCor, rt_.work.WCLogError);
    }
    void log(std::string_view text) {
        if (const std::string p = log_path(); !p.empty()) registralog(text, p);
    }

    bool raf() const { return submodulo_ == "RAF"; }

    void merge(LoadResult& result) {
        const bool meta_waits = raf() && rt_.area("c_Pp_Formulacion_Gastos");
        std::vector<std::uint32_t> meta_rows;
        for (const std::string& t : list_) {
            if (is(t, kRegistry)) continue;
            Area* cursor = rt_.area("c_" + t);
            if (!cursor) continue;
            chain_ = 0;
            const std::vector<std::uint32_t> rows = rows_of(*cursor, archivo_);
            if (rows.empty()) continue;
            current_ = t;
            guarded([&] { store_rows(t, *cursor, rows); },
                    [&](const Error& e) { row_failed(e, t, result); });
            // The expense rule reads c_Pp_Meta: in a RAF file it is emptied with
            // c_Pp_Formulacion_Gastos.
            if (is(t, "Pp_Meta") && meta_waits) {
                meta_rows = rows;
            } else if (!is(t, "Contrato_Ps")) {
                empty_rows(*cursor, rows);
                if (is(t, "Pp_Formulacion_Gastos") && !meta_rows.empty())
                    if (Area* meta = rt_.area("c_Pp_Meta")) empty_rows(*meta, meta_rows);
            }
            if (failure_) return;
            if (!is_member(t)) continue;
            commit_group(t, result);
            if (failure_) return;
        }
        // What the rules changed outside the groups is committed with the registration.
        for (const std::string& t : list_) {
            if (is(t, kRegistry)) continue;
            Area* a = rt_.area(t);
            if (a && !a->cursor && !a->work_area().pending_rows().empty())
                if (!commit(t, result)) return;
        }
    }

    void store_rows(const std::string& t, Area& cursor, const std::vector<std::uint32_t>& rows) {
        Area* table = rt_.area(t);
        if (!table) throw Error(err::kAliasNotFound, "table " + t + " is not open", t);
        std::unordered_map<std::string, std::unique_ptr<KeyedStore>> stores;
        std::unordered_map<std::string, std::string> groups;
        MasterVisit visit{rt_,        xml_,        t,     *table, cursor,  rows,   archivo_,
                          submodulo_, accumulate_, keys_, chain_, &stores, &groups};
        // Pre-steps, in this order.
        if (raf() && is(t, "Pp_Meta")) need(formulation_rules().pre_delete, "pre-delete")(visit);
        if (submodulo_ == "MAS") synchronise(t, *table, cursor, rows);
        if (is(t, "Maestro")) clear_operation_types(cursor, rows);

        const MasterRowRule rule = dispatch(t, *table);
        for (std::uint32_t r : rows) rule(visit, r);
    }

    template <class F>
    const F& need(const F& f, std::string_view what) {
        if (!f)
            throw Error(err::kGeneric,
                        "the formulation " + std::string(what) +
                            " rule is not available to merge " + current_,
                        current_);
        return f;
    }

    // The rule for every row of table `t` in this registration (the first line that matches).
    MasterRowRule dispatch(const std::string& t, Area& table) {
        const FormulationRules& f = formulation_rules();
        if (raf()) {
            if (is(t, "Pp_Meta")) return need(f.goals, "goals");
            if (is(t, "Pp_Formulacion_Gastos")) return need(f.expense, "expense");
            if (is(t, "Pp_Formulacion_Ingresos")) return need(f.income, "income");
            return need(f.generic, "generic");
        }
        if (is(t, "Par_Ope"))
            return [&table](MasterVisit& v, std::uint32_t r) { single_row(v, table, r); };
        if (is(t, "Tmp_Componente_Ejec") && (submodulo_ == "CFF" || submodulo_ == "NOV"))
            return need(f.functional_chain, "functional-chain");
        if (is(t, "Tipo_Monto")) return amount_type;
        if (is(t, "Act_Proy_x_Entidad")) return project_by_entity;
        const bool mas = submodulo_ == "MAS";
        if (mas && one_of(t, kMenuGrantTables)) {
            const bool pliego = text::trim(rt_.globals.gcespliego) == "S";
            return [pliego](MasterVisit& v, std::uint32_t r) {
                if (!pliego &&
                    one_of(text::trim(text_at(v.cursor, r, "cmenu_id")), kPliegoOnlyMenus))
                    return;
                v.store(v.table, r);
            };
        }
        if (is(t, "Tipo_Operacion")) return keyed;
        if (mas || submodulo_ == "NOV") {
            if (is(t, "Pp_Formula_Tope_Gto")) return ceiling;
            return keyed;
        }
        if (submodulo_ == "TUL" && is(t, "Act_Proy_Nombre")) return project_name;
        return keyed;
    }

    static void keyed(MasterVisit& v, std::uint32_t r) { v.store(v.table, r); }

    // Par_Ope holds one row: the first file inserts it, later ones overwrite its first row.
    static void single_row(MasterVisit& v, Area& table, std::uint32_t r) {
        WorkArea& wa = table.work_area();
        engine::session::SettingsRestorer restore(wa.session().settings());
        wa.session().settings().deleted = false;
        v.cursor.go(r);
        if (wa.record_count() == 0) {
            v.xml.dbc_loadxml_normal(v.cursor.alias, table.alias, "1");
            return;
        }
        wa.go_top();
        const std::uint32_t first = wa.recno();
        if (wa.deleted()) table.set_deleted(first, false);
        table.go(first);
        v.cursor.go(r);
        v.xml.dbc_loadxml_normal(v.cursor.alias, table.alias, "2");
    }

    static Area& open_table(MasterVisit& v, std::string_view alias) {
        Area* a = v.rt.area(alias);
        if (!a)
            throw Error(err::kAliasNotFound, "table " + std::string(alias) + " is not open",
                        std::string(alias));
        return *a;
    }
    static void set_text(Area& a, std::uint32_t recno, std::string_view column, std::string value) {
        const int f = a.column(column);
        if (f < 0)
            throw Error(err::kFieldNotFound,
                        "field " + std::string(column) + " not found in " + a.alias, a.alias);
        a.set(recno, f, Value::character(std::move(value)));
    }

    // The received amount types enabled for the installation's own unit.
    static void amount_type(MasterVisit& v, std::uint32_t r) {
        const std::string unit(text::trim(v.rt.globals.gcsec_ejec));
        set_text(v.cursor, r, "sec_ejec", unit);
        v.store(v.table, r);
        if (r == 1) {
            Area& entities = open_table(v, "Entidad_Estado");
            auto& slot = (*v.stores)["entidad_estado|sec_ejec"];
            if (!slot)
                slot = std::make_unique<KeyedStore>(v.xml, v.rt, entities, v.cursor,
                                                    std::string("sec_ejec"));
            if (const std::uint32_t found = slot->find(r)) {
                entities.work_area().go(found);
                if (entities.work_area().deleted()) entities.set_deleted(found, false);
            } else {
                const std::uint32_t added =
                    entities.insert({{entities.column("sec_ejec"), Value::character(unit)}});
                slot->add(r, added);
            }
        }
        Area& per_unit = open_table(v, "Tipo_Monto_Ejec");
        const std::uint32_t row = v.store("Tipo_Monto_Ejec", r, "sec_ejec+tipo_monto");
        set_text(per_unit, row, "estado_envio", "A");
    }

    // A project of an entity gets its name row when it has none (live rows only).
    static void project_by_entity(MasterVisit& v, std::uint32_t r) {
        Area& names = open_table(v, "Act_Proy_Nombre");
        auto& slot = (*v.stores)["act_proy_nombre|ano_eje+act_proy"];
        if (!slot)
            slot = std::make_unique<KeyedStore>(v.xml, v.rt, names, v.cursor,
                                                std::string("ano_eje+act_proy"));
        const std::uint32_t found = slot->find(r);
        bool live = false;
        if (found) {
            names.work_area().go(found);
            live = !names.work_area().deleted();
        }
        if (!live) {
            v.cursor.go(r);
            v.xml.dbc_loadxml_normal(v.cursor.alias, names.alias, "1");
            const std::uint32_t added = names.recno();
            set_text(names, added, "estado", "A");
            set_text(names, added, "nombre", "");
            if (!found) slot->add(r, added);
        }
        v.store(v.table, r);
    }

    // The ceiling of a source of funds becomes its assigned amount; the distributed totals are
    // recomputed by the accumulation.
    static void ceiling(MasterVisit& v, std::uint32_t r) {
        v.store(v.table, r);
        Area& plan = open_table(v, "Pp_Formulacion");
        const std::uint32_t row =
            v.store("Pp_Formulacion", r,
                    "ano_eje+sec_ejec+tipo_presupuesto+origen+fuente_financ+tipo_recurso");
        const int monto = v.cursor.column("monto");
        if (monto < 0)
            throw Error(err::kFieldNotFound, "field monto not found in " + v.cursor.alias,
                        v.cursor.alias);
        v.cursor.work_area().go(r);
        const Value amount = v.cursor.work_area().get(monto);
        std::vector<std::pair<int, Value>> fields = {{plan.column("monto_asignado"), amount}};
        for (const char* c :
             {"monto_distribuido", "monto_distribuido_gasto", "monto_distribuido_ingreso"})
            fields.emplace_back(plan.column(c), Value::numeric(0));
        for (const auto& [f, value] : fields)
            if (f < 0)
                throw Error(err::kFieldNotFound,
                            "a distributed amount is missing in Pp_Formulacion", "Pp_Formulacion");
        plan.replace(row, fields);
    }

    // The stored project name carries its type and investment classification to the active
    // project rows of the same year and project (Tmp_Act_Proy rows with estado and
    // estado_envio "A").
    static void project_name(MasterVisit& v, std::uint32_t r) {
        v.store(v.table, r);
        Area* projects = v.rt.area("Tmp_Act_Proy");
        if (!projects) return;
        const std::string year = text_at(v.cursor, r, "ano_eje");
        const std::string project = text_at(v.cursor, r, "act_proy");
        static constexpr std::string_view kCarried[] = {"tipo_proyecto", "proyecto_snip",
                                                        "sector_snip", "naturaleza_snip",
                                                        "intervencion_snip"};
        std::vector<std::pair<int, Value>> fields;
        for (std::string_view c : kCarried) {
            const int from = v.cursor.column(c), to = projects->column(c);
            if (from < 0 || to < 0) continue;
            v.cursor.work_area().go(r);
            fields.emplace_back(to, v.cursor.work_area().get(from));
        }
        if (fields.empty()) return;
        for (std::uint32_t p : rows_where(*projects, false, [&](std::uint32_t p) {
                 return text_at(*projects, p, "ano_eje") == year &&
                        text_at(*projects, p, "act_proy") == project &&
                        text::trim(text_at(*projects, p, "estado")) == "A" &&
                        text::trim(text_at(*projects, p, "estado_envio")) == "A";
             }))
            projects->replace(p, fields);
    }

    // A full synchronisation, before the rows are stored.
    void synchronise(const std::string& t, Area& table, Area& cursor,
                     const std::vector<std::uint32_t>& rows) {
        const int estado = table.column("estado");
        if (estado >= 0) {
            if (is(t, "Persona")) return;
            const std::string lead = leading_field(table.primary_key);
            const Value inactive = Value::character("I");
            if (lead == "ano_eje" || lead == "sec_ejec") {
                const std::set<std::string> values = distinct(cursor, rows, lead);
                const int f = table.column(lead);
                for (std::uint32_t r : rows_where(table, false, [&](std::uint32_t r) {
                         return values.count(std::string(text::trim(text_at(table, r, f)))) > 0;
                     }))
                    table.set(r, estado, inactive);
                return;
            }
            if (is(t, "Maestro_Anexo_Cab")) {
                const std::set<std::string> years = distinct(cursor, rows, "ano_eje");
                if (Area* det = rt_.area("Maestro_Anexo_Det")) {
                    const int f = det->column("ano_eje");
                    for (std::uint32_t r : rows_where(*det, false, [&](std::uint32_t r) {
                             return years.count(std::string(text::trim(text_at(*det, r, f)))) > 0;
                         }))
                        det->set_deleted(r, true);
                }
                return;
            }
            if (table.table().fields()[static_cast<std::size_t>(estado)].type != 'C') return;
            for (std::uint32_t r : rows_where(table, false, [](std::uint32_t) { return true; }))
                table.set(r, estado, inactive);
            return;
        }
        if (!is(t, "Menus")) return;
        const std::set<std::string> ids = distinct(cursor, rows, "cmenu_id");
        auto drop = [&](Area& a, bool admin_only) {
            const int m = a.column("cmenu_id"), u = a.column("cuser_id");
            for (std::uint32_t r : rows_where(a, false, [&](std::uint32_t r) {
                     return ids.count(std::string(text::trim(text_at(a, r, m)))) &&
                            (!admin_only || text::trim(text_at(a, r, u)) == kAdministratorId);
                 }))
                a.set_deleted(r, true);
        };
        for (std::string_view g : kGrantTables)
            if (Area* grants = rt_.area(g)) drop(*grants, true);
        drop(table, false);
    }

    // The operation types are replaced as a whole by the file's: every master and detail row
    // of the code goes first.
    void clear_operation_types(Area& cursor, const std::vector<std::uint32_t>& rows) {
        const std::set<std::string> codes = distinct(cursor, rows, "cod_maestro");
        if (!codes.count("TIPO_OPERACION")) return;
        for (std::string_view name : {"Maestro", "Maestro_Detalle"})
            if (Area* a = rt_.area(name)) {
                const int f = a->column("cod_maestro");
                for (std::uint32_t r : rows_where(*a, false, [&](std::uint32_t r) {
                         return text::trim(text_at(*a, r, f)) == "TIPO_OPERACION";
                     }))
                    a->set_deleted(r, true);
            }
    }

    void row_failed(const Error& e, const std::string& t, LoadResult& result) {
        failure_ = Failure{e, t, true};
        const std::string report = guarded_report(report_fields(e, t, rt_.clock().now()));
        if (e.number() == err::kRecordInUse) {
            result = LoadResult::Locked;
            rt_.ui().message("El Registro est\xE1 en Uso - Tabla " + t,
                             std::string(kErrorReportTitle), ui::Icon::Error);
        } else {
            result = LoadResult::Rejected;
            rt_.ui().message(report, std::string(kRowErrorTitle), ui::Icon::Error);
        }
        log(report);
    }

    void commit_group(const std::string& t, LoadResult& result) {
        for (const CommitGroup& g : commit_groups())
            if (is(g.table, t) && (!g.raf_only || raf())) {
                for (std::string_view name : g.group)
                    if (!commit(name, result)) return;
                return;
            }
        commit(t, result);
    }

    // Commits one table, overriding others' conflicting changes; the first failure is noted.
    bool commit(std::string_view name, LoadResult& result) {
        Area* a = rt_.area(name);
        if (!a || a->cursor) return true;
        try {
            if (!a->work_area().commit(true, true))
                throw Error(err::kUpdateConflict, "table " + a->alias + " could not be committed",
                            a->table().name());
            return true;
        } catch (const Unwind&) {
            throw;
        } catch (...) {
            const Error e = current_exception_as_error();
            current_ = a->alias;
            if (e.number() == err::kRecordInUse)
                row_failed(e, a->alias, result);
            else
                failure_ = Failure{e, a->alias, false};
            return false;
        }
    }

    void mark_merged(LoadResult& result) {
        const int fa = registry_.column("archivo"), fe = registry_.column("arc_envio"),
                  fs = registry_.column("estado_envio");
        const std::vector<std::uint32_t> found = rows_where(registry_, false, [&](std::uint32_t r) {
            return text_at(registry_, r, fa) == archivo_ &&
                   text::iequal(text_at(registry_, r, fe), file_);
        });
        if (!found.empty()) {
            const std::uint32_t r = found.front();
            const std::string arc = text_at(registry_, r, fe);
            const std::string& processed = rt_.work.WCflagpro.empty() ? "1" : rt_.work.WCflagpro;
            registry_.replace(r, {{fs, Value::character(processed)},
                                  {fe, Value::character(text::replace_all(arc, ".XML", ".XMQ"))}});
        }
        current_ = std::string(kRegistry);
        commit(kRegistry, result);
    }

    void error_path(int level, LoadResult& result) {
        const std::string line = "ERROR AL GRABAR EL ARCHIVO : " + text::pad_right(archivo_, 40) +
                                 " en la Tabla : " + current_;
        rt_.ui().status(line, ui::Wait::Key);
        errors_ += line + "\r\n\r\n";
        undo(level);
        if (!failure_->reported) {
            std::optional<CorreoUE> own;
            CorreoUE* handler = rt_.oCorreoUE ? rt_.oCorreoUE : &own.emplace(rt_);
            const std::string report =
                handler->Error(failure_->error, failure_->error.message(), 0);
            if (!report.empty()) {
                result = LoadResult::Rejected;
                log(report);
            }
        }
        log(errors_);
    }

    // Drops the registration's buffered changes and rolls back what it wrote.
    void undo(int level) {
        for (const std::string& t : list_) {
            Area* a = rt_.area(t);
            if (a && !a->cursor) a->work_area().revert(true);
        }
        engine::session::Session& session = rt_.session();
        while (session.level() > level) session.rollback();
    }

    bool is_member(const std::string& t) {
        engine::dbc::Database* db = rt_.database();
        return db && db->table(t).has_value();
    }

    Xml& xml_;
    runtime::Runtime& rt_;
    const runtime::NameList& list_;
    const std::string& file_;
    Area& registry_;
    bool& accumulate_;
    FormulationKeys& keys_;
    std::string& errors_;
    std::string archivo_, submodulo_, current_;
    int chain_ = 0;
    std::optional<Failure> failure_;
};

}  // namespace

LoadResult Xml::dbc_loadxml_master(std::string_view file) {
    ProcedureScope scope("dbc_loadxml_master");
    LoadResult result = LoadResult::Loaded;
    bool accumulate = false;
    FormulationKeys keys;
    std::string errors;
    Area* registry = rt_.area(kRegistry);
    if (!registry) return result;
    const std::string name(file);
    const std::string& pending_flag = rt_.work.WCflagpnd.empty() ? "0" : rt_.work.WCflagpnd;
    const int fs = registry->column("estado_envio"), fm = registry->column("modulo"),
              fe = registry->column("arc_envio");
    const std::vector<std::uint32_t> pending = rows_where(*registry, false, [&](std::uint32_t r) {
        return text::trim(text_at(*registry, r, fs)) == pending_flag &&
               text::trim(text_at(*registry, r, fm)) == "TM" &&
               text::iequal(text_at(*registry, r, fe), name);
    });
    // The list is copied: a handler's answer may release the engine's lists.
    const runtime::NameList list = rt_.lists.oCollectionMaster;
    for (std::uint32_t r : pending)
        Registration(*this, rt_, list, name, *registry, r, accumulate, keys, errors).run(result);
    return result;
}

}  // namespace zorp::zpcorreo
