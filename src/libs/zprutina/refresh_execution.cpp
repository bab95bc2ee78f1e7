// The refresh actions of the budget execution: amounts and columns a newer version requires
// to be filled, the monthly accumulation rows, the quarterly programming built from the
// accumulations, and the element-by-group rows.
#include "libs/zprutina/refresh.h"

#include "platform/text.h"

#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

namespace zorp::zprutina::refresh {

namespace {

std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// True when the row's `column` holds `value` (texts right-trimmed); false when it is missing.
bool holds(runtime::Area& a, std::uint32_t r, std::string_view column, std::string_view value) {
    const int f = a.column(column);
    if (f < 0) return false;
    const engine::Value v = a.table().get(r, f);
    return v.is_text() && text::rtrim(v.text()) == value;
}

// Rows of the execution year and the unit.
bool of_unit(Context& c, runtime::Area& a, std::uint32_t r) {
    return holds(a, r, "ano_eje", text::trim(c.rt.globals.gcano_eje)) &&
           holds(a, r, "sec_ejec", text::trim(c.rt.globals.gcsec_ejec));
}

// Copies the named columns of a source row into `row` where the target table has them.
void copy_columns(runtime::Area& from, std::uint32_t r, runtime::Area& to,
                  const std::vector<std::string>& columns,
                  std::vector<std::pair<int, engine::Value>>& row) {
    for (const std::string& name : columns) {
        const int f = from.column(name), g = to.column(name);
        if (f >= 0 && g >= 0) row.emplace_back(g, from.table().get(r, f));
    }
}

}  // namespace

void upd_ejecucion_mpp(Context& c) {
    std::vector<std::string> amounts = {"presupuesto", "modificacion"};
    for (int m = 1; m <= 12; ++m) amounts.push_back("m" + two(m));
    for (const char* name : {"Ingreso", "Gasto"}) {
        runtime::Area& a = c.table(name);
        std::vector<int> fields;
        for (const std::string& col : amounts)
            if (const int f = a.column(col); f >= 0) fields.push_back(f);
        c.run(std::string("REPLACE ") + name, [&] {
            for (std::uint32_t r : visible_rows(a)) {
                std::vector<std::pair<int, engine::Value>> zeros;
                for (int f : fields)
                    if (a.table().get(r, f).is_null())
                        zeros.emplace_back(f, engine::Value::numeric(0));
                if (!zeros.empty()) a.replace(r, zeros);  // one write for the row's nulls
            }
        });
    }
}

void upd_entidad_inversionista(Context& c) {
    runtime::Area& e = c.table("Entidad_Inversionista");
    c.run("REPLACE publica_otras", [&] { fill_from(e, "publica_otras", "publica_financiera"); });
    c.run("REPLACE no_financiero_internacional",
          [&] { fill_from(e, "no_financiero_internacional", "financiero_internacional"); });
}

void upd_acumulado_pto(Context& c) {
    runtime::Area& acc = c.table("Acumulado_Mensual_Presupuesto");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    // SELECT DISTINCT origen, fuente_financ over the four execution tables of the year and unit.
    std::set<std::pair<std::string, std::string>> pairs;
    bool listed = c.run("SELECT DISTINCT origen, fuente_financ", [&] {
        for (const char* name : {"Gasto", "Ingreso", "Gasto_Acumulado", "Ingreso_Acumulado"}) {
            QueryTable t(c, name);
            for (std::uint32_t r : visible_rows(*t))
                if (of_unit(c, *t, r))
                    pairs.emplace(text_of(*t, r, "origen"), text_of(*t, r, "fuente_financ"));
        }
    });
    if (!listed) return;
    c.run("INSERT INTO Acumulado_Mensual_Presupuesto", [&] {
        RowIndex index(acc, {"ano_eje", "sec_ejec", "origen", "fuente_financ", "trimestre", "mes"});
        for (const auto& [origen, fuente] : pairs)
            for (int q = 1; q <= 4; ++q)
                for (int m = 1; m <= 12; ++m)
                    index.ensure({{"ano_eje", year},
                                  {"sec_ejec", unit},
                                  {"origen", origen},
                                  {"fuente_financ", fuente},
                                  {"trimestre", std::to_string(q)},
                                  {"mes", two(m)}});
    });
}

void upd_ejecucion_presupuesto_det(Context& c) {
    runtime::Area& t = c.table("Tmp_Ejecucion_Presupuesto_Det");
    const auto& g = c.rt.globals;
    c.run("DELETE FROM Tmp_Ejecucion_Presupuesto_Det", [&] {
        if (text::trim(g.gcano_eje) != "2005") return;
        for (std::uint32_t r : visible_rows(t))
            if (holds(t, r, "ano_eje", "2005") && holds(t, r, "codigo", "EP4") &&
                holds(t, r, "secuencia", "0099"))
                t.set_deleted(r, true);
    });
    c.run("REPLACE monto_03", [&] {
        if (text::trim(g.gctipo_unidad) != "M") return;
        const int m1 = t.column("monto_01"), m3 = t.column("monto_03");
        if (m1 < 0 || m3 < 0) return;
        using Group = std::tuple<std::string, std::string, std::string>;
        auto group_of = [&](std::uint32_t r) {
            return Group{text_of(t, r, "ano_eje"), text_of(t, r, "tipo_ue"),
                         text_of(t, r, "sec_ejec")};
        };
        // The EP4 rows of the years up to 2004 by year, level and unit, and the groups in
        // which some row (of any code) has a third amount.
        std::map<Group, std::vector<std::uint32_t>> ep4;
        std::set<Group> with_third;
        const std::vector<std::uint32_t> rows = visible_rows(t);
        for (std::uint32_t r : rows) {
            const Group key = group_of(r);
            if (std::get<0>(key) <= "2004" && holds(t, r, "codigo", "EP4")) ep4[key].push_back(r);
            const engine::Value v = t.table().get(r, m3);
            if (!v.is_null() && v.as_number() != 0) with_third.insert(key);
        }
        // One step: a line with a third amount marks its group as done for the next run.
        for (const auto& [key, list] : ep4) {
            if (with_third.count(key)) continue;
            for (std::uint32_t r : list) {
                const engine::Value first = t.table().get(r, m1);
                if (!(first == t.table().get(r, m3))) t.set(r, m3, first);
            }
        }
    });
}

void upd_cta_cte(Context& c) {
    runtime::Area& t = c.table("Cta_Cte");
    c.run("REPLACE estado", [&] { fill_empty(t, "estado", "A"); });
}

namespace {

// One side of the quarterly programming: accumulations into programming rows.
struct ProgrammingSide {
    std::string_view accumulation, programming;
    std::vector<std::string_view> key;  // without trimestre and mes, which close every key
};

const ProgrammingSide kExpense{
    "Gasto_Acumulado",
    "Programacion_Trimestral_Gasto",
    {"ano_eje", "sec_ejec", "origen", "fuente_financ", "tipo_recurso", "sec_func", "categ_gasto",
     "grupo_gasto", "modalidad_gasto", "elemento_gasto"}};
const ProgrammingSide kIncome{
    "Ingreso_Acumulado",
    "Programacion_Trimestral_Ingreso",
    {"ano_eje", "sec_ejec", "origen", "fuente_financ", "tipo_recurso", "clase_ingreso",
     "tipo_ingreso", "sub_tipo_ingreso", "elemento_ingreso"}};

int quarter_of(const std::string& month) {
    return (std::atoi(month.c_str()) + 2) / 3;
}

std::set<std::string> quarters_of_year(Context& c, runtime::Area& a) {
    std::set<std::string> out;
    for (std::uint32_t r : visible_rows(a))
        if (holds(a, r, "ano_eje", text::trim(c.rt.globals.gcano_eje)))
            out.insert(text_of(a, r, "trimestre"));
    return out;
}

// The accumulation rows of the year whose month falls in quarter `q`.
std::vector<std::uint32_t> rows_of_quarter(Context& c, runtime::Area& acc, const std::string& q) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t r : visible_rows(acc))
        if (holds(acc, r, "ano_eje", text::trim(c.rt.globals.gcano_eje)) &&
            std::to_string(quarter_of(text_of(acc, r, "mes"))) == q)
            out.push_back(r);
    return out;
}

// Builds quarter `q`'s programming of one side from its accumulation rows: a row per key,
// its amount the programmed amount, added to the amount of a row the key has already.
void build_quarter(Context& c, const ProgrammingSide& side, const std::string& q) {
    runtime::Area& acc = c.table(side.accumulation);
    runtime::Area& prog = c.table(side.programming);
    std::vector<std::string_view> key = side.key;
    key.push_back("trimestre");
    key.push_back("mes");
    RowIndex index(prog, key);
    const int amount = prog.column("monto"), programmed = acc.column("programacion");
    // The accumulation row's columns the programming has, but for its own amount columns.
    std::vector<std::string> copied;
    for (int f = 0; f < acc.column_count(); ++f)
        if (f != programmed) copied.push_back(acc.column_name(f));
    for (std::uint32_t r : rows_of_quarter(c, acc, q)) {
        const engine::Value value =
            programmed >= 0 ? acc.table().get(r, programmed) : engine::Value::numeric(0);
        const double add = value.is_null() ? 0 : value.as_number();
        std::vector<std::string> values;
        for (std::string_view k : side.key) values.push_back(text_of(acc, r, k));
        values.push_back(q);
        values.push_back(text_of(acc, r, "mes"));
        if (const std::uint32_t found = index.find(values)) {
            if (amount < 0) continue;
            const engine::Value old = prog.table().get(found, amount);
            prog.set(found, amount,
                     engine::Value::numeric((old.is_null() ? 0 : old.as_number()) + add));
            continue;
        }
        std::vector<std::pair<int, engine::Value>> row;
        copy_columns(acc, r, prog, copied, row);
        std::erase_if(row, [&](const auto& p) {
            return p.first == amount || p.first == prog.column("trimestre") ||
                   p.first == prog.column("archivo");
        });
        if (const int f = prog.column("trimestre"); f >= 0)
            row.emplace_back(f, engine::Value::character(q));
        if (amount >= 0) row.emplace_back(amount, engine::Value::numeric(add));
        index.add(values, prog.insert(row));
    }
}

}  // namespace

void upd_programacion(Context& c) {
    std::set<std::string> accumulated, programmed;
    c.run("SELECT DISTINCT trimestre", [&] {
        accumulated = quarters_of_year(c, c.table(kExpense.accumulation));
        programmed = quarters_of_year(c, c.table(kExpense.programming));
    });
    for (const std::string& q : accumulated) {
        if (q.empty() || programmed.count(q)) continue;
        // A quarter none of whose accumulation rows has its month would build no expense
        // programming, and its income programming would be added again by every later run.
        if (rows_of_quarter(c, c.table(kExpense.accumulation), q).empty()) continue;
        // Both sides of the quarter in one step: its expense programming marks it as built.
        c.run("INSERT INTO Programacion_Trimestral", [&] {
            build_quarter(c, kExpense, q);
            build_quarter(c, kIncome, q);
        });
    }
}

void upd_elemento_grupo_gasto(Context& c) {
    runtime::Area& groups = c.table("Elemento_Grupo_Gasto");
    runtime::Area& elements = c.table("Elemento_Gasto");
    const std::vector<std::string_view> key = {"ano_eje", "categ_gasto", "grupo_gasto",
                                               "elemento_gasto"};
    c.run("INSERT INTO Elemento_Grupo_Gasto", [&] {
        RowIndex index(groups, key);
        for (std::uint32_t r : visible_rows(elements)) {
            if (text_of(elements, r, "ano_eje") <= "2004") continue;
            std::vector<Put> k;
            for (std::string_view col : key) k.push_back({col, text_of(elements, r, col)});
            index.ensure(k, {{"estado", text_of(elements, r, "estado")}});
        }
    });
}

void upd_tipo_recurso(Context& c) {
    runtime::Area& t = c.table("Tipo_Recurso");
    c.run("REPLACE concepto_transferencia", [&] {
        const int f = t.column("concepto_transferencia");
        if (f < 0 || !is_character(t, "concepto_transferencia")) return;
        for (std::uint32_t r : visible_rows(t))
            if (holds(t, r, "tipo_recurso", "0") && text_of(t, r, "concepto_transferencia") != "0")
                t.set(r, f, engine::Value::character("0"));
    });
}

}  // namespace zorp::zprutina::refresh
