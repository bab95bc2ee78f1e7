// update_oper_temp: OPERACION_TEMP, the classifier, sequence and phase combinations of the
// year's operations, with the "999" rows of classifiers that have no sequence "000".
#include "libs/zprutina/txt_update_internal.h"
#include "platform/error.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <array>
#include <map>
#include <set>

namespace zorp::zprutina {

namespace txt {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

namespace {

// The live rows of `a` whose `ano_eje` is `year`, as the values of `fields`.
std::vector<std::vector<std::string>> rows_of(Area& a, const std::string& year,
                                              const std::vector<std::string_view>& fields) {
    // The rows are read by record number, so the result does not depend on the area's current
    // order.
    WorkArea& wa = a.work_area();
    const int ano = column_of(a, "ano_eje");
    std::vector<int> f;
    for (std::string_view name : fields) f.push_back(column_of(a, name));
    std::vector<std::vector<std::string>> out;
    const std::uint32_t count = wa.record_count();
    for (std::uint32_t r = 1; r <= count; ++r) {
        wa.go(r);
        // Going to a row by number also reaches deleted ones, hence the explicit test.
        if (wa.deleted() || wa.get(ano).text() != year) continue;
        std::vector<std::string> values;
        for (int i : f) values.push_back(wa.get(i).text());
        out.push_back(std::move(values));
    }
    return out;
}

using Combination = std::array<std::string, 5>;  // ano_eje, ciclo, clasificador, secuencia, fase

// The distinct combinations of the year's operations with their phases (the phase's
// ano_eje + operacion + ciclo equal to the operation's), in the order of their five values.
std::set<Combination> combinations(Area& operacion, Area& fase, const std::string& year) {
    // A multimap, because several operations may share one key with different classifiers. Year
    // 2024, operacion 0001 and ciclo G make the key "20240001G".
    std::multimap<std::string, std::pair<std::string, std::string>> operations;
    for (auto& o : rows_of(operacion, year, {"ano_eje", "operacion", "ciclo", "clasificador"}))
        operations.emplace(o[0] + o[1] + o[2], std::pair{o[2], o[3]});
    std::set<Combination> out;
    for (auto& p : rows_of(fase, year, {"ano_eje", "operacion", "ciclo", "secuencia", "fase"})) {
        // Each phase is paired with every operation of its key; a phase without an operation adds
        // nothing, and the set drops repeats.
        const auto [from, to] = operations.equal_range(p[0] + p[1] + p[2]);
        for (auto it = from; it != to; ++it)
            out.insert({year, it->second.first, it->second.second, p[3], p[4]});
    }
    return out;
}

void rebuild_year(Statements& run, Area& operacion, Area& fase, Area& temp, Area& gasto,
                  Area& ingreso, const std::string& year) {
    std::set<Combination> found;
    run("SELECT DISTINCT ... INTO CURSOR", [&] { found = combinations(operacion, fase, year); });
    WorkArea& wa = temp.work_area();
    // The fields follow the order of Combination, because `insert` pairs value i with field i.
    const std::array<int, 5> f = {column_of(temp, "ano_eje"), column_of(temp, "ciclo"),
                                  column_of(temp, "clasificador"), column_of(temp, "secuencia"),
                                  column_of(temp, "fase")};
    run("DELETE FROM Operacion_Temp", [&] {
        const std::uint32_t count = wa.record_count();
        for (std::uint32_t r = 1; r <= count; ++r) {
            wa.go(r);
            if (!wa.deleted() && wa.get(f[0]).text() == year) wa.delete_record();
        }
    });
    const auto insert = [&](const Combination& c) {
        std::vector<std::pair<int, Value>> row;
        for (std::size_t i = 0; i < c.size(); ++i) row.emplace_back(f[i], Value::character(c[i]));
        wa.insert(row);
    };
    // These rows must be in place before the "999" steps, which seek sequence "000" among them.
    run("INSERT INTO Operacion_Temp", [&] {
        for (const Combination& c : found) insert(c);
    });
    // A classifier with no combination of sequence "000" gets the "999" rows of its cycle.
    const auto nines = [&](Area& source, std::string_view ciclo,
                           const std::vector<std::string_view>& parts,
                           std::vector<std::string_view> phases) {
        for (auto& parts_of : rows_of(source, year, parts)) {
            std::string c;
            for (const std::string& p : parts_of) c += p;
            // The parts are joined without separators; a source row that joins to six zeros gets
            // no rows.
            if (c == "000000") continue;
            // The key stops at the sequence and leaves the phase off, so a row of any phase is
            // enough: for classifier 531120 in cycle G of 2024 it is "2024G531120000". `temp` must
            // be in the order of its "clasif" tag.
            if (wa.seek(Value::character(year + std::string(ciclo) + c + "000"))) continue;
            // One row is added per phase, so an expense classifier without "000" gets five and an
            // income one two.
            for (std::string_view phase : phases)
                insert({year, std::string(ciclo), c, "999", std::string(phase)});
        }
    };
    run("INSERT INTO Operacion_Temp (999 gasto)", [&] {
        nines(gasto, "G", {"categ_gasto", "grupo_gasto", "modalidad_gasto", "elemento_gasto"},
              {"C", "D", "G", "P", "R"});
    });
    run("INSERT INTO Operacion_Temp (999 ingreso)", [&] {
        nines(ingreso, "I",
              {"clase_ingreso", "tipo_ingreso", "sub_tipo_ingreso", "elemento_ingreso"},
              {"D", "R"});
    });
}

}  // namespace

bool rebuild_oper_temp(ZorpRutina& rutina, Statements& run, OpenTables& open,
                       const std::vector<std::string>& years) {
    // Each table is tried only if the one before it opened, so the test of the last covers all
    // five. The first two need no tag because they are read by record number.
    Area* operacion = open.open(rutina, "OPERACION", "");
    Area* fase = operacion ? open.open(rutina, "OPERACION_FASE", "") : nullptr;
    Area* temp = fase ? open.open(rutina, "OPERACION_TEMP", "clasif") : nullptr;
    Area* gasto = temp ? open.open(rutina, "ELEMENTO_GASTO", "elemento") : nullptr;
    Area* ingreso = gasto ? open.open(rutina, "ELEMENTO_INGRESO", "elemento") : nullptr;
    if (!ingreso) return false;
    rutina.runtime().ui().status("Actualizando Tabla OPERACION_TEMP.....");
    engine::session::Settings& settings = rutina.runtime().session().settings();
    // Puts the caller's settings back on every way out, also when a statement throws.
    engine::session::SettingsRestorer restore(settings);
    // Makes the seeks pass over deleted rows, so the year's old rows just marked deleted do not
    // count as sequence "000".
    settings.deleted = true;
    // Lets a seek match on the front of a key, which the search without a phase relies on.
    settings.exact = false;
    for (const std::string& year : years)
        rebuild_year(run, *operacion, *fase, *temp, *gasto, *ingreso, year);
    return true;
}

}  // namespace txt

// Rebuilds one year in a transaction of its own. Without a database, and with none after opendbc,
// it returns having changed nothing.
void ZorpRutina::update_oper_temp(std::string_view year) {
    ProcedureScope scope("update_oper_temp");
    Statements run = statements();
    if (!rt_.database()) opendbc("0");
    if (!rt_.database()) return;
    // Declared before the transaction and so destroyed after it: on an early return the rollback
    // runs while the tables are still open.
    txt::OpenTables open(rt_);
    engine::session::Session& session = rt_.session();
    // Taken before the transaction begins, so a rollback stops at the level the caller was on.
    const int outer = session.level();
    session.begin_transaction();
    txt::Transaction tx(session, outer);
    if (!txt::rebuild_oper_temp(*this, run, open, {std::string(year)})) return;
    // If the commit does not succeed, the method leaves before the pack, and `tx`, still open,
    // rolls back.
    if (!run("END TRANSACTION", [&] { tx.end(); })) return;
    run("PACK", [&] { open.pack("OPERACION_TEMP"); });
}

}  // namespace zorp::zprutina
