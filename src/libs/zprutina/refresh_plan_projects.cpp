// The project-name actions: short project codes removed or deactivated (DEL_ACT_PROY), and
// the projects a pliego offers to its formulation stage with their entities (UPD_ACT_PROY_TMP).
#include "libs/zprutina/refresh_plan.h"

#include "platform/text.h"

#include <set>

namespace zorp::zprutina::refresh {

// Handles name rows whose code is shorter than six characters, an empty one included. A code that
// Act_Proy holds for the same year keeps its row with state "I"; the others are marked deleted.
void del_act_proy(Context& c) {
    runtime::Area& act_proy = c.table("Act_Proy");
    runtime::Area& nombres = c.table("Act_Proy_Nombre");
    c.run("DELETE FROM Act_Proy_Nombre", [&] {
        const std::vector<std::string_view> key = {"ano_eje", "act_proy"};
        // Built from live rows only, so a code held just by deleted Act_Proy rows counts as
        // unused.
        const Keyed used(act_proy, key);
        for (std::uint32_t r : visible_rows(nombres)) {
            if (text_of(nombres, r, "act_proy").size() >= 6) continue;
            if (used.has(key_of(nombres, r, key)))
                put_text(nombres, r, "estado", "I");
            else
                nombres.set_deleted(r, true);
        }
    });
}

namespace {

// A project name row whose investment data are incomplete.
bool incomplete(runtime::Area& a, std::uint32_t r) {
    // Types "7" and "8" count as incomplete even when the three SNIP columns are filled.
    const std::string type = text_of(a, r, "tipo_proyecto");
    return text_of(a, r, "sector_snip").empty() || text_of(a, r, "naturaleza_snip").empty() ||
           text_of(a, r, "intervencion_snip").empty() || type.empty() || type == "7" || type == "8";
}

}  // namespace

// Filters the name rows, then inserts each offered project together with its entity rows. Both
// inserts check a lookup first, so offers already present are not repeated.
void upd_act_proy_tmp(Context& c) {
    runtime::Area& nombres = c.table("Act_Proy_Nombre");
    runtime::Area& entidades = c.table("Act_Proy_x_Entidad");
    runtime::Area& tmp = c.table("Tmp_Act_Proy");
    runtime::Area& tmp_entidades = c.table("Tmp_Act_Proy_x_Entidad");
    const auto& g = c.rt.globals;
    // Only on pliego installations whose formulation year and budget type are set: the
    // installer does not set them, and then nothing is offered.
    const bool pliego = text::trim(g.gcespliego) == "S";
    const std::string year(text::trim(g.gcano_formulacion));
    const std::string type(text::trim(g.gctipo_presupuesto_vigente));
    const std::string unit(text::trim(g.gcsec_ejec));
    // Leaves before c.run, so nothing is written or reported as a step when a condition fails.
    if (text::trim(g.gctipo_unidad) == "M" || !pliego || year != "2007" ||
        (type != "11" && type != "21"))
        return;
    // With "11" just the incomplete projects are offered; with "21" both kinds are.
    const bool only_incomplete = type == "11";
    c.run("INSERT INTO Tmp_Act_Proy", [&] {
        const std::vector<std::string_view> project = {"ano_eje", "act_proy"};
        const Keyed by_project(entidades, project);
        // Key columns a table lacks are left out of both the lookup and the record's key.
        const auto offer_key =
            present(tmp, {"ano_eje", "sec_ejec", "tipo_presupuesto", "estado", "sec_act_proy"});
        const auto entity_key = present(tmp_entidades, {"ano_eje", "sec_ejec", "tipo_presupuesto",
                                                        "act_proy", "sec_ejec_entidad"});
        // Both lookups receive each inserted row through add, so they also cover what this run has
        // written.
        Keyed offered(tmp, offer_key);
        Keyed offered_entities(tmp_entidades, entity_key);
        std::set<std::string> seen;
        for (std::uint32_t n : visible_rows(nombres)) {
            const std::string code = text_of(nombres, n, "act_proy");
            const std::string key = key_of(nombres, n, project);
            // The rfind call tests position 0 only: "2001234" passes, "1200000" does not. A
            // project without entity rows is passed over.
            if (text_of(nombres, n, "ano_eje") != year || text_of(nombres, n, "estado") != "A" ||
                code.rfind('2', 0) != 0 || by_project.rows(key).empty())
                continue;
            const bool partial = incomplete(nombres, n);
            // The order matters: a complete row skipped under "11" is not entered in seen, so a
            // later incomplete row of the same year and code can still be offered.
            if ((only_incomplete && !partial) || !seen.insert(key).second) continue;
            Record v = record_of(nombres, n);
            // These values must be set before record_key runs, because the offer key includes the
            // unit, budget type, state and sec_act_proy.
            v["sec_act_proy"] = engine::Value::character(code);
            v["sec_ejec"] = engine::Value::character(unit);
            v["estado"] = engine::Value::character(partial ? "M" : "A");
            v["estado_envio"] = engine::Value::character(partial ? "P" : "A");
            v["tipo_presupuesto"] = engine::Value::character(type);
            // A project already offered also skips its entity rows; they are written only along
            // with a new offer.
            if (offered.has(record_key(v, offer_key))) continue;
            offered.add(insert_record(tmp, v));
            for (std::uint32_t e : by_project.rows(key)) {
                Record w = v;
                // The entity's columns replace the project's where names coincide, sec_ejec among
                // them. The next two lines must therefore follow: the entity's own unit goes to
                // sec_ejec_entidad, and sec_ejec returns to the installation's unit.
                for (auto& [column, value] : record_of(entidades, e)) w[column] = value;
                w["sec_ejec_entidad"] = value_of(entidades, e, "sec_ejec");
                w["sec_ejec"] = engine::Value::character(unit);
                if (!offered_entities.has(record_key(w, entity_key)))
                    offered_entities.add(insert_record(tmp_entidades, w));
            }
        }
    });
}

}  // namespace zorp::zprutina::refresh
