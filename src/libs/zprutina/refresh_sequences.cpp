// The refresh actions of the unit's numbering and accounting annexes: the last numbers used,
// recomputed from the documents themselves, and the annex and statement lines the annex
// master lists.
#include "libs/zprutina/refresh.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace zorp::zprutina::refresh {

namespace {

// The row's `column` as stored (blank-padded), "" when the column is missing.
std::string raw(runtime::Area& a, std::uint32_t r, int f) {
    // A column that was not found arrives here as a negative number. A value that is not text also
    // gives "", so to the callers a numeric column looks the same as a missing one.
    if (f < 0) return {};
    const engine::Value v = a.table().get(r, f);
    return v.is_text() ? v.text() : std::string();
}

// How a last number is taken from its documents.
enum class Rule {
    Plain,     // the highest value itself
    DropTwo,   // stored without its first two characters
    Document,  // payment documents of the year: no year filter, num_doc starting with it
    Payment,   // as Document, and continuing from at least 5000
};

// One last number to recompute: the highest `source_field` of table `source`, stored in `field` of
// the unit's row. An empty `cod_doc` leaves the document type unchecked. The views point at string
// literals in kHighest; an entry built from temporary strings would dangle.
struct Highest {
    bool in_sequence_table;  // Ejecutora_Secuencia (else Ejecutora)
    std::string_view field, source, source_field;
    std::string_view cod_doc = {};
    Rule rule = Rule::Plain;
};

// clang-format off
const Highest kHighest[] = {
    {true, "nota_proyecto", "Proyecto_Nota", "nota_proyecto"},
    {true, "secuencia_justificacion", "Justificacion_Detalle", "secuencia_justificacion"},
    {false, "expediente", "Expediente", "expediente"},
    {false, "rendicion", "Rendicion", "rendicion"},
    {false, "nota", "Nota_Contable", "nota"},
    {false, "secuencia_oper", "Operacion_Contable_Ejecutora", "secuencia_oper"},
    {false, "secuencia_t6", "Expediente_T6", "num_doc", "099", Rule::DropTwo},
    {false, "reg_multiple", "Expediente_Secuencia", "reg_multiple"},
    {false, "sec_func", "Meta", "sec_func"},
    {false, "secuencia_abono", "Expediente_Documento", "num_doc", "084", Rule::Payment},
    {false, "secuencia_trans", "Expediente_Documento", "num_doc", "081", Rule::Document},
    {false, "secuencia_gsc", "Expediente_Documento", "num_doc", "082", Rule::Document},
};
// clang-format on

// The highest source value over every row (deleted ones too: a number once used is never
// given again), trimmed; "" when no row qualifies.
std::string highest(Context& c, const Highest& h) {
    const std::string year(text::trim(c.rt.globals.gcano_eje));
    const std::string unit(text::trim(c.rt.globals.gcsec_ejec));
    QueryTable t(c, h.source);
    const int f = t->column(h.source_field);
    // Only the source column is required. A missing filter column has a negative number, for which
    // raw gives "", and rows then pass just where the wanted value is empty as well.
    if (f < 0)
        throw zorp::Error(
            err::kFieldNotFound,
            "Column '" + std::string(h.source_field) + "' is not found in " + std::string(h.source),
            std::string(h.source_field));
    const int ano = t->column("ano_eje"), sec = t->column("sec_ejec"), doc = t->column("cod_doc");
    const bool by_document = h.rule == Rule::Document || h.rule == Rule::Payment;
    std::string best;
    bool any = false;
    for (std::uint32_t r : all_rows(*t)) {
        if (text::rtrim(raw(*t, r, sec)) != unit) continue;
        // Document and Payment take the year from the number itself further down, so their rows
        // are not tested against ano_eje.
        if (!by_document && text::rtrim(raw(*t, r, ano)) != year) continue;
        if (!h.cod_doc.empty() && text::rtrim(raw(*t, r, doc)) != h.cod_doc) continue;
        const std::string v = raw(*t, r, f);
        // Compares the first four characters of the number with the whole year: with year 2024,
        // "20240123" passes and "20230123" does not. A value shorter than four characters is
        // compared as it is and raises no error.
        if (by_document && v.compare(0, 4, year) != 0) continue;
        // Values are compared as text, which agrees with numeric order as long as the numbers are
        // zero-filled to one width: "0010" beats "0009", yet "9" would beat "10".
        if (!any || v > best) best = v;
        any = true;
    }
    std::string s(text::trim(best));
    switch (h.rule) {
        case Rule::DropTwo:
            // With "990123" the result is "0123". A value of two characters or fewer has nothing
            // left after the cut and gives "".
            return s.size() > 2 ? s.substr(2) : std::string();
        case Rule::Payment: {
            // The counter is the last four characters, or the whole value when it is shorter; no
            // value counts as 0. In 2024, "20240123" gives 123 and becomes "20245123" below,
            // "20245007" gives 5007 and is returned as it stands, and with no payment at all the
            // result is "20245000".
            const int last =
                s.empty() ? 0 : std::atoi(s.substr(s.size() > 4 ? s.size() - 4 : 0).c_str());
            if (last >= 5000) return s;
            char digits[16];
            // `last` is below 5000 here, so the sum stays below 10000 and fits the four digits.
            std::snprintf(digits, sizeof digits, "%04d", last + 5000);
            return year + digits;
        }
        default:
            return s;
    }
}

// Sets a character field when its value differs (a second run writes nothing).
void put_text(runtime::Area& a, std::uint32_t r, std::string_view column, const std::string& v) {
    const int f = a.column(column);
    // Row 0 means that there is no row to write. That case, a missing column and a column of
    // another type are passed over without an error.
    if (f < 0 || r == 0 || !is_character(a, column)) return;
    // Trailing blanks are left out on both sides, because stored text is blank-padded and would
    // otherwise differ on every run. An empty `v` is a value like any other and blanks a filled
    // field.
    if (text::rtrim(raw(a, r, f)) == text::rtrim(v)) return;
    a.set(r, f, engine::Value::character(v));
}

constexpr std::string_view kAmounts[] = {"monto_01", "monto_02", "monto_03", "monto_04",
                                         "monto_05", "monto_06", "monto_07", "monto_08",
                                         "monto_09", "monto_10"};

// The zero amounts of a new annex line: `balance` (when named) and monto_01 to monto_<last>.
std::vector<Put> amounts(std::string_view balance, int last) {
    // `last` may not exceed 10, the size of kAmounts. Index 0 is monto_01, so
    // amounts("saldo_anterior", 4) gives five entries: the balance and monto_01 to monto_04.
    std::vector<Put> out;
    if (!balance.empty()) out.push_back({balance, "", 0});
    for (int i = 0; i < last; ++i) out.push_back({kAmounts[i], "", 0});
    return out;
}

}  // namespace

// Works on the rows of the session's year and unit. The two target rows are settled first, then
// each entry of kHighest is computed by highest and stored by put_text as a statement of its own.
void upd_secuencia(Context& c) {
    runtime::Area& seq = c.table("Ejecutora_Secuencia");
    runtime::Area& e = c.table("Ejecutora");
    const std::string year(text::trim(c.rt.globals.gcano_eje));
    const std::string unit(text::trim(c.rt.globals.gcsec_ejec));
    // Deleted rows are visible for the whole action: the unit's rows as a seek finds them.
    std::uint32_t unit_row = 0, seq_row = 0;
    // The Ejecutora row is only looked up, not created. If unit_row is still 0 afterwards,
    // put_text ignores it and the Ejecutora numbers go unstored.
    c.run("SEEK gcano_eje+gcsec_ejec", [&] {
        unit_row = RowIndex(e, {"ano_eje", "sec_ejec"}, true).find({year, unit});
    });
    // Unlike the Ejecutora row, the sequence row is added when the year and unit have none. Its
    // row number comes back in seq_row for the writes below.
    c.run("INSERT INTO Ejecutora_Secuencia", [&] {
        RowIndex(seq, {"ano_eje", "sec_ejec"}, true)
            .ensure({{"ano_eje", year}, {"sec_ejec", unit}}, {}, &seq_row);
    });
    for (const Highest& h : kHighest)
        c.run("SELECT MAX(" + std::string(h.source_field) + ") FROM " + std::string(h.source), [&] {
            const std::string v = highest(c, h);
            if (h.in_sequence_table)
                put_text(seq, seq_row, h.field, v);
            else
                put_text(e, unit_row, h.field, v);
        });
}

// Brings three working tables in step with Maestro_Anexo_Det for the session's year, unit and
// area. Lines the master lists are added with zero amounts or undeleted; the annex table alone
// also loses lines, those the master does not list.
void upd_maestro_anexo(Context& c) {
    runtime::Area& annex = c.table("Tmp_Anexo_Financiero_Det");
    runtime::Area& statement = c.table("Tmp_Estado_Financiero_Det");
    runtime::Area& budget = c.table("Tmp_Ejecucion_Presupuesto_Det");
    runtime::Area& master = c.table("Maestro_Anexo_Det");
    const auto& g = c.rt.globals;
    const std::string year(text::trim(g.gcano_eje)), unit(text::trim(g.gcsec_ejec));
    const std::string area(text::trim(g.gcsec_area));
    // The month is part of the annex and statement keys; the budget lines carry none.
    const std::string month = text::trim(g.gcliquidacion) == "S" ? "14" : "13";
    // Each master line yields one line per level: tipo_ue 01 in every case, and 02 as well when
    // gcespliego is "S".
    std::vector<std::string> levels = {"01"};
    if (text::trim(g.gcespliego) == "S") levels.push_back("02");

    c.run("SCAN Maestro_Anexo_Det", [&] {
        // The closing month's annex lines go, and those the master still lists come back with
        // their amounts. Both steps are worked out first and only the rows whose mark ends up
        // different are written, so a second run writes nothing.
        std::set<std::uint32_t> dropped, revived;
        // This gathers candidates and marks nothing yet. tipo_ue and sec_area are not compared, so
        // the unit's lines of the month are taken whatever their level or area.
        for (std::uint32_t r : visible_rows(annex))
            if (text_of(annex, r, "ano_ctb") == year && text_of(annex, r, "sec_ejec") == unit &&
                text_of(annex, r, "mes_ctb") == month)
                dropped.insert(r);

        // These columns are the ones ensure is given below, and together they identify a line.
        // Deleted rows are indexed too, so a line deleted earlier is found and reused instead of
        // being inserted a second time.
        RowIndex annex_index(annex,
                             {"ano_ctb", "tipo_ue", "sec_ejec", "sec_area", "mes_ctb", "codigo",
                              "grupo", "subgrupo", "secuencia"},
                             true);
        RowIndex statement_index(
            statement,
            {"ano_ctb", "tipo_ue", "sec_ejec", "sec_area", "mes_ctb", "codigo", "secuencia"}, true);
        RowIndex budget_index(
            budget, {"ano_eje", "tipo_ue", "sec_ejec", "sec_area", "codigo", "secuencia"}, true);
        // A line just inserted needs nothing. A statement or budget line is undeleted at once, as
        // those tables have no drop step; an annex line is only noted, since its final mark
        // depends on both sets.
        auto revive = [&](runtime::Area& a, std::uint32_t r, bool inserted) {
            if (inserted) return;
            // A row in `dropped` is not marked deleted yet, so the table alone would not show that
            // it has to be kept.
            if (a.table().is_deleted(r) || (&a == &annex && dropped.count(r))) {
                if (&a == &annex)
                    revived.insert(r);
                else
                    a.set_deleted(r, false);
            }
        };
        for (std::uint32_t m : visible_rows(master)) {
            if (text_of(master, m, "ano_eje") != year || text_of(master, m, "estado") != "A")
                continue;
            const std::string tipo = text_of(master, m, "tipo");
            const std::string codigo = text_of(master, m, "codigo");
            const std::string secuencia = text_of(master, m, "secuencia");
            for (const std::string& level : levels) {
                std::uint32_t r = 0;
                // The type picks the table: AAFF the annex, EEFF the statement, EEPP the budget. A
                // master line of another type adds nothing.
                if (tipo == "AAFF") {
                    const bool inserted =
                        annex_index.ensure({{"ano_ctb", year},
                                            {"tipo_ue", level},
                                            {"sec_ejec", unit},
                                            {"sec_area", area},
                                            {"mes_ctb", month},
                                            {"codigo", codigo},
                                            {"grupo", text_of(master, m, "grupo")},
                                            {"subgrupo", text_of(master, m, "subgrupo")},
                                            {"secuencia", secuencia}},
                                           amounts("saldo_anterior", 10), &r);
                    revive(annex, r, inserted);
                } else if (tipo == "EEFF") {
                    const bool inserted = statement_index.ensure({{"ano_ctb", year},
                                                                  {"tipo_ue", level},
                                                                  {"sec_ejec", unit},
                                                                  {"sec_area", area},
                                                                  {"mes_ctb", month},
                                                                  {"codigo", codigo},
                                                                  {"secuencia", secuencia}},
                                                                 amounts("saldo_anterior", 4), &r);
                    revive(statement, r, inserted);
                } else if (tipo == "EEPP") {
                    const bool inserted = budget_index.ensure({{"ano_eje", year},
                                                               {"tipo_ue", level},
                                                               {"sec_ejec", unit},
                                                               {"sec_area", area},
                                                               {"codigo", codigo},
                                                               {"secuencia", secuencia}},
                                                              amounts("", 5), &r);
                    revive(budget, r, inserted);
                }
            }
        }
        // Say visible annex rows 5 and 6 were dropped, and the master lists row 6 and the deleted
        // row 9. Then row 9 is undeleted here, row 6 is not written at all, and row 5 is deleted
        // by the next loop.
        for (std::uint32_t r : revived)
            if (annex.table().is_deleted(r)) annex.set_deleted(r, false);
        for (std::uint32_t r : dropped)
            if (!revived.count(r)) annex.set_deleted(r, true);
    });
}

}  // namespace zorp::zprutina::refresh
