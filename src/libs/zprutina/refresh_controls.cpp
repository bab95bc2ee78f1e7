// The refresh actions of the calendar and control rows: each makes sure the rows the modules
// read for the execution year exist for the unit (and its pliego level on pliego
// installations), creating only what is missing.
#include "libs/zprutina/refresh.h"

#include "platform/text.h"

#include <array>

namespace zorp::zprutina::refresh {

namespace {

// These codes reach the tables as text. upd_control_presupuesto also tests for the same three in
// its delete step, so a type added only here would be inserted there and then deleted in the same
// run.
const std::array<const char*, 3> kBudgetTypes = {"11", "21", "31"};

// Zero-pads to two characters, the form the month columns hold: 0 gives "00", 7 gives "07", 14
// gives "14". It fits 0 to 99.
std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The levels of the control rows: the unit's, and the pliego's when the installation is one.
std::vector<std::string> levels(Context& c) {
    // "01" is returned in any case. "02" depends on gcespliego, which upd_ejecutora reloads from
    // the table, so an action using this list sees the current flag only after that action has
    // run.
    std::vector<std::string> out = {"01"};
    if (text::trim(c.rt.globals.gcespliego) == "S") out.push_back("02");
    return out;
}

// The unit's Ejecutora row of the execution year, 0 when there is none.
std::uint32_t unit_row(Context& c, runtime::Area& ejecutora) {
    const auto& g = c.rt.globals;
    // Scans in record order and stops at the first match. Both sides are trimmed because padding
    // in a global would otherwise make equal codes differ. Callers must test for 0 before reading
    // a column of the row.
    for (std::uint32_t r : visible_rows(ejecutora))
        if (text_of(ejecutora, r, "ano_eje") == text::trim(g.gcano_eje) &&
            text_of(ejecutora, r, "sec_ejec") == text::trim(g.gcsec_ejec))
            return r;
    return 0;
}

// Month names in the application's language.
constexpr std::array<const char*, 12> kMonths = {"Enero",     "Febrero", "Marzo",     "Abril",
                                                 "Mayo",      "Junio",   "Julio",     "Agosto",
                                                 "Setiembre", "Octubre", "Noviembre", "Diciembre"};

}  // namespace

void upd_mes(Context& c) {
    runtime::Area& mes = c.table("Mes");
    c.run("INSERT INTO Mes", [&] {
        if (mes.table().record_count() > 0) return;  // rows of any kind: left as they are
        std::vector<std::pair<std::string, std::string>> rows = {{"00", "Apertura"}};
        // The array starts at 0 and the months at 1, so m = 1 pairs "01" with "Enero" and m = 12
        // pairs "12" with "Diciembre".
        for (int m = 1; m <= 12; ++m) rows.emplace_back(two(m), kMonths[m - 1]);
        rows.emplace_back("13", "Cierre");
        rows.emplace_back("14", "Liquidación");
        // One step: all fifteen or none (a table with some rows is never filled again).
        for (const auto& [m, name] : rows)
            ensure_row(mes, {{"mes_eje", m}}, {{"nombre", text::cp1252(name)}, {"estado", "A"}});
    });
}

// The year alone is the key, so a year already present keeps its denominacion and uit. For 2010 a
// new row gets "año 2010", with the literal converted to the code page while the digits need no
// conversion.
void upd_periodo_ejecucion(Context& c) {
    runtime::Area& p = c.table("Periodo_Ejecucion");
    const std::string year(text::trim(c.rt.globals.gcano_eje));
    c.run("INSERT INTO Periodo_Ejecucion", [&] {
        ensure_row(p, {{"ano_eje", year}},
                   {{"denominacion", text::cp1252("año ") + year}, {"uit", "", 0}});
    });
}

void upd_ejecutora(Context& c) {
    runtime::Area& e = c.table("Ejecutora");
    // Not const, unlike in the other actions: the last step writes gcespliego back to the globals.
    auto& g = c.rt.globals;
    // This fill and the next cover the visible rows of any year and unit, not just the current
    // one. upd_control_contable compares mes_cierre with "12", and a blank left there would count
    // as a different closing month.
    c.run("REPLACE mes_apertura", [&] { fill_empty(e, "mes_apertura", "01"); });
    c.run("REPLACE mes_cierre", [&] { fill_empty(e, "mes_cierre", "12"); });
    // Touches the "M" rows of the execution year whatever their unit, and skips those already at
    // "S" so they are not rewritten. It has to come before the lookup below, which reads
    // es_pliego.
    c.run("REPLACE es_pliego", [&] {
        if (!g.glflg_muni) return;
        const int f = e.column("es_pliego");
        if (f < 0) return;
        for (std::uint32_t r : visible_rows(e))
            if (text_of(e, r, "ano_eje") == text::trim(g.gcano_eje) &&
                text_of(e, r, "tipo_unidad") == "M" && text_of(e, r, "es_pliego") != "S")
                e.set(r, f, engine::Value::character("S"));
    });
    c.run("SEEK gcano_eje+gcsec_ejec", [&] {
        const std::uint32_t r = unit_row(c, e);
        // The global becomes the trimmed flag of the unit's row, or empty when there is no such
        // row. Empty means that levels gives "01" alone and upd_control_proceso_pto adds no "02"
        // rows.
        g.gcespliego = r ? text_of(e, r, "es_pliego") : std::string();
    });
}

void upd_control_contable(Context& c) {
    runtime::Area& e = c.table("Ejecutora");
    runtime::Area& cc = c.table("Control_Contable");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    // The four key columns decide whether the row exists. The closing and sending states go only
    // into a new row, so a month already closed is not reopened by a later run.
    auto ensure = [&](const std::string& level, const std::string& month) {
        ensure_row(cc,
                   {{"ano_ctb", year}, {"tipo_ue", level}, {"sec_ejec", unit}, {"mes_ctb", month}},
                   {{"sec_area", "0000"},
                    {"indicador_cierre", "N"},
                    {"indicador_pre_cierre", "N"},
                    {"estado_envio", "P"}});
    };
    // Months "00" to "13" make 14 rows for a level, 28 when "02" applies. Month "14" is left to
    // the next step because it depends on the unit's row.
    c.run("INSERT INTO Control_Contable", [&] {
        for (const std::string& level : levels(c))
            for (int m = 0; m <= 13; ++m) ensure(level, two(m));
    });
    c.run("INSERT INTO Control_Contable (liquidacion)", [&] {
        const std::uint32_t r = unit_row(c, e);
        // Without a unit row, or with a closing month of "12", no month "14" is created.
        if (!r || text_of(e, r, "mes_cierre") == "12") return;
        ensure(std::string(text::trim(g.gctipo_ue)), "14");
        if (is_character(e, "liquidacion_pliego") && text_of(e, r, "liquidacion_pliego") == "S")
            ensure("02", "14");
    });
}

// Only key columns are given, so a new row has its other columns blank. A unit with both levels
// ends up with 24 rows.
void upd_control_mpp(Context& c) {
    runtime::Area& t = c.table("Control_Mpp");
    const auto& g = c.rt.globals;
    c.run("INSERT INTO Control_Mpp", [&] {
        for (const std::string& level : levels(c))
            for (int m = 1; m <= 12; ++m)
                ensure_row(t, {{"ano_eje", std::string(text::trim(g.gcano_eje))},
                               {"tipo_ue", level},
                               {"sec_ejec", std::string(text::trim(g.gcsec_ejec))},
                               {"mes_eje", two(m)}});
    });
}

void upd_control_presupuesto(Context& c) {
    runtime::Area& cp = c.table("Control_Presupuesto");
    runtime::Area& techo = c.table("Control_Techo_Formulacion");
    runtime::Area& tap = c.table("Control_Techo_Formulacion_Tap");
    runtime::Area& users = c.table("Users");
    runtime::Area& e = c.table("Ejecutora");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    // Set by the first step and read by the insert step. It stays false when the unit has no row,
    // and then only "01" rows are ensured.
    bool pliego = false;
    c.run("SEEK gcano_eje+gcsec_ejec", [&] {
        const std::uint32_t r = unit_row(c, e);
        // Wider than the test in levels: an "M" unit with es_provincial "S" also gets "02" rows,
        // even when its es_pliego is not "S".
        pliego =
            r && ((text_of(e, r, "tipo_unidad") == "M" && text_of(e, r, "es_provincial") == "S") ||
                  text_of(e, r, "es_pliego") == "S");
    });
    c.run("INSERT INTO Control_Presupuesto", [&] {
        for (const char* type : kBudgetTypes) {
            ensure_row(cp,
                       {{"ano_eje", year},
                        {"tipo_ue", "01"},
                        {"sec_ejec", unit},
                        {"tipo_presupuesto", type}},
                       {{"indicador_cierre", "N"}, {"ambiente", "01"}, {"estado_envio", "P"}});
            if (pliego)
                ensure_row(cp,
                           {{"ano_eje", year},
                            {"tipo_ue", "02"},
                            {"sec_ejec", unit},
                            {"tipo_presupuesto", type}},
                           {{"indicador_cierre", "N"}, {"ambiente", "02"}, {"estado_envio", "P"}});
        }
    });
    // Goes through the whole table, other years and units included. visible_rows returns its own
    // list of record numbers, so marking rows deleted does not disturb the loop.
    c.run("DELETE FROM Control_Presupuesto", [&] {
        if (cp.column("tipo_presupuesto") < 0) return;
        for (std::uint32_t r : visible_rows(cp)) {
            const std::string type = text_of(cp, r, "tipo_presupuesto");
            if (type != "11" && type != "21" && type != "31") cp.set_deleted(r, true);
        }
    });
    // Must follow the delete step, whose marked rows it removes. Packing can renumber records, so
    // the next step asks for the visible rows again rather than reusing earlier numbers.
    c.run.whole("PACK", [&] {
        // Every deleted row goes for good; with none the table is left as it is.
        cp.table().pack();
    });
    // Runs after the inserts, so a row just created with "N" for an old year is closed in the same
    // run.
    c.run("REPLACE indicador_cierre", [&] {
        const int f = cp.column("indicador_cierre");
        if (f < 0) return;
        for (std::uint32_t r : visible_rows(cp)) {
            // ano_eje+tipo_presupuesto compared as text with the fields' full widths.
            std::string k = text_of(cp, r, "ano_eje") + text_of(cp, r, "tipo_presupuesto");
            // The year comes first, so text order is year order: "200631" and "200711" are closed,
            // while "200721" and anything of 2008 stay as they are.
            if (k <= "200711" && text_of(cp, r, "indicador_cierre") != "S")
                cp.set(r, f, engine::Value::character("S"));
        }
    });
    c.run("REPLACE Users.ambiente", [&] {
        const int f = users.column("ambiente");
        if (f < 0 || users.column("tipo_ue") < 0) return;
        for (std::uint32_t r : visible_rows(users))
            if (text_of(users, r, "ambiente").empty()) {
                // The field value is copied as read, not as trimmed text. A row whose tipo_ue is
                // blank too keeps an empty ambiente and is picked up again on the next run.
                const engine::Value v = users.table().get(r, users.column("tipo_ue"));
                users.set(r, f, v);
            }
    });
    c.run("INSERT INTO Control_Techo_Formulacion", [&] {
        // Repairs existing rows of any year or unit, since ensure_row leaves a row it finds
        // untouched.
        fill_empty(techo, "estado_envio", "P");
        ensure_row(techo, {{"ano_eje", year}, {"sec_ejec", unit}}, {{"estado_envio", "P"}});
    });
    c.run("INSERT INTO Control_Techo_Formulacion_Tap", [&] {
        for (const char* type : kBudgetTypes)
            ensure_row(tap, {{"ano_eje", year}, {"sec_ejec", unit}, {"tipo_presupuesto", type}},
                       {{"estado_envio", "P"}});
    });
}

// Three rows, one for a budget type, or six when the "02" level applies.
void upd_control_ficha(Context& c) {
    runtime::Area& t = c.table("Pp_Proy_Control_Ficha");
    const auto& g = c.rt.globals;
    c.run("INSERT INTO Pp_Proy_Control_Ficha", [&] {
        for (const std::string& level : levels(c))
            for (const char* type : kBudgetTypes)
                ensure_row(t,
                           {{"ano_eje", std::string(text::trim(g.gcano_eje))},
                            {"tipo_ue", level},
                            {"sec_ejec", std::string(text::trim(g.gcsec_ejec))},
                            {"tipo_presupuesto", type}},
                           {{"estado_envio", "P"}});
    });
}

// Works at level "01" only, whatever gcespliego says. fase_pto is part of the key, so rows of
// another phase do not count as present.
void upd_control_presupuesto_mes(Context& c) {
    runtime::Area& t = c.table("Control_Presupuesto_Mes");
    const auto& g = c.rt.globals;
    c.run("INSERT INTO Control_Presupuesto_Mes", [&] {
        for (int m = 1; m <= 12; ++m)
            ensure_row(t,
                       {{"ano_eje", std::string(text::trim(g.gcano_eje))},
                        {"tipo_ue", "01"},
                        {"sec_ejec", std::string(text::trim(g.gcsec_ejec))},
                        {"mes_eje", two(m)},
                        {"fase_pto", "051"}},
                       {{"estado_envio", "P"}});
    });
}

void upd_control_proceso_pto(Context& c) {
    runtime::Area& t = c.table("Control_Proceso_Pto");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    // The unit fills both sec_ejec and sec_ejec2 in the key, so a row with a different sec_ejec2
    // does not satisfy the lookup.
    auto ensure = [&](const char* level, int quarter, const char* process) {
        ensure_row(t,
                   {{"ano_eje", year},
                    {"tipo_ue", level},
                    {"sec_ejec", unit},
                    {"sec_ejec2", unit},
                    {"trimestre", std::to_string(quarter)},
                    {"tipo_proceso_pto", process}},
                   {{"indicador_cierre", "N"},
                    {"indicador_apertura", "N"},
                    {"estado", "A"},
                    {"estado_envio", "P"}});
    };
    c.run("INSERT INTO Control_Proceso_Pto", [&] {
        for (int q = 1; q <= 4; ++q) {
            for (const char* p : {"10", "20"}) ensure("01", q, p);
            // Process "40" exists only at level "02". A year therefore has 4 x 2 = 8 rows, or 8 +
            // 4 x 3 = 20 with the second level.
            if (text::trim(g.gcespliego) == "S")
                for (const char* p : {"10", "20", "40"}) ensure("02", q, p);
        }
    });
}

// The key has no year: the unit has a single row, which later years find and leave as it is.
void upd_control_mcpp(Context& c) {
    runtime::Area& t = c.table("Control_Mcpp");
    c.run("INSERT INTO Control_Mcpp", [&] {
        ensure_row(t, {{"sec_ejec", std::string(text::trim(c.rt.globals.gcsec_ejec))}},
                   {{"ind_cierre", "N"}, {"ind_apertura", "S"}});
    });
}

void upd_control_evaluacion(Context& c) {
    runtime::Area& t = c.table("Tmp_Control_Evaluacion");
    const auto& g = c.rt.globals;
    c.run("INSERT INTO Tmp_Control_Evaluacion", [&] {
        for (const char* half : {"1", "2"})
            ensure_row(t,
                       {{"ano_eje", std::string(text::trim(g.gcano_eje))},
                        {"sec_ejec", std::string(text::trim(g.gcsec_ejec))},
                        {"semestre", half}},
                       {{"estado_envio", "P"}, {"indicador_cierre", "N"}});
    });
}

// Also independent of the year; the key is the unit together with tipo_deuda "I".
void upd_control_deuda(Context& c) {
    runtime::Area& t = c.table("Control_Deuda");
    c.run("INSERT INTO Control_Deuda", [&] {
        ensure_row(
            t,
            {{"sec_ejec", std::string(text::trim(c.rt.globals.gcsec_ejec))}, {"tipo_deuda", "I"}},
            {{"estado_envio", "P"}});
    });
}

void upd_control_coa(Context& c) {
    runtime::Area& t = c.table("Control_Coa");
    const auto& g = c.rt.globals;
    c.run("INSERT INTO Control_Coa", [&] {
        // Months run from "01" to "12", without the "00" and "13" that Control_Contable has.
        for (int m = 1; m <= 12; ++m)
            ensure_row(t,
                       {{"ano_coa", std::string(text::trim(g.gcano_eje))},
                        {"sec_ejec", std::string(text::trim(g.gcsec_ejec))},
                        {"mes_coa", two(m)}},
                       {{"sec_area", "0000"}, {"indicador_cierre", "N"}, {"estado_envio", "P"}});
    });
}

}  // namespace zorp::zprutina::refresh
