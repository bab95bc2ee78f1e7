// The tables of the unit data refresh: the control rows it makes sure of, the sequence row,
// the annex and statement lines, and the monthly accumulation rows, each with a few rows that
// show what the refresh does to them (a row it must not duplicate, a budget type it removes, a
// closed-year row, a deleted annex line it revives, one it leaves deleted).
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"

#include <string>

namespace zorp::refinst {

namespace {

// Gives the year as text for the C(4) year columns. A year of zero counts as 2000, and shorter
// years get leading zeros, so 987 becomes "0987".
std::string year_of(const Options& o) {
    std::string y = std::to_string(o.year ? o.year : 2000);
    // The size test comes before the subtraction because size() is unsigned: for a five-digit
    // year, 4 - 5 would wrap to a huge length instead of giving no padding.
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

// Builds the run of numbered amount columns that ends a column list. With an empty first, the list
// starts straight at monto_01: amounts("", 2) gives "monto_01 N(16,2), monto_02 N(16,2)".
// Otherwise first leads and a comma joins the rest.
std::string amounts(const char* first, int last) {
    std::string s = first;
    for (int i = 1; i <= last; ++i)
        s += std::string(s.empty() ? "" : ", ") + "monto_" + (i < 10 ? "0" : "") +
             std::to_string(i) + " N(16,2)";
    return s;
}

}  // namespace

// Widens a table that is already defined and fills in the row of the configured unit and year. The
// added text starts with a comma, so the column list must not be empty on entry.
void refresh_ejecutora(const Options& o, TableDef& ejecutora) {
    ejecutora.columns +=
        ", es_pliego C(1), es_provincial C(1), mes_apertura C(2), mes_cierre C(2), "
        "liquidacion_pliego C(1), expediente C(10), rendicion C(6), nota C(6), "
        "secuencia_oper C(4), secuencia_t6 C(10), reg_multiple C(4), sec_func C(4), "
        "secuencia_abono C(20), secuencia_trans C(20), secuencia_gsc C(20)";
    // Rows are changed in place through the reference. Those of another year or unit keep their
    // old length, and the size test keeps row[1] from being read on a shorter row.
    for (auto& row : ejecutora.rows.fixed) {
        if (row.size() < 2 || row[0] != year_of(o) || row[1] != o.sec_ejec) continue;
        // Values match columns by position, so the row is first brought to exactly ten, padding a
        // short one and cutting a long one. The seven values below then fall on es_pliego through
        // rendicion, provided the table had ten columns before the append. A change to that base
        // count must be made here too.
        row.resize(10);
        // A pliego closes its year in month 13; the counters are an older copy's (lower
        // than the documents').
        for (const char* v :
             {o.pliego ? "S" : "", "", "", o.pliego ? "13" : "", "", "0000000001", "000001"})
            row.emplace_back(v);
    }
}

// Replaces the fixed rows of the master tables it knows by name and leaves a table of another name
// untouched. Earlier fixed rows are lost, not merged. The EEFF and EEPP rows stop at codigo, since
// they carry no subgrupo.
void refresh_master_rows(const Options& o, TableDef& t) {
    const std::string y = year_of(o);
    if (t.name == "Maestro_Anexo_Det")  // grupo, secuencia, nombre, estado, tipo, codigo, subgrupo
        t.rows.fixed = {{y, "A01", "0001", "Caja", "A", "AAFF", "AF1", "001"},
                        {y, "A01", "0002", "Bancos", "A", "AAFF", "AF1", "002"},
                        {y, "A02", "0003", "Valores", "A", "AAFF", "AF2", "001"},
                        {y, "A09", "0009", "Retirada", "I", "AAFF", "AF9", "009"},
                        {y, "E01", "0001", "Estado", "A", "EEFF", "EF1"},
                        {y, "P01", "0001", "Presupuesto", "A", "EEPP", "EP1"}};
    else if (t.name == "Entidad_Inversionista")
        t.rows.fixed = {{y, "900001", "Entidad", "A", "100.00", "", "40.00", ""},
                        {y, "900002", "Entidad dos", "A", "5.00", "7.00", "", ""}};
    else if (t.name == "Tipo_Recurso")
        t.rows.fixed = {{y, "00", "00", "0", "Recursos ordinarios", "A", ""},
                        {y, "00", "00", "1", "Transferencias", "A", "1"}};
    else if (t.name == "Cta_Cte")
        t.rows.fixed = {{y, o.sec_ejec, "001", "000-111", "Cuenta sin estado", "", "0"}};
    else if (t.name == "Elemento_Grupo_Gasto")
        t.rows.fixed = {{y, "2", "1", "01", "Personal", "A"}};
}

// Appends the definitions to out without clearing it or looking for a name already there, so a
// second call on the same vector would add them all again. Each entry gives the name, the columns,
// the key with its columns joined by +, and the rows, whose values follow column order.
void refresh_tables(const Options& o, std::vector<TableDef>& out) {
    const std::string y = year_of(o), sec = o.sec_ejec;
    // This year is fixed and does not follow o.year, so the rows using it are past-year rows just
    // when the configured year is later than 2006.
    const std::string before = "2006";
    // clang-format off
    out.push_back({"Mes", "mes_eje C(2), nombre C(20), estado C(1)", "P mes mes_eje", {}});
    // The row is dated 1 January of the configured year: y + "0101" gives 20070101 for 2007.
    // sec_area is a column but not part of the key.
    out.push_back({"Control_Contable",
                   "ano_ctb C(4), tipo_ue C(2), sec_ejec C(6), mes_ctb C(2), sec_area C(4), "
                   "indicador_cierre C(1), indicador_pre_cierre C(1), estado_envio C(1), "
                   "estado C(1), fecha D",
                   "P mes_ctb ano_ctb+tipo_ue+sec_ejec+mes_ctb",
                   {{{y, "01", sec, "00", "0000", "N", "N", "P", "A", y + "0101"}}, 0, 1}});
    out.push_back({"Control_Mpp", "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), mes_eje C(2)",
                   "P ctrl_mpp ano_eje+tipo_ue+sec_ejec+mes_eje", {}});
    // The two rows differ in tipo_presupuesto as well as year, so their keys stay distinct even
    // when the configured year is 2006. Both stop at estado_envio, leaving estado and fecha
    // without a value.
    out.push_back({"Control_Presupuesto",
                   "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), "
                   "indicador_cierre C(1), ambiente C(2), estado_envio C(1), estado C(1), fecha D",
                   "P ctrl_pto ano_eje+tipo_ue+sec_ejec+tipo_presupuesto",
                   {{{y, "01", sec, "12", "N", "01", "P"},  // a type that does not belong
                     {before, "01", sec, "21", "N", "01", "P"}},  // a year to close
                    0, 1}});
    out.push_back({"Control_Techo_Formulacion", "ano_eje C(4), sec_ejec C(6), estado_envio C(1)",
                   "P techo_form ano_eje+sec_ejec", {{{before, sec, ""}}, 0, 1}});
    out.push_back({"Control_Techo_Formulacion_Tap",
                   "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), estado_envio C(1)",
                   "P techo_tap ano_eje+sec_ejec+tipo_presupuesto", {}});
    out.push_back({"Pp_Proy_Control_Ficha",
                   "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), tipo_presupuesto C(2), "
                   "estado_envio C(1)",
                   "P ctrl_ficha ano_eje+tipo_ue+sec_ejec+tipo_presupuesto", {}});
    // fase_pto is part of the key, so one month can hold a row for each phase.
    out.push_back({"Control_Presupuesto_Mes",
                   "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), mes_eje C(2), fase_pto C(3), "
                   "estado_envio C(1), estado C(1)",
                   "P ctrl_mes ano_eje+tipo_ue+sec_ejec+mes_eje+fase_pto", {}});
    out.push_back({"Control_Proceso_Pto",
                   "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), sec_ejec2 C(6), trimestre C(1), "
                   "tipo_proceso_pto C(2), indicador_cierre C(1), indicador_apertura C(1), "
                   "estado C(1), estado_envio C(1), fecha D",
                   "P tipo_proce ano_eje+tipo_ue+sec_ejec+sec_ejec2+trimestre+tipo_proceso_pto", {}});
    out.push_back({"Control_Mcpp", "sec_ejec C(6), ind_cierre C(1), ind_apertura C(1)",
                   "P ctr_mcpp sec_ejec", {}});
    out.push_back({"Tmp_Control_Evaluacion",
                   "ano_eje C(4), sec_ejec C(6), semestre C(1), estado_envio C(1), "
                   "indicador_cierre C(1)",
                   "P ctrl_eval ano_eje+sec_ejec+semestre", {}});
    out.push_back({"Control_Deuda", "sec_ejec C(6), tipo_deuda C(1), estado_envio C(1)", "", {}});
    out.push_back({"Control_Coa",
                   "ano_coa C(4), sec_ejec C(6), sec_area C(4), mes_coa C(2), "
                   "indicador_cierre C(1), estado_envio C(1)",
                   "P ctrl_coa ano_coa+sec_ejec+mes_coa", {}});

    // The last numbers of the unit, and the documents of two kinds that only this refresh reads.
    out.push_back({"Ejecutora_Secuencia",
                   "ano_eje C(4), sec_ejec C(6), nota_proyecto C(6), secuencia_justificacion C(6)",
                   "P sec_ejec ano_eje+sec_ejec", {}});
    // The number has six characters, the same width as nota_proyecto in Ejecutora_Secuencia.
    out.push_back({"Proyecto_Nota", "ano_eje C(4), sec_ejec C(6), nota_proyecto C(6), glosa C(60)",
                   "P nota_proy ano_eje+sec_ejec+nota_proyecto",
                   {{{y, sec, "000007", "Nota anulada"}}, 3, 100, {0}}});
    out.push_back({"Justificacion_Detalle",
                   "ano_eje C(4), sec_ejec C(6), secuencia_justificacion C(6), monto N(16,2)",
                   "P just_det ano_eje+sec_ejec+secuencia_justificacion", {{}, 3, 100}});

    // The annex and statement lines of the closing month (13 unless the unit liquidates).
    out.push_back({"Tmp_Anexo_Financiero_Det",
                   "ano_ctb C(4), tipo_ue C(2), sec_ejec C(6), sec_area C(4), mes_ctb C(2), "
                   "codigo C(3), grupo C(3), subgrupo C(3), secuencia C(4), " +
                       amounts("saldo_anterior N(16,2)", 10),
                   "P subgrupo ano_ctb+tipo_ue+sec_ejec+sec_area+mes_ctb+codigo+grupo+subgrupo+secuencia",
                   {{{y, "01", sec, "0001", "13", "AF1", "A01", "001", "0001", "10.00", "1.50"},
                     {y, "01", sec, "0001", "13", "AF1", "A01", "002", "0002", "20.00", "2.50"},
                     {y, "01", sec, "0001", "13", "AF9", "A09", "009", "0009", "30.00"}},
                    0, 1, {1}}});
    // Unlike the annex lines, these have no grupo or subgrupo, and saldo_anterior is followed by
    // four amounts.
    out.push_back({"Tmp_Estado_Financiero_Det",
                   "ano_ctb C(4), tipo_ue C(2), sec_ejec C(6), sec_area C(4), mes_ctb C(2), "
                   "codigo C(3), secuencia C(4), " + amounts("saldo_anterior N(16,2)", 4),
                   "P detalle ano_ctb+tipo_ue+sec_ejec+sec_area+mes_ctb+codigo+secuencia", {}});
    // There is no opening balance here, so the first value after secuencia is monto_01: 15.00
    // lands there, while the 9.00 of the EP1 row is monto_03. The years 2003 to 2005 are literal
    // and stay put when o.year changes.
    out.push_back({"Tmp_Ejecucion_Presupuesto_Det",
                   "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), sec_area C(4), codigo C(3), "
                   "secuencia C(4), " + amounts("", 5),
                   "P detalle ano_eje+tipo_ue+sec_ejec+sec_area+codigo+secuencia",
                   {{{"2004", "01", sec, "0001", "EP4", "0001", "15.00", "0", "0"},
                     {"2004", "01", sec, "0001", "EP4", "0002", "25.00", "0", "0"},
                     {"2003", "01", sec, "0001", "EP4", "0001", "35.00", "0", "0"},
                     {"2003", "01", sec, "0001", "EP1", "0001", "0", "0", "9.00"},
                     {"2005", "01", sec, "0001", "EP4", "0099", "5.00"}},
                    0, 1}});
    // Everything but monto is in the key, so a unit has one amount per origin, source, quarter and
    // month. The row puts 12.00 in month 01 of quarter 1.
    out.push_back({"Acumulado_Mensual_Presupuesto",
                   "ano_eje C(4), sec_ejec C(6), origen C(2), fuente_financ C(2), trimestre C(1), "
                   "mes C(2), monto N(16,2)",
                   "P trimestre ano_eje+sec_ejec+origen+fuente_financ+trimestre+mes",
                   {{{y, sec, "01", "00", "1", "01", "12.00"}}, 0, 1}});
    // clang-format on
}

}  // namespace zorp::refinst
