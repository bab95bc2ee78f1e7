// The loaders a committed formulation file starts (CorreoUE::acumula_mfp, carga_fichas). Each
// works through second instances of its tables, opened and closed here, in a transaction of
// its own: a failure rolls back only the loader's changes, the merged file stays committed.
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/formulation.h"
#include "libs/zpcorreo/xml.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/statements.h"
#include "platform/text.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace zorp::zpcorreo {

using engine::Value;
using runtime::Area;

namespace {

// The second instances of one loader: opened shared, table-buffered, in the given orders;
// whatever is still pending when they close is dropped.
class Instances {
  public:
    explicit Instances(runtime::Runtime& rt) : rt_(rt) {}
    ~Instances() { close(); }
    Instances(const Instances&) = delete;
    Instances& operator=(const Instances&) = delete;

    Area& open(std::string_view table, std::string_view alias, std::string_view order) {
        engine::dbc::Database* db = rt_.database();
        const auto member = db ? db->table(table) : std::nullopt;
        if (!member)
            throw Error(err::kFileNotFound,
                        "table " + std::string(table) + " is not in the database",
                        std::string(table));
        std::optional<Xml> own;
        Xml& xml = rt_.oCorreoXML ? *rt_.oCorreoXML : own.emplace(rt_);
        opened_.emplace_back(alias);
        Area& a = xml.open_member(std::string(alias), *member, false);
        a.set_order(order);
        return a;
    }

    void close() {
        for (const std::string& alias : opened_)
            if (Area* a = rt_.area(alias)) {
                a->work_area().revert(true);
                rt_.close(alias);
            }
        opened_.clear();
    }

  private:
    runtime::Runtime& rt_;
    std::vector<std::string> opened_;
};

// A loader's run: its transaction, its commits, and its failures (a failed commit is shown and
// rolls the loader back; an error goes to the transmission object's handler after the same).
class LoaderRun {
  public:
    LoaderRun(runtime::Runtime& rt, CorreoUE& correo, std::string_view procedure)
        : rt_(rt), correo_(correo), procedure_(procedure), level_(rt.session().level()) {}

    template <class Body>
    void operator()(Body&& body) {
        ProcedureScope scope(procedure_);
        Instances instances(rt_);
        try {
            if (!body(instances)) undo(instances);
            instances.close();
            return;
        } catch (const Unwind&) {
            undo(instances);
            throw;
        } catch (...) {
            const Error e = current_exception_as_error();
            undo(instances);
            const std::string report = correo_.Error(e, procedure_, 0);
            log(report);
        }
    }

    // Commits the instances in order; false after showing the first that failed.
    bool commit(std::initializer_list<Area*> areas) {
        for (Area* a : areas) {
            std::string why;
            try {
                if (a->work_area().commit(true, true)) continue;
            } catch (const Unwind&) {
                throw;
            } catch (...) {
                why = current_exception_as_error().message();
            }
            const std::string line = "ERROR AL GRABAR en la Tabla : " + a->alias;
            rt_.ui().status(line, ui::Wait::Key);
            log(why.empty() ? line : line + ": " + why);
            return false;
        }
        return true;
    }

    void begin() { rt_.session().begin_transaction(); }
    void end() { rt_.session().end_transaction(); }

  private:
    void undo(Instances& instances) {
        instances.close();
        engine::session::Session& s = rt_.session();
        while (s.level() > level_) s.rollback();
    }
    void log(const std::string& text) {
        if (text.empty() || rt_.work.WCLogError.empty()) return;
        registralog(text, path::concat(rt_.work.WCpathCor, rt_.work.WCLogError));
    }

    runtime::Runtime& rt_;
    CorreoUE& correo_;
    std::string procedure_;
    int level_;
};

// Reads rows' fields from their images as the work area holds them (buffered changes
// included), one look-up a row instead of a move and a field read per column.
class RowReader {
  public:
    explicit RowReader(Area& a) : a_(a), fields_(a.table().fields()) {}
    // The rows to read (the count as the work area sees it now).
    std::uint32_t count() { return a_.work_area().record_count(); }
    // Reads row `recno`; false when it is marked deleted.
    bool at(std::uint32_t recno) {
        engine::session::WorkArea& wa = a_.work_area();
        wa.go(recno);
        image_ = wa.record();
        return image_[0] != '*';
    }
    int field(std::string_view column) const { return formulation::column_of(a_, column); }
    std::string_view text(int f) const {
        const auto& d = fields_[static_cast<std::size_t>(f)];
        return {image_ + d.offset, static_cast<std::size_t>(d.width)};
    }
    double number(int f) const {
        const auto t = text(f);
        char buf[40];
        const std::size_t n = std::min(t.size(), sizeof buf - 1);
        std::copy_n(t.data(), n, buf);
        buf[n] = '\0';
        return std::strtod(buf, nullptr);
    }

  private:
    Area& a_;
    const std::vector<engine::format::Field>& fields_;
    const char* image_ = nullptr;
};

// The concatenation of some fields of the current row.
std::string key_of(const RowReader& r, const std::vector<int>& fields) {
    std::string k;
    for (int f : fields) k += r.text(f);
    return k;
}

std::vector<int> fields_of(const RowReader& r, std::initializer_list<std::string_view> columns) {
    std::vector<int> out;
    for (std::string_view c : columns) out.push_back(r.field(c));
    return out;
}

// The stage of a row (ano_eje+sec_ejec+tipo_presupuesto), compared in place.
class StageOf {
  public:
    StageOf(const RowReader& r, std::string_view stage)
        : fields_(fields_of(r, {"ano_eje", "sec_ejec", "tipo_presupuesto"})), stage_(stage) {}
    bool operator()(const RowReader& r) const {
        std::string_view rest = stage_;
        for (int f : fields_) {
            const std::string_view t = r.text(f);
            if (rest.substr(0, t.size()) != t) return false;
            rest.remove_prefix(std::min(t.size(), rest.size()));
        }
        return rest.empty();
    }

  private:
    std::vector<int> fields_;
    std::string_view stage_;
};

// A ceiling's distributed amounts, recomputed from zero.
struct Ceiling {
    std::uint32_t recno;
    double expense = 0, income = 0;
};
// The rows of one stage are told apart by the few fields after the stage: short keys.
using Ceilings = std::unordered_map<std::string, Ceiling>;
std::vector<int> source_fields(const RowReader& r) {
    return fields_of(r, {"origen", "fuente_financ", "tipo_recurso"});
}

// The live ceilings of a formulation instance of the stage, by source (and project type).
Ceilings ceilings_of(Area& a, const std::string& stage, bool by_project_type) {
    RowReader r(a);
    const StageOf in_stage(r, stage);
    std::vector<int> key = source_fields(r);
    if (by_project_type) key.push_back(r.field("tipo_act_proy"));
    Ceilings out;
    const std::uint32_t n = r.count();
    for (std::uint32_t recno = 1; recno <= n; ++recno)
        if (r.at(recno) && in_stage(r)) out.emplace(key_of(r, key), Ceiling{recno});
    return out;
}

// In row order: the buffer keeps its changes sorted by row.
void write_ceilings(Area& a, const Ceilings& ceilings) {
    const int fg = formulation::column_of(a, "monto_distribuido_gasto"),
              fi = formulation::column_of(a, "monto_distribuido_ingreso");
    std::vector<const Ceiling*> rows;
    rows.reserve(ceilings.size());
    for (const auto& [key, c] : ceilings) rows.push_back(&c);
    std::sort(rows.begin(), rows.end(),
              [](const Ceiling* x, const Ceiling* y) { return x->recno < y->recno; });
    for (const Ceiling* c : rows)
        a.replace(c->recno, {{fg, Value::numeric(formulation::cents(c->expense))},
                             {fi, Value::numeric(formulation::cents(c->income))}});
}

constexpr std::string_view kSheetTables[][3] = {
    {"Pp_Proy_Comp_Cab", "pp_comp_cab", "comp_secca"},
    {"Pp_Proy_Comp_Fte", "pp_comp_fte", "comp_fte"},
    {"Pp_Proy_Comp_Det", "pp_comp_det", "comp_det"},
    {"Pp_Proy_Entidad_Cab", "pp_entidad_cab", "ent_cab"},
    {"Pp_Proy_Entidad_Det", "pp_entidad_det", "ent_det"},
    {"Pp_Resultado_Cab", "resultado_cab", "resul_cab"},
    {"Pp_Resultado_Obj", "resultado_obj", "resul_onj"},
    {"Pp_Resultado_Ind", "resultado_ind", "resul_ind"},
};
constexpr std::size_t kUnitSheets = 5;  // the first five need the project's goal

// The rest of each sheet table's key after year, level, unit and budget type.
const std::vector<std::vector<std::string_view>>& sheet_keys() {
    static const std::vector<std::vector<std::string_view>> keys = {
        {"funcion", "programa", "sub_programa", "act_proy", "tipo_detalle_proy", "sec_cabecera"},
        {"funcion", "programa", "sub_programa", "act_proy", "fuente_financ"},
        {"funcion", "programa", "sub_programa", "act_proy", "sec_detalle"},
        {"funcion", "programa", "sub_programa", "act_proy", "sec_cabecera"},
        {"funcion", "programa", "sub_programa", "act_proy", "sec_cabecera", "tipo_detalle_entidad",
         "sec_detalle"},
        {"sec_cabecera"},
        {"sec_cabecera", "sec_objetivo"},
        {"sec_cabecera", "sec_objetivo", "sec_indicador"},
    };
    return keys;
}

// The goals of the next stage, by year+unit+type+funcion+programa+sub_programa+act_proy,
// read in the merge's own instance (the file's goals are committed there), or in one of the
// loader's when the merge has none open (a loader run by hand).
std::unordered_set<std::string> goals_of(runtime::Runtime& rt, Instances& in,
                                         const std::string& stage) {
    Area* goals = rt.area("Pp_Meta");
    if (!goals) goals = &in.open("Pp_Meta", "pp_me", "act_proy");
    RowReader r(*goals);
    const std::vector<int> key = fields_of(r, {"ano_eje", "sec_ejec", "tipo_presupuesto", "funcion",
                                               "programa", "sub_programa", "act_proy"});
    std::unordered_set<std::string> out;
    const std::uint32_t n = r.count();
    for (std::uint32_t recno = 1; recno <= n; ++recno) {
        if (!r.at(recno)) continue;
        std::string k = key_of(r, key);
        if (k.compare(0, stage.size(), stage) == 0) out.insert(std::move(k));
    }
    return out;
}

// Copies the sheets of `lpkey` in table `a` under stage `next`, where none is yet.
void carry_sheets(Area& a, const std::vector<std::string_view>& rest, const std::string& lpkey,
                  const std::string& next, const std::unordered_set<std::string>* goals) {
    RowReader r(a);
    std::vector<int> key = fields_of(r, {"ano_eje", "tipo_ue", "sec_ejec", "tipo_presupuesto"});
    for (std::string_view c : rest) key.push_back(r.field(c));
    const std::vector<int> goal_key = fields_of(
        r, goals ? std::initializer_list<std::string_view>{"ano_eje", "sec_ejec", "funcion",
                                                           "programa", "sub_programa", "act_proy"}
                 : std::initializer_list<std::string_view>{});
    const int type = r.field("tipo_presupuesto");
    const auto& fields = a.table().fields();
    // The live keys, and the rows to carry, in key order.
    std::unordered_set<std::string> live;
    std::vector<std::pair<std::string, std::uint32_t>> carried;
    const std::uint32_t n = r.count();
    for (std::uint32_t recno = 1; recno <= n; ++recno) {
        if (!r.at(recno)) continue;
        std::string k = key_of(r, key);
        if (k.compare(0, lpkey.size(), lpkey) == 0) {
            if (goals) {
                const std::string year(r.text(goal_key[0])), unit(r.text(goal_key[1]));
                std::string goal = year + unit + next;
                for (std::size_t i = 2; i < goal_key.size(); ++i) goal += r.text(goal_key[i]);
                if (!goals->count(goal)) {
                    live.insert(std::move(k));
                    continue;
                }
            }
            carried.emplace_back(k, recno);
        }
        live.insert(std::move(k));
    }
    std::sort(carried.begin(), carried.end());
    const std::size_t at = 4 + 2 + 6;  // the budget type's place in the key
    for (const auto& [k, recno] : carried) {
        std::string copy = k;
        copy.replace(at, 2, next);
        if (!live.insert(copy).second) continue;
        std::vector<std::pair<int, Value>> values;
        engine::session::WorkArea& wa = a.work_area();
        wa.go(recno);
        for (int f = 0; f < a.table().field_count(); ++f)
            if (!fields[static_cast<std::size_t>(f)].is_memo()) values.emplace_back(f, wa.get(f));
        for (auto& [f, v] : values)
            if (f == type) v = Value::character(next);
        a.insert(values);
    }
}

}  // namespace

void CorreoUE::acumula_mfp(std::string_view lpkey) {
    const std::string stage(lpkey);
    LoaderRun run(rt_, *this, "acumula_mfp");
    run([&](Instances& in) {
        Area& incomes = in.open("Pp_Formulacion_Ingresos", "pp_form_ing", "fp_ingreso");
        Area& expenses = in.open("Pp_Formulacion_Gastos", "pp_form_gto", "fp_gasto");
        Area& plan = in.open("Pp_Formulacion", "pp_form", "fp_ejec");
        Area& by_type = in.open("Pp_Formulacion_Tap", "pp_form_tap", "fp_ejec");
        Area& goals = in.open("Pp_Meta", "pp_me", "sec_meta");
        run.begin();
        // The stage's ceilings start from zero and take the stage's lines.
        auto ceilings = ceilings_of(plan, stage, false);
        auto typed = ceilings_of(by_type, stage, true);

        std::unordered_map<std::string, char> project_type;  // by the stage's goal
        {
            RowReader r(goals);
            const StageOf in_stage(r, stage);
            const int goal = r.field("sec_meta"), act_proy = r.field("act_proy");
            const std::uint32_t n = r.count();
            for (std::uint32_t recno = 1; recno <= n; ++recno)
                if (r.at(recno) && in_stage(r))
                    project_type.emplace(r.text(goal), r.text(act_proy)[0]);
        }
        {
            RowReader r(expenses);
            const StageOf in_stage(r, stage);
            const std::vector<int> source = source_fields(r);
            const int goal = r.field("sec_meta"), amount = r.field("monto");
            const std::uint32_t n = r.count();
            std::string k;
            for (std::uint32_t recno = 1; recno <= n; ++recno) {
                if (!r.at(recno) || !in_stage(r)) continue;
                const double monto = r.number(amount);
                k = key_of(r, source);
                if (auto c = ceilings.find(k); c != ceilings.end()) c->second.expense += monto;
                const auto p = project_type.find(std::string(r.text(goal)));
                k += p == project_type.end() ? ' ' : p->second;
                if (auto t = typed.find(k); t != typed.end()) t->second.expense += monto;
            }
        }
        {
            RowReader r(incomes);
            const StageOf in_stage(r, stage);
            const std::vector<int> source = source_fields(r);
            const int amount = r.field("monto");
            const std::uint32_t n = r.count();
            for (std::uint32_t recno = 1; recno <= n; ++recno)
                if (r.at(recno) && in_stage(r))
                    if (auto c = ceilings.find(key_of(r, source)); c != ceilings.end())
                        c->second.income += r.number(amount);
        }
        write_ceilings(plan, ceilings);
        write_ceilings(by_type, typed);
        if (!run.commit({&plan, &by_type})) return false;
        run.end();
        return true;
    });
}

void CorreoUE::carga_fichas(std::string_view lpkey) {
    const std::string key(lpkey);
    LoaderRun run(rt_, *this, "carga_fichas");
    run([&](Instances& in) {
        std::vector<Area*> sheets;
        for (const auto& t : kSheetTables) sheets.push_back(&in.open(t[0], t[1], t[2]));
        run.begin();
        if (key.size() < 14)
            throw zorp::Error(err::kGeneric,
                              "the sheet key " + key + " is shorter than 14 characters");
        const std::string year = key.substr(0, 4), unit = key.substr(6, 6);
        const std::string next = formulation::digits(std::atoi(key.substr(12, 2).c_str()) + 10, 2);
        const std::unordered_set<std::string> goals = goals_of(rt_, in, year + unit + next);
        for (std::size_t i = 0; i < sheets.size(); ++i)
            carry_sheets(*sheets[i], sheet_keys()[i], key, next,
                         i < kUnitSheets ? &goals : nullptr);
        bool committed = true;
        for (Area* a : sheets)
            if (committed) committed = run.commit({a});
        if (!committed) return false;
        run.end();
        return true;
    });
}

}  // namespace zorp::zpcorreo
