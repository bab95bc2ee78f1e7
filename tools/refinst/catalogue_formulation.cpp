// The budget formulation tables: the goals, expense and income lines of a formulation stage,
// the working rows derived from the goals (projects, components, purposes, functional chains),
// the ceilings and their distributed amounts, the totals of the expense lines, and the project
// and result sheets carried from one stage to the next. Every stage table is keyed by year,
// unit and budget type first (the formulation merge replaces a unit's stage by that prefix);
// the sheets by year, level (tipo_ue), unit and budget type.
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"

#include <string>

namespace zorp::refinst {

namespace {

// Each column fragment ends in ", ", so a table's text must go on with at least one more column
// after it. The three columns of this one take 4 + 6 + 2 = 12 characters. Changing a width here
// changes it in every stage table at once, which keeps their key prefixes comparable.
constexpr const char* kStage = "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), ";
constexpr const char* kSource = "origen C(2), fuente_financ C(2), tipo_recurso C(2), ";
constexpr const char* kChain = "funcion C(2), programa C(3), sub_programa C(4), ";
// Ends in "+", so a table appends its own key columns directly: kStageKey followed by "sec_meta"
// gives "ano_eje+sec_ejec+tipo_presupuesto+sec_meta". The column order must stay that of the
// prefix by which a unit's stage is replaced.
constexpr const char* kStageKey = "ano_eje+sec_ejec+tipo_presupuesto+";
// Unlike the two prefixes, this one has no closing "+", because it also ends some keys, such as
// that of Pp_Formulacion. A table that goes on after it writes the "+" itself.
constexpr const char* kSourceKey = "origen+fuente_financ+tipo_recurso";
// tipo_ue stands between the year and the unit, so a stage prefix of 12 characters does not select
// sheet rows; they need this prefix, of 4 + 2 + 6 + 2 = 14.
constexpr const char* kSheet = "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), ";
constexpr const char* kSheetKey = "ano_eje+tipo_ue+sec_ejec+tipo_presupuesto+";
// Also without a closing "+". It covers the three columns of kChain and act_proy, 2 + 3 + 4 + 7 =
// 16 characters, and must follow kChain when a column is added there.
constexpr const char* kProjectKey = "funcion+programa+sub_programa+act_proy";

// Builds a definition without fixed rows: the content is only a number of generated rows and the
// factor for the large size. A table with rows of its own is given them later by place() in
// catalogue_plan_org.cpp, by column name.
TableDef def(std::string name, std::string columns, std::string tags, int rows, int large) {
    return {std::move(name), std::move(columns), std::move(tags), {{}, rows, large}};
}

}  // namespace

void formulation_tables(const Options& o, std::vector<TableDef>& out) {
    (void)o;
    // Copied into strings because the texts are put together with +, and C++ cannot add two
    // character pointers; with a string on one side each step of the chain is a string again.
    const std::string stage = kStage, source = kSource, chain = kChain, stage_key = kStageKey,
                      source_key = kSourceKey, sheet = kSheet, sheet_key = kSheetKey,
                      project_key = kProjectKey;
    // Has no closing comma, so it can only stand at the end of a columns text. N(16,2) is the
    // width of every amount in this group.
    const std::string amount = "monto N(16,2), estado C(1)";

    // The working rows the goals derive.
    out.push_back(def("Tmp_Act_Proy",
                      stage + "sec_act_proy C(7), act_proy C(7), nombre C(80), tipo_act_proy C(1), "
                              "tipo_proyecto C(1), proyecto_snip C(10), sector_snip C(2), "
                              "naturaleza_snip C(2), intervencion_snip C(3), estado C(1), "
                              "estado_envio C(1)",
                      "P sec_act_pr " + stage_key + "sec_act_proy; act_proy ano_eje+act_proy", 4,
                      500));
    // sec_componente numbers the row within the stage, while componente is the catalogue code. The
    // goals carry both, so number and code have to keep the widths they have in Pp_Meta.
    out.push_back(def("Tmp_Componente",
                      stage + "sec_componente C(7), componente C(7), nombre C(80), "
                              "tipo_componente C(1), estado C(1), estado_envio C(1)",
                      "P sec_comp " + stage_key + "sec_componente", 3, 500));
    // Numbered in the same way, by sec_finalidad. Here 3 rows with factor 500 come to 1500,
    // against 4 x 500 = 2000 for the projects.
    out.push_back(def("Tmp_Finalidad",
                      stage + "sec_finalidad C(7), finalidad C(7), nombre C(80), estado C(1), "
                              "estado_envio C(1)",
                      "P sec_finali " + stage_key + "sec_finalidad", 3, 500));
    // One row joins a functional chain to a working project and a working component. The primary
    // tag finds it by its number, the one a goal keeps in sec_componente_ejec; cadena_eje finds it
    // by the chain, to tell whether the combination already has a number. That second key takes
    // the sec_ numbers and not the catalogue codes, 12 + 2 + 3 + 4 + 7 + 7 = 35 characters.
    out.push_back(def("Tmp_Componente_Ejec",
                      stage + "sec_componente_ejec C(4), " + chain +
                          "sec_act_proy C(7), sec_componente C(7), act_proy C(7), "
                          "componente C(7), estado C(1), estado_envio C(1)",
                      "P comp_ejec " + stage_key + "sec_componente_ejec; cadena_eje " + stage_key +
                          "funcion+programa+sub_programa+sec_act_proy+sec_componente",
                      3, 500));
    // Keyed by the project code itself, without a sequence number. catalogue_plan_org.cpp adds
    // sec_ejec_entidad, monto and estado to this table.
    out.push_back(def("Tmp_Act_Proy_x_Entidad", stage + "act_proy C(7), estado_envio C(1)",
                      "P act_proy " + stage_key + "act_proy", 3, 500));

    // Goals, expense and income lines.
    out.push_back(def("Pp_Meta",
                      stage + "sec_meta C(4), " + chain +
                          "act_proy C(7), sec_act_proy C(7), componente C(7), "
                          "sec_componente C(7), finalidad C(7), sec_finalidad C(7), "
                          "sec_componente_ejec C(4), meta_fisica N(14,2), unidad_medida C(5), "
                          "estado C(1)",
                      "P sec_meta " + stage_key + "sec_meta; act_proy " + stage_key + project_key,
                      6, 500));
    // The primary key is the goal, then the source of funds, then the expense code: 12 + 4 + 6 + 6
    // = 28 characters. The functional chain and act_proy are repeated in the line but stand in
    // neither tag, so a lookup by project has to go through sec_meta. fp_gasto leaves the goal out
    // and gathers a source's lines across all goals, the order needed to total them against a
    // ceiling.
    out.push_back(def("Pp_Formulacion_Gastos",
                      stage + "sec_meta C(4), " + source +
                          "categ_gasto C(1), grupo_gasto C(1), modalidad_gasto C(2), "
                          "elemento_gasto C(2), " +
                          chain +
                          "act_proy C(7), monto N(16,2), monto_inicial N(16,2), estado C(1)",
                      "P gastos " + stage_key + "sec_meta+" + source_key +
                          "+categ_gasto+grupo_gasto+modalidad_gasto+elemento_gasto; fp_gasto " +
                          stage_key + source_key,
                      8, 1000));
    // Keyed by its own number and not by source and income code, so one source can have several
    // lines of the same class and type. fp_ingreso brings the lines of a source together, as
    // fp_gasto does for the expenses.
    out.push_back(def(
        "Pp_Formulacion_Ingresos",
        stage + "sec_ingreso C(4), " + source + "clase_ingreso C(1), tipo_ingreso C(1), " + amount,
        "P ingresos " + stage_key + "sec_ingreso; fp_ingreso " + stage_key + source_key, 4, 500));
    // The detail key is the whole key of the income line plus sec_detalle, so a line's details
    // follow one another and can be read by the line's key as a prefix.
    out.push_back(def("Pp_Formulacion_Ingresos_Det",
                      stage + "sec_ingreso C(4), sec_detalle C(4), " + amount,
                      "P ingres_det " + stage_key + "sec_ingreso+sec_detalle", 4, 500));
    out.push_back(def("Pp_Formulacion_Personal", stage + "sec_personal C(8), " + amount,
                      "P personal " + stage_key + "sec_personal", 4, 500));
    // Built like the income details: the key of the personnel row, 12 + 8 characters, followed by
    // sec_detalle.
    out.push_back(def("Pp_Formulacion_Personal_Detalle",
                      stage + "sec_personal C(8), sec_detalle C(4), " + amount,
                      "P person_det " + stage_key + "sec_personal+sec_detalle", 4, 500));
    // The expense and income modifications are numbered separately, each table having its own
    // sec_modificacion from the stage prefix on; the same number in both does not link them.
    out.push_back(def("Pp_Formula_Modificacion_Gto", stage + "sec_modificacion C(4), " + amount,
                      "P modif_gto " + stage_key + "sec_modificacion", 3, 500));
    out.push_back(def("Pp_Formula_Modificacion_Ing", stage + "sec_modificacion C(4), " + amount,
                      "P modif_ing " + stage_key + "sec_modificacion", 3, 500));

    // The totals of the expense lines.
    out.push_back(def("Pp_Formula_Generica_Gto",
                      stage + source + "categ_gasto C(1), grupo_gasto C(1), " + amount,
                      "P fp_gasto " + stage_key + source_key + "+categ_gasto+grupo_gasto", 3, 500));
    // Finer than the generic totals above: the project key stands between the source and the
    // expense group, which makes 12 + 6 + 16 + 2 = 36 characters. The "+" on both sides of
    // project_key is needed because neither fragment brings one. A total changed here belongs to
    // the same expense lines as the generic total of its source and group.
    out.push_back(
        def("Pp_Formula_Acumulado_Act_Proy",
            stage + source + chain + "act_proy C(7), categ_gasto C(1), grupo_gasto C(1), " + amount,
            "P fp_acum " + stage_key + source_key + "+" + project_key + "+categ_gasto+grupo_gasto",
            3, 500));

    // The ceilings: by source of funds, and by source and project type.
    const std::string distributed =
        "monto_asignado N(16,2), monto_distribuido N(16,2), monto_distribuido_gasto N(16,2), "
        "monto_distribuido_ingreso N(16,2), estado C(1)";
    // One row per source, without a project type. The primary key is the same expression as the
    // fp_gasto and fp_ingreso tags of the lines, so a ceiling's key finds its expense and income
    // lines directly.
    out.push_back(def("Pp_Formulacion", stage + source + distributed,
                      "P fp_ejec " + stage_key + source_key, 4, 500));
    // The tag has the same name as in Pp_Formulacion but a longer key, with tipo_act_proy at the
    // end; a search key built for one table is one character short or long for the other.
    out.push_back(def("Pp_Formulacion_Tap", stage + source + "tipo_act_proy C(1), " + distributed,
                      "P fp_ejec " + stage_key + source_key + "+tipo_act_proy", 3, 500));
    // The pliego's ceilings by unit: sec_ejec is the pliego, sec_ejec_ue the unit.
    out.push_back(def("Pp_Formulacion_Pliego_Cab_Tap",
                      stage + "origen C(2), fuente_financ C(2), tipo_act_proy C(1), " + amount,
                      "P pliego_cab " + stage_key + "origen+fuente_financ+tipo_act_proy", 2, 500));
    // Adds sec_ejec_ue right after the stage prefix, so a pliego's rows are grouped by unit before
    // source. Neither pliego table has tipo_recurso, which is why their columns and keys are
    // spelled out and do not use the source fragments.
    out.push_back(def("Pp_Formulacion_Pliego_Det_Tap",
                      stage +
                          "sec_ejec_ue C(6), origen C(2), fuente_financ C(2), "
                          "tipo_act_proy C(1), " +
                          amount,
                      "P fp_pliego " + stage_key + "sec_ejec_ue+origen+fuente_financ+tipo_act_proy",
                      3, 500));

    // The sheets a stage carries into the next: the unit's project sheets, the pliego's
    // result sheets. Their rows are the reference files' (reference_files.cpp).
    const std::string text = "descripcion C(60), ";
    // From here on the definitions ask for 0 generated rows with factor 1, so neither size adds
    // any to the sheets. The functional chain follows the sheet prefix in the key, and
    // tipo_detalle_proy comes before the number, so each kind of detail is numbered on its own.
    out.push_back(def("Pp_Proy_Comp_Cab",
                      sheet + chain + "act_proy C(7), tipo_detalle_proy C(2), sec_cabecera C(4), " +
                          text + "observacion M, estado C(1)",
                      "P comp_secca " + sheet_key + project_key + "+tipo_detalle_proy+sec_cabecera",
                      0, 1));
    // The sheet's source is fuente_financ alone, without origen or tipo_recurso: one amount per
    // project and source.
    out.push_back(def("Pp_Proy_Comp_Fte",
                      sheet + chain + "act_proy C(7), fuente_financ C(2), " + amount,
                      "P comp_fte " + sheet_key + project_key + "+fuente_financ", 0, 1));
    out.push_back(def("Pp_Proy_Comp_Det",
                      sheet + chain + "act_proy C(7), sec_detalle C(4), " + text + amount,
                      "P comp_det " + sheet_key + project_key + "+sec_detalle", 0, 1));
    out.push_back(def("Pp_Proy_Entidad_Cab",
                      sheet + chain + "act_proy C(7), sec_cabecera C(4), " + text + "estado C(1)",
                      "P ent_cab " + sheet_key + project_key + "+sec_cabecera", 0, 1));
    // The detail repeats the heading's key and adds its kind and number, 14 + 16 + 4 + 2 + 4 = 40
    // characters, the longest key of the group. A heading can be renumbered only together with its
    // details.
    out.push_back(def(
        "Pp_Proy_Entidad_Det",
        sheet + chain +
            "act_proy C(7), sec_cabecera C(4), tipo_detalle_entidad C(2), "
            "sec_detalle C(4), " +
            text + "estado C(1)",
        "P ent_det " + sheet_key + project_key + "+sec_cabecera+tipo_detalle_entidad+sec_detalle",
        0, 1));
    out.push_back(def("Pp_Resultado_Cab",
                      sheet + "sec_cabecera C(4), " + text + "detalle M, estado C(1)",
                      "P resul_cab " + sheet_key + "sec_cabecera", 0, 1));
    out.push_back(def("Pp_Resultado_Obj",
                      sheet + "sec_cabecera C(4), sec_objetivo C(4), " + text + "estado C(1)",
                      "P resul_onj " + sheet_key + "sec_cabecera+sec_objetivo", 0, 1));
    // The three result tables nest: the heading's key is the start of the objective's, and that of
    // the indicator's. These sheets belong to no project, so the functional chain is absent.
    out.push_back(def(
        "Pp_Resultado_Ind",
        sheet + "sec_cabecera C(4), sec_objetivo C(4), sec_indicador C(4), " + text + "estado C(1)",
        "P resul_ind " + sheet_key + "sec_cabecera+sec_objetivo+sec_indicador", 0, 1));
}

}  // namespace zorp::refinst
