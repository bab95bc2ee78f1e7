// The goal actions: states and initial quantities of the goals (UPD_META), the working copies
// of the active goals and their functional chains (UPD_TMP_META), and the distributed amounts
// of the formulation goals (UPD_PP_META).
#include "libs/zprutina/refresh_plan.h"

#include "platform/text.h"

#include <algorithm>

namespace zorp::zprutina::refresh {

namespace {

// The row's text of a concatenation of fields, padded as stored: the key of an order.
std::string stored_key(runtime::Area& area, std::uint32_t recno,
                       const std::vector<std::string_view>& columns) {
    std::string k;
    for (std::string_view c : columns) {
        const engine::Value v = value_of(area, recno, c);
        if (v.is_text()) k += v.text();
    }
    return k;
}

}  // namespace

void upd_meta(Context& c) {
    runtime::Area& meta = c.table("Meta");
    runtime::Area& modificacion = c.table("Meta_Modificacion");
    runtime::Area& encargo = c.table("Meta_Encargo");
    c.run("REPLACE Meta.estado", [&] {
        replace_where(meta, "estado", "A",
                      [&](std::uint32_t r) { return text_of(meta, r, "estado") != "U"; });
    });
    c.run("REPLACE Meta.cantidad_inicial", [&] {
        if (!is_numeric(meta, "cantidad_inicial")) return;
        for (std::uint32_t r : visible_rows(meta))
            if (is_blank(value_of(meta, r, "cantidad_inicial")))
                put(meta, r, "cantidad_inicial", value_of(meta, r, "cantidad"));
    });
    c.run("SCAN Meta_Modificacion", [&] {
        // The modifications in order secuencia (goal, then sequence); the first of each goal
        // holds the quantity the goal began with.
        const std::vector<std::string_view> goal = {"ano_eje", "sec_ejec", "sec_func"};
        std::vector<std::uint32_t> walked;
        for (std::uint32_t r : visible_rows(modificacion)) {
            const engine::Value old = value_of(modificacion, r, "cantidad_old");
            if (old.is_number() && old.as_number() > 0) walked.push_back(r);
        }
        std::stable_sort(walked.begin(), walked.end(), [&](auto a, auto b) {
            return stored_key(modificacion, a, {"ano_eje", "sec_ejec", "sec_func", "secuencia"}) <
                   stored_key(modificacion, b, {"ano_eje", "sec_ejec", "sec_func", "secuencia"});
        });
        const Keyed goals(meta, goal);
        std::string previous;
        bool first = true;
        for (std::uint32_t r : walked) {
            const std::string k = key_of(modificacion, r, goal);
            if (!first && k == previous) continue;
            first = false;
            previous = k;
            if (const std::uint32_t g = goals.find(k))
                put(meta, g, "cantidad_inicial", value_of(modificacion, r, "cantidad_old"));
        }
    });
    c.run("REPLACE Meta_Encargo.estado", [&] {
        if (!is_character(encargo, "estado")) return;
        for (std::uint32_t r : visible_rows(encargo))
            if (text_of(encargo, r, "estado") != "U") {
                put_text(encargo, r, "estado", "A");
                put_text(encargo, r, "estado_envio", "A");
            }
    });
}

void upd_tmp_meta(Context& c) {
    runtime::Area& componente = c.table("Componente_Ejec");
    runtime::Area& tmp = c.table("Tmp_Meta");
    runtime::Area& meta = c.table("Meta");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    const std::vector<std::string_view> chain = {
        "ano_eje", "sec_ejec", "funcion", "programa", "sub_programa", "act_proy", "componente"};
    std::vector<std::string_view> goal_key = chain;
    goal_key.push_back("meta");
    c.run("SCAN Meta", [&] {
        // A key column a copy lacks is left out of its key, so that a second run finds the copy.
        Copies tmps(tmp, goal_key);
        Copies components(componente, chain);
        for (std::uint32_t r : visible_rows(meta)) {
            if (text_of(meta, r, "ano_eje") != year || text_of(meta, r, "sec_ejec") != unit)
                continue;
            Record v = record_of(meta, r);
            v["estado_envio"] = v["estado"];
            if (is_blank(v["unidad_medida"]) && v.count("unidad_med"))
                v["unidad_medida"] = v["unidad_med"];
            if (text_in(v, "estado") == "A") {
                tmps.put(v, v);
                Record w = v;
                w["estado"] = w["estado_envio"] = engine::Value::character("A");
                components.put(v, w);
            }
            put(meta, r, "unidad_medida", v["unidad_medida"]);
        }
    });
}

void upd_pp_meta(Context& c) {
    runtime::Area& gastos = c.table("Pp_Formulacion_Gastos");
    runtime::Area& pp_meta = c.table("Pp_Meta");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    auto of_unit = [&](runtime::Area& a, std::uint32_t r) {
        return text_of(a, r, "ano_eje") == year && text_of(a, r, "sec_ejec") == unit;
    };
    // The distributed amount of each goal of the year and unit is the sum of its expense
    // lines, computed first and written once. The goal's own amount (monto) is the unit's
    // figure and is left as it is: nothing recomputes it.
    c.run("REPLACE Pp_Meta.monto_distribuido", [&] {
        const std::vector<std::string_view> key = {"ano_eje", "sec_ejec", "tipo_presupuesto",
                                                   "sec_meta"};
        const Keyed goals(pp_meta, key);
        std::map<std::uint32_t, double> sums;
        for (std::uint32_t r : visible_rows(pp_meta))
            if (of_unit(pp_meta, r)) sums[r] = 0;
        for (std::uint32_t r : visible_rows(gastos)) {
            if (!of_unit(gastos, r)) continue;
            const std::uint32_t goal = goals.find(key_of(gastos, r, key));
            const engine::Value amount = value_of(gastos, r, "monto");
            if (goal && sums.count(goal) && amount.is_number()) sums[goal] += amount.as_number();
        }
        for (const auto& [r, sum] : sums)
            put(pp_meta, r, "monto_distribuido", engine::Value::numeric(sum));
    });
}

}  // namespace zorp::zprutina::refresh
