// The accounting reference tables that the TXT update files write (operation types, their
// phases, entries and accounts, the chart of accounts, templates, TO and the validation
// rules), with the tags the updates order them by, and the tables OPERACION_TEMP is built from.
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"

namespace zorp::refinst {

// Appends the accounting tables, each as one TableDef with its columns, tags and rows. The numbers
// after the fixed rows are the generated count and the factor for the large installation, so "0,
// 1" means fixed rows only. The fixed rows form one connected example: operation 0001 runs through
// its phases, entries, accounts, template and TO detail, so a code changed in one table must be
// changed in the others. The year falls back to 2000 as in the core tables, which keeps the rows
// of both groups in the same year.
void accounting_tables(const Options& o, std::vector<TableDef>& out) {
    const std::string y = std::to_string(o.year ? o.year : 2000);
    out.push_back({"Tipo_Complementaria",
                   "ano_eje C(4), tipo_complementaria C(2), nombre C(60)",
                   "P TIPO ano_eje+tipo_complementaria",
                   {{{y, "01", "Cuentas de orden"}, {y, "02", "Contingencias"}}, 0, 1}});
    // The type is part of the key, so the element numbers start again within each type: both rows
    // are 001, one under 01 and one under 02.
    out.push_back({"Elemento_Complementaria",
                   "ano_eje C(4), tipo_complementaria C(2), elemento_complementaria C(3), "
                   "nombre C(60)",
                   "P ELEMENTO ano_eje+tipo_complementaria+elemento_complementaria",
                   {{{y, "01", "001", "Bienes en custodia"}, {y, "02", "001", "Litigios"}}, 0, 1}});
    // The small installation holds 3 fixed and 6 generated rows; the large one holds 3 + 6 * 200 =
    // 1203. The regular tag ciclo allows several operations under one classifier.
    out.push_back({"Operacion",
                   "ano_eje C(4), operacion C(4), ciclo C(1), clasificador C(6), nombre C(80), "
                   "estado C(1)",
                   "P OPERACION ano_eje+operacion; ciclo ano_eje+ciclo+clasificador",
                   {{{y, "0001", "G", "210101", "Planilla de remuneraciones", "A"},
                     {y, "0002", "G", "230101", "Compra de bienes", "A"},
                     {y, "0003", "I", "130101", "Recaudación de tasas", "A"}},
                    6,
                    200}});
    // Each row extends an Operacion key by cycle and phase. secuencia is outside the primary key,
    // so an operation can hold a given phase only once within a cycle, whatever its sequence
    // number.
    out.push_back({"Operacion_Fase",
                   "ano_eje C(4), operacion C(4), ciclo C(1), fase C(1), secuencia C(3), "
                   "nombre C(60)",
                   "P OPER_FASE ano_eje+operacion+ciclo+fase",
                   {{{y, "0001", "G", "C", "001", "Compromiso"},
                     {y, "0001", "G", "D", "002", "Devengado"},
                     {y, "0002", "G", "C", "001", "Compromiso"},
                     {y, "0003", "I", "D", "001", "Determinado"}},
                    0,
                    1}});
    // Both entries belong to phases that Operacion_Fase lists for operation 0001, C and D. The key
    // ends in nro_asiento, so one phase can hold several entries.
    out.push_back({"Operacion_Asiento",
                   "ano_eje C(4), operacion C(4), ciclo C(1), fase C(1), tipo_ctb C(1), "
                   "nro_asiento C(2), glosa C(60)",
                   "P OPER_ASIE ano_eje+operacion+ciclo+fase+tipo_ctb+nro_asiento",
                   {{{y, "0001", "G", "C", "1", "01", "Compromiso de planilla"},
                     {y, "0001", "G", "D", "1", "01", "Devengado de planilla"}},
                    0,
                    1}});
    // The two rows are the sides of entry 01 of phase C: 8401 with D and 8601 with H. tipo_d_h
    // closes the key, so the same account may stand once on each side of an entry.
    out.push_back(
        {"Operacion_Cuenta",
         "ano_eje C(4), operacion C(4), ciclo C(1), fase C(1), tipo_ctb C(1), nro_asiento C(2), "
         "mayor C(4), sub_cta C(10), tipo_d_h C(1)",
         "P OPER_CTA ano_eje+operacion+ciclo+fase+tipo_ctb+nro_asiento+mayor+sub_cta+tipo_d_h",
         {{{y, "0001", "G", "C", "1", "01", "8401", "0101", "D"},
           {y, "0001", "G", "C", "1", "01", "8601", "0101", "H"}},
          0,
          1}});
    // The first nine columns repeat the primary key of Operacion_Cuenta, and the fixed row repeats
    // its first row. The regular tag oper_cta covers just those nine, so one account line can have
    // several counterparts, told apart by the four _ue2 columns in the primary key.
    out.push_back(
        {"Operacion_Cuenta_Ue2",
         "ano_eje C(4), operacion C(4), ciclo C(1), fase C(1), tipo_ctb C(1), nro_asiento C(2), "
         "mayor C(4), sub_cta C(10), tipo_d_h C(1), nro_asiento_ue2 C(2), mayor_ue2 C(4), "
         "sub_cta_ue2 C(10), tipo_d_h_ue2 C(1)",
         "P OPER_CTAUE ano_eje+operacion+ciclo+fase+tipo_ctb+nro_asiento+mayor+sub_cta+tipo_d_h+"
         "nro_asiento_ue2+mayor_ue2+sub_cta_ue2+tipo_d_h_ue2; "
         "oper_cta ano_eje+operacion+ciclo+fase+tipo_ctb+nro_asiento+mayor+sub_cta+tipo_d_h",
         {{{y, "0001", "G", "C", "1", "01", "8401", "0101", "D", "01", "9101", "0101", "D"}},
          0,
          1}});
    // The rows are what operation 0001 gives when joined with its phases: classifier 210101 with
    // 001/C and 002/D. The table has no primary tag, and core_news lists it both as dropped and as
    // a new table with the same structure.
    out.push_back({"Operacion_Temp",
                   "ano_eje C(4), ciclo C(1), clasificador C(6), secuencia C(3), fase C(1)",
                   "clasif ano_eje+ciclo+clasificador+secuencia+fase",
                   {{{y, "G", "210101", "001", "C"}, {y, "G", "210101", "002", "D"}}, 0, 1}});
    // The four code columns joined give the six characters of a clasificador: 2, 1, 01, 01 make
    // 210101, which operation 0001 uses, and 2, 3, 01, 01 make 230101 for operation 0002.
    out.push_back({"Elemento_Gasto",
                   "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), modalidad_gasto C(2), "
                   "elemento_gasto C(2), nombre C(60)",
                   "P elemento ano_eje+categ_gasto+grupo_gasto+modalidad_gasto+elemento_gasto",
                   {{{y, "2", "1", "01", "01", "Personal y obligaciones sociales"},
                     {y, "2", "3", "01", "01", "Bienes y servicios"},
                     {y, "0", "0", "00", "00", "Sin clasificar"}},
                    0,
                    1}});
    // Built like the expense elements: 1, 3, 01, 01 make 130101, the classifier of operation 0003.
    // The tag name elemento can be used again because tags belong to their own table.
    out.push_back(
        {"Elemento_Ingreso",
         "ano_eje C(4), clase_ingreso C(1), tipo_ingreso C(1), sub_tipo_ingreso C(2), "
         "elemento_ingreso C(2), nombre C(60)",
         "P elemento ano_eje+clase_ingreso+tipo_ingreso+sub_tipo_ingreso+"
         "elemento_ingreso",
         {{{y, "1", "3", "01", "01", "Tasas"}, {y, "1", "5", "01", "01", "Multas"}}, 0, 1}});
    // The large installation holds 3 + 10 * 100 = 1003 rows. The news widens nombre from 80 to 120
    // characters, so that change is applied to a filled table.
    out.push_back({"Plan_Ctb_Mayor",
                   "ano_eje C(4), mayor C(4), nombre C(80), tipo_ctb C(1)",
                   "P MAYOR ano_eje+mayor",
                   {{{y, "0101", "Caja y bancos", "3"},
                     {y, "8401", "Ejecución presupuestaria", "1"},
                     {y, "9101", "Cuentas de orden", "1"}},
                    10,
                    100}});
    // The ledger's movements: the large installation holds a million of them, and the new
    // version adds a column to the table (the schema maintenance's heaviest change).
    out.push_back({"Movimiento_Ctb",
                   "ano_eje C(4), sec_ejec C(6), nro_mov C(10), mayor C(4), glosa C(60), "
                   "monto N(14,2), fecha D",
                   "P movim ano_eje+sec_ejec+nro_mov",
                   {{}, 1, 1000000}});
    // Account 8401/0101 is the one that Operacion_Cuenta and Plantilla_Cuenta post to. The
    // generated rows grow from 10 to 2000 in the large installation.
    out.push_back({"Plan_Ctb_Sub_Cta",
                   "ano_eje C(4), mayor C(4), sub_cta C(10), nombre C(80)",
                   "P SUB_CTA ano_eje+mayor+sub_cta",
                   {{{y, "8401", "0101", "Personal"}}, 10, 200}});
    out.push_back({"Plantilla",
                   "ano_eje C(4), plantilla C(4), nombre C(60)",
                   "P PLANTILLA ano_eje+plantilla",
                   {{{y, "0001", "Planilla mensual"}}, 0, 1}});
    out.push_back({"Plantilla_Asiento",
                   "ano_eje C(4), plantilla C(4), nro_asiento C(2), glosa C(60)",
                   "P PTLLA_ASI ano_eje+plantilla+nro_asiento",
                   {{{y, "0001", "01", "Asiento de planilla"}}, 0, 1}});
    // Last of three levels whose keys extend each other: template 0001, its entry 01, then the
    // account lines of that entry.
    out.push_back({"Plantilla_Cuenta",
                   "ano_eje C(4), plantilla C(4), nro_asiento C(2), mayor C(4), sub_cta C(10), "
                   "tipo_d_h C(1)",
                   "P PTLLA_CTA ano_eje+plantilla+nro_asiento+mayor+sub_cta+tipo_d_h",
                   {{{y, "0001", "01", "8401", "0101", "D"}}, 0, 1}});
    out.push_back({"To",
                   "ano_eje C(4), ciclo C(1), clasificador C(6), nombre C(60)",
                   "P TO ano_eje+ciclo+clasificador",
                   {{{y, "G", "210101", "Remuneraciones"}}, 0, 1}});
    // The regular tag TO has the same key as the primary tag of the To table, so the detail lines
    // of one To row can be found together.
    out.push_back({"To_Detalle",
                   "ano_eje C(4), ciclo C(1), clasificador C(6), codigo_operacion C(4), "
                   "asiento C(2), nro_registro C(3), glosa C(60)",
                   "P TO_DETALLE ano_eje+ciclo+clasificador+codigo_operacion+asiento+nro_registro; "
                   "TO ano_eje+ciclo+clasificador",
                   {{{y, "G", "210101", "0001", "01", "001", "Devengado"}}, 0, 1}});
    out.push_back({"Validacion_Contable",
                   "ano_ctb C(4), codigo_01 C(4), secuencia_01 C(3), descripcion C(80)",
                   "P VALIDACION ano_ctb+codigo_01+secuencia_01",
                   {{{y, "0001", "001", "Debe igual al haber"}}, 0, 1}});
    // Same columns and tag as Validacion_Contable, but core_news names this table in without_tags;
    // a new table name has to be changed there too.
    out.push_back({"Validacion_Presupuestal",
                   "ano_ctb C(4), codigo_01 C(4), secuencia_01 C(3), descripcion C(80)",
                   "P VALIDACION ano_ctb+codigo_01+secuencia_01",
                   {{{y, "0001", "001", "Compromiso sin exceder el calendario"}}, 0, 1}});
}

}  // namespace zorp::refinst
