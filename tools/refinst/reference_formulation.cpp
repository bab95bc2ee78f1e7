// The formulation's reference files and the rows they meet. The unit formulates its stage 12
// (the follow-on stage is 21 on every unit type but E). The RAF file carries four goals in two
// chains (the first chain's goals not listed together), expense lines of three generic groups
// (one line without a goal), income lines and the ceilings; the CFF file chains, one that
// exists, new ones, one without a project name; the NOV file one more chain. The database
// holds the names the rules copy, an earlier stage-21 formulation the RAF file replaces, a
// deleted chain holding the number the next new chain takes, and the stage-11 sheets that the
// loaders carry into stage 21 (one without a goal there, one already carried and edited).
#include "tools/refinst/reference_files.h"

#include "platform/error.h"
#include "platform/text.h"

#include <cstdlib>

namespace zorp::refinst {

namespace {

// A row in column order: numbers and memos by the field's type, the rest as text.
std::uint32_t insert_row(runtime::Area& a, const std::vector<std::string>& values) {
    // Values are matched to fields by position alone, so each list must follow the table's column
    // order in the catalogue; a column added in the middle shifts all the later values. A shorter
    // list is accepted, and the fields after its last value are left out of the insert.
    std::vector<std::pair<int, engine::Value>> fields;
    const auto& specs = a.table().fields();
    if (values.size() > specs.size())
        throw Error(err::kFieldNotFound, "reference files: too many values for " + a.alias);
    for (std::size_t f = 0; f < values.size(); ++f) {
        const std::string& v = values[f];
        engine::Value value = engine::Value::character(v);
        // strtod reads an empty text as 0, so a blank given for an N field is stored as zero. A
        // field that is neither N nor M, a date for instance, gets the character value made above.
        if (specs[f].type == 'N') value = engine::Value::numeric(std::strtod(v.c_str(), nullptr));
        if (specs[f].type == 'M') value = engine::Value::memo(v);
        fields.emplace_back(static_cast<int>(f), std::move(value));
    }
    // The record number goes back to the caller, which needs it to mark the new row as deleted;
    // rows_of ignores it.
    return a.insert(fields);
}

// Opens the table, adds the rows in the order given and closes it again. Nothing here looks for
// rows already present, so the lists must not repeat what the catalogue wrote.
void rows_of(runtime::Runtime& rt, zpcorreo::Xml& xml, const std::string& table,
             const std::vector<std::vector<std::string>>& rows) {
    runtime::Area& a = open_reference_table(rt, xml, table);
    for (const auto& r : rows) insert_row(a, r);
    rt.close(table);
}

}  // namespace

// The codes here are shared with write_formulation_files: chain 03/006/0010/1000001/3000001, for
// instance, stands in Pp_Meta, in the RAF goals and in the CFF chains. A code changed on one side
// must change on the other, or the rule it exercises no longer finds its row.
void write_formulation_rows(runtime::Runtime& rt, zpcorreo::Xml& xml, const Options& o) {
    const std::string y = year_of(o), u = o.sec_ejec;
    // Names: project 2000002 and purpose 0000002 have none.
    rows_of(rt, xml, "Act_Proy_Nombre",
            {{y, "1000001", "Proyecto de riego", "A", "2", "2001000001", "05", "03", "104"}});
    // The three components that the files' goals and chains use have names; 3000009, used by the
    // deleted chain below, has none.
    rows_of(rt, xml, "Componente_Nombre",
            {{y, "3000001", "Obras de riego", "A"},
             {y, "3000002", "Estudios", "A"},
             {y, "3000003", "Supervision", "A"}});
    // Goal 0002 of the RAF file uses purpose 0500002, which gets no row here, so the goals meet
    // both a named and an unnamed purpose.
    rows_of(rt, xml, "Finalidad", {{y, "0500001", "Riego tecnificado", "A"}});
    // The earlier stage 21, replaced as a whole; stage 11 stays.
    rows_of(rt, xml, "Pp_Meta",
            {{y, u, "21", "0009", "03", "006", "0010", "1000001", "1000001", "3000001", "3000001",
              "0500001", "0500001", "0001", "1", "UND", "A"},
             {y, u, "11", "0001", "03", "006", "0010", "1000001", "1000001", "3000001", "3000001",
              "0500001", "0500001", "0001", "1", "UND", "A"}});
    // No expense line of the RAF file has goal 0009 or the amount 999, so a row left over from the
    // earlier stage is easy to tell from a merged one.
    rows_of(rt, xml, "Pp_Formulacion_Gastos",
            {{y, u, "21", "0009", "01", "00", "00", "5", "1", "11", "01", "", "", "", "", "999",
              "999", "A"}});
    rows_of(rt, xml, "Tmp_Act_Proy",
            {{y, u, "21", "7777777", "7777777", "Proyecto anterior", "7", "", "", "", "", "", "A",
              "A"}});
    rows_of(rt, xml, "Pp_Formulacion_Pliego_Det_Tap",
            {{y, u, "21", u, "01", "00", "1", "50", "A"}});
    // A deleted chain of stage 21 that holds number 0003.
    {
        runtime::Area& chains = open_reference_table(rt, xml, "Tmp_Componente_Ejec");
        const std::uint32_t r =
            insert_row(chains, {y, u, "21", "0003", "09", "099", "0099", "1000001", "3000009",
                                "1000001", "3000009", "A", "A"});
        // The row is inserted first because the mark needs its record number. Only the number 0003
        // can meet the new chains: the codes 09/099/0099 are in none of the files' goals or
        // chains.
        chains.set_deleted(r, true);
        rt.close("Tmp_Componente_Ejec");
    }
    // Stage 11's sheets: the unit's project sheets (tipo_ue 01) and the pliego's results (02).
    const std::string riego[] = {"03", "006", "0010", "1000001"};
    // No goal of the RAF file has these codes, which makes this the sheet without a goal; the
    // codes of estudios are those of goal 0003.
    const std::string sin_meta[] = {"09", "099", "0099", "5000005"};
    const std::string estudios[] = {"05", "011", "0020", "2000002"};
    // Builds the leading columns the project sheet tables share (year, ue, unit, stage, the four
    // codes) and appends the table's own values. `p` refers to an array of exactly four texts, so
    // a list of another length does not compile. The result tables have no such codes and write
    // their rows in full.
    auto sheet = [&](const std::string& ue, const char* type, const std::string(&p)[4],
                     std::vector<std::string> rest) {
        std::vector<std::string> r = {y, ue, u, type, p[0], p[1], p[2], p[3]};
        r.insert(r.end(), rest.begin(), rest.end());
        return r;
    };
    // The sheet of estudios is in stages 11 and 21 with different texts, so a carry that overwrote
    // the edited one would show. The stage 12 sheet of riego has its own number, 0003, and text,
    // so it can be told apart if a stage other than 11 were carried.
    rows_of(rt, xml, "Pp_Proy_Comp_Cab",
            {sheet("01", "11", riego, {"01", "0001", "Ficha del riego", "Notas de la ficha", "A"}),
             sheet("01", "11", sin_meta, {"01", "0001", "Ficha sin meta", "", "A"}),
             sheet("01", "11", estudios, {"01", "0002", "Ficha de estudios", "", "A"}),
             sheet("01", "21", estudios, {"01", "0002", "Ficha de estudios editada", "", "A"}),
             sheet("01", "12", riego, {"01", "0003", "Ficha de otra etapa", "", "A"})});
    rows_of(rt, xml, "Pp_Proy_Comp_Fte", {sheet("01", "11", riego, {"00", "1000", "A"})});
    // The sheet without a goal has a detail line too, so its details can be followed as well as
    // its header.
    rows_of(rt, xml, "Pp_Proy_Comp_Det",
            {sheet("01", "11", riego, {"0001", "Canal", "250", "A"}),
             sheet("01", "11", sin_meta, {"0001", "Sin meta", "10", "A"})});
    rows_of(rt, xml, "Pp_Proy_Entidad_Cab", {sheet("01", "11", riego, {"0001", "Entidad", "A"})});
    rows_of(rt, xml, "Pp_Proy_Entidad_Det",
            {sheet("01", "11", riego, {"0001", "01", "0001", "Detalle", "A"})});
    // Both results are of stage 11 and differ in the second column, 02 against 01. The objective
    // and the indicator below belong to the 02 result, number 0001.
    rows_of(rt, xml, "Pp_Resultado_Cab",
            {{y, "02", u, "11", "0001", "Resultado del pliego", "Notas", "A"},
             {y, "01", u, "11", "0002", "Resultado de la unidad", "", "A"}});
    rows_of(rt, xml, "Pp_Resultado_Obj", {{y, "02", u, "11", "0001", "0001", "Objetivo", "A"}});
    rows_of(rt, xml, "Pp_Resultado_Ind",
            {{y, "02", u, "11", "0001", "0001", "0001", "Indicador", "A"}});
}

// The lambdas give their values in the order of the table's columns and none for archivo. The RAF
// file is written first and the CFF file second, and the paths come back in that order.
std::vector<std::string> write_formulation_files(runtime::Runtime& rt, const std::string& folder,
                                                 const Options& o) {
    const std::vector<TableDef> tables = all_tables(o);
    auto cols = [&](const char* table) { return columns_of(tables, table); };
    const ReferenceFileNames n = reference_file_names(o);
    const std::string y = year_of(o), u = o.sec_ejec, tipo = o.tipo_unidad;
    // Project, component and purpose each fill two neighbouring columns, hence the doubled
    // arguments. The empty text stands where the stage 21 row of Pp_Meta has 0001.
    auto goal = [&](const char* meta, const char* f, const char* p, const char* s,
                    const char* project, const char* component, const char* purpose,
                    const char* quantity) {
        return std::vector<std::string>{y,       u,       "12",     meta,      f,         p,
                                        s,       project, project,  component, component, purpose,
                                        purpose, "",      quantity, "UND",     "A"};
    };
    // The amount goes into the first of the two amount columns and the second is 0, while the
    // earlier stage's row fills both.
    auto line = [&](const char* meta, const char* origen, const char* recurso, const char* categ,
                    const char* grupo, const char* elemento, const char* monto) {
        return std::vector<std::string>{y,       u,     "12",  meta,  origen,   "00",
                                        recurso, categ, grupo, "11",  elemento, "",
                                        "",      "",    "",    monto, "0",      "A"};
    };
    auto ceiling = [&](const char* origen, const char* recurso, const char* assigned,
                       const char* expense, const char* income) {
        return std::vector<std::string>{y,        u,   "12",    origen, "00", recurso,
                                        assigned, "0", expense, income, "A"};
    };
    // Like `ceiling`, with the type placed before the assigned amount and the three amounts after
    // it at zero.
    auto typed = [&](const char* origen, const char* recurso, const char* type,
                     const char* assigned) {
        return std::vector<std::string>{y,    u,        "12", origen, "00", recurso,
                                        type, assigned, "0",  "0",    "0",  "A"};
    };
    std::vector<std::string> out;
    // Sums to compare a merge with: the expense lines give 60.00 for origin 01 and resource 00 (10
    // + 20 + 30), 40.50 for 01 and 01, and 7.25 for 02 and 00; the income lines give 150.00 for
    // origin 01 and 12.00 for 02. The 999 and 5 in the ceilings equal none of these, so a copied
    // figure differs from a summed one. The typed rows of 01 and 00 add up to their ceiling (300 +
    // 200 = 500); origin 03 has a ceiling but no typed row and no lines.
    out.push_back(write_data_file(
        rt, folder, n.formulation,
        {registration(o, n.formulation, u, "RAF", tipo),
         {"Pp_Meta",
          cols("Pp_Meta"),
          {goal("0001", "03", "006", "0010", "1000001", "3000001", "0500001", "10"),
           goal("0002", "03", "006", "0010", "1000001", "3000001", "0500002", "5"),
           goal("0003", "05", "011", "0020", "2000002", "3000002", "0500001", "1"),
           goal("0004", "03", "006", "0010", "1000001", "3000001", "0500001", "2")}},
         {"Pp_Formulacion_Gastos",
          cols("Pp_Formulacion_Gastos"),
          {line("0001", "01", "00", "5", "1", "01", "10.00"),
           line("0002", "01", "00", "5", "1", "02", "20.00"),
           line("0003", "01", "00", "5", "1", "03", "30.00"),
           line("0099", "01", "01", "5", "2", "01", "40.50"),
           line("0004", "02", "00", "6", "1", "01", "7.25")}},
         {"Pp_Formulacion_Ingresos",
          cols("Pp_Formulacion_Ingresos"),
          {{y, u, "12", "0001", "01", "00", "00", "1", "1", "100.00", "A"},
           {y, u, "12", "0002", "01", "00", "00", "1", "2", "50.00", "A"},
           {y, u, "12", "0003", "02", "00", "00", "1", "1", "12.00", "A"}}},
         {"Pp_Formulacion",
          cols("Pp_Formulacion"),
          {ceiling("01", "00", "500", "999", "999"), ceiling("01", "01", "200", "0", "0"),
           ceiling("02", "00", "300", "0", "0"), ceiling("03", "00", "80", "5", "5")}},
         {"Pp_Formulacion_Tap",
          cols("Pp_Formulacion_Tap"),
          {typed("01", "00", "1", "300"), typed("01", "00", "2", "200"),
           typed("01", "01", "", "200"), typed("02", "00", "1", "300")}}},
        "02"));
    // The chain number is left empty, and so are the two columns where the deleted chain repeats
    // its project and component.
    auto chain = [&](const char* f, const char* p, const char* s, const char* project,
                     const char* component) {
        return std::vector<std::string>{y,  u,  "21",    "",        f,   p, s,
                                        "", "", project, component, "A", ""};
    };
    // The first chain is that of goals 0001, 0002 and 0004. The fourth repeats the second in full,
    // so one new chain arrives twice in the same file. Project 9999999 has no row in
    // Act_Proy_Nombre.
    out.push_back(write_data_file(rt, folder, n.chains,
                                  {registration(o, n.chains, u, "CFF", tipo),
                                   {"Tmp_Componente_Ejec",
                                    cols("Tmp_Componente_Ejec"),
                                    {chain("03", "006", "0010", "1000001", "3000001"),
                                     chain("03", "006", "0010", "1000001", "3000003"),
                                     chain("03", "006", "0010", "9999999", "3000001"),
                                     chain("03", "006", "0010", "1000001", "3000003")}}},
                                  "02"));
    return out;
}

// Returns the rows without writing a file. The first three codes are those of goal 0003, but
// project 1000001 and component 3000001 make it a different chain.
CursorRows ceiling_file_chains(const Options& o) {
    const std::string y = year_of(o), u = o.sec_ejec;
    const std::vector<TableDef> tables = all_tables(o);
    return {"Tmp_Componente_Ejec",
            columns_of(tables, "Tmp_Componente_Ejec"),
            {{y, u, "21", "", "05", "011", "0020", "", "", "1000001", "3000001", "A", ""}}};
}

}  // namespace zorp::refinst
