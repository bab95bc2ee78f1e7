// The reference (master) tables the common-data merge fills from the central catalogue (among
// them the project, component and purpose names the formulation rules copy). Most are code
// tables: their key columns, a name and the `estado` a full synchronisation inactivates; the
// few whose other columns a merge rule reads carry them as well.
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/schema_text.h"

#include <string>

namespace zorp::refinst {

namespace {

// Filled by position in kMasters, so a new member has to go at the end or every entry changes
// meaning. The texts are literals, which live as long as the program, so plain pointers are
// enough; they are dereferenced without a check, and an absent text is therefore written "" and
// not a null pointer.
struct Master {
    const char* name;
    // Used twice: the whole text opens the table's columns, widths included, and the names read
    // from it make the primary key. The order given here is thus both the record's and the key's,
    // and moving a column changes which prefixes can be searched.
    const char* key;    // the key columns, in key order, with their types
    // Goes after nombre and estado, which every code table receives anyway and which must not be
    // repeated here. Without a leading or closing comma, since code_table adds the separator.
    const char* extra;  // further columns ("" none)
    // Written as name and key expression, several of them separated by "; ". The name has to
    // differ from that of the primary tag, which code_table derives from the last key column.
    const char* tags;   // further tags ("" none)
    // 0 leaves a table without generated rows, as for Entidad_Estado and Tipo_Monto_Ejec, whose
    // definition alone is wanted from this list.
    int rows;           // generated rows of the small installation
};

// The primary tag of a code table: named after its last key column (ten characters at most).
TableDef code_table(const Master& m) {
    // parse_columns reads the key text into columns, of which only the names are used. For Fase,
    // "ciclo C(1), fase C(1)" gives the key expression "ciclo+fase" and leaves "fase" in last.
    std::string key_expr, last;
    for (const auto& c : parse_columns(m.name, m.key)) {
        // The "+" goes in front of every name but the first, so a key of one column stays a bare
        // name: Ciclo has "ciclo".
        key_expr += (key_expr.empty() ? "" : "+") + c.name;
        // Overwritten in each turn; what remains is the column that tells a row from its
        // neighbours in the same group, and it names the tag.
        last = c.name;
    }
    TableDef t;
    t.name = m.name;
    // The common part of a code table. catalogue_plan_org.cpp gives some of these tables a nombre
    // of 60 characters; when its definition is merged into one of these, the 80 set here stay.
    t.columns = std::string(m.key) + ", nombre C(80), estado C(1)";
    // Tests the first character: an empty text begins with its terminating zero, so no separator
    // is added and the columns do not end in a stray comma.
    if (*m.extra) t.columns += std::string(", ") + m.extra;
    // Only the tag's name is cut to ten characters, the key expression keeps the full column
    // names: Proyecto_Snip_Nombre gets "P proyecto_s proyecto_snip". A shorter name is used whole,
    // because substr stops at the end of the text. Two tables may end up with the same tag name,
    // as Fuente_Financ and Fuente_Financ_Agregada do with fuente_fin, which does no harm since a
    // tag belongs to its table.
    t.tags = "P " + last.substr(0, 10) + " " + key_expr;
    // Entidad_Estado, the one entry with a further tag, becomes "P sec_ejec sec_ejec; entidad
    // sec_ejec": the same key under a second name.
    if (*m.tags) t.tags += std::string("; ") + m.tags;
    // The count of the small installation. The fixed rows stay empty here and may be added by a
    // later group.
    t.rows.generated = m.rows;
    // Chosen so that rows times factor comes close to 2000 whatever the small count is. The
    // division is whole: 8 rows give 250 and exactly 2000, 3 rows give 666 and 1998, 12 rows give
    // 166 and 1992. For 0 rows the divisor is replaced by 1, which avoids a division by zero and
    // leaves a factor of 2000 that has nothing to multiply. An entry with more than 2000 rows
    // would get factor 0.
    t.rows.large_factor = 2000 / (m.rows ? m.rows : 1);
    return t;
}

constexpr const char* kYear = "ano_eje C(4), ";

// clang-format off
const Master kMasters[] = {
    {"Persona", "ruc C(11)", "tipo_persona C(1), direccion C(80)", "", 8},
    {"Persona_Cp", "ruc C(11), sec_cp C(4)", "cuenta C(20)", "", 4},
    {"Ciclo", "ciclo C(1)", "", "", 2},
    {"Fase", "ciclo C(1), fase C(1)", "", "", 4},
    {"Entidad_Inversionista", "ano_eje C(4), entidad C(6)", "publica_financiera N(16,2), publica_otras N(16,2), financiero_internacional N(16,2), no_financiero_internacional N(16,2)", "", 3},
    {"Maestro", "cod_maestro C(20), codigo C(6)", "", "", 6},
    {"Maestro_Detalle", "cod_maestro C(20), codigo C(6), sec_detalle C(4)", "valor C(40)", "", 8},
    {"Tipo_Operacion", "tipo_operacion C(3)", "", "", 4},
    {"Grupo_Documento", "grupo_documento C(2)", "", "", 3},
    {"Maestro_Documento", "cod_doc C(3)", "grupo_documento C(2), abreviatura C(10)", "", 6},
    {"Maestro_Documento_Ref", "cod_doc C(3), cod_doc_ref C(3)", "", "", 4},
    {"Tipo_Recurso", "ano_eje C(4), origen C(2), fuente_financ C(2), tipo_recurso C(2)", "concepto_transferencia C(1)", "", 6},
    {"Tipo_Unidad_x_Ambito", "tipo_unidad C(1), ambito C(2)", "", "", 4},
    {"Combina_Ambito_Ep", "ano_eje C(4), ambito C(2), sec_func C(4)", "", "", 4},
    {"Tipo_Documento", "tipo_documento C(2)", "", "", 4},
    {"Tipo_Beneficiario", "tipo_beneficiario C(2)", "", "", 3},
    {"Motivo_Inactivacion", "motivo_inactivacion C(2)", "", "", 3},
    {"Situacion_Laboral", "situacion_laboral C(2)", "", "", 3},
    {"Grupo_Pea", "grupo_pea C(2)", "", "", 3},
    {"Condicion_Laboral", "condicion_laboral C(2)", "", "", 3},
    {"Regimen_Pensionario", "regimen_pensionario C(2)", "", "", 3},
    {"Regimen_Laboral", "regimen_laboral C(2)", "", "", 3},
    {"Codigo_Riesgo", "codigo_riesgo C(2)", "", "", 3},
    {"Afp", "afp C(2)", "", "", 4},
    {"Situacion_x_Codigo_Riesgo", "situacion_laboral C(2), codigo_riesgo C(2)", "", "", 3},
    {"Grupo_Ocupacional_Nombre", "grupo_ocupacional C(2)", "", "", 3},
    {"Grupo_x_Categoria_Ocupacional", "grupo_ocupacional C(2), categoria_ocupacional C(2)", "", "", 4},
    {"Cadena_Laboral", "regimen_laboral C(2), condicion_laboral C(2), situacion_laboral C(2)", "", "", 4},
    {"Situacion_x_Grupo_Ocupacional", "situacion_laboral C(2), grupo_ocupacional C(2)", "", "", 3},
    {"Situacion_x_Regimen_Pensionario", "situacion_laboral C(2), regimen_pensionario C(2)", "", "", 3},
    {"Regimen_x_Grupo_Ocupacional", "regimen_laboral C(2), grupo_ocupacional C(2)", "", "", 3},
    {"Regimen_Laboral_x_Regimen_Pensionario", "regimen_laboral C(2), regimen_pensionario C(2)", "", "", 3},
    {"Entidad_Estado", "sec_ejec C(6)", "", "entidad sec_ejec", 0},
    {"Control_Entidad", "ano_eje C(4), sec_ejec C(6), tipo_control C(2)", "", "", 3},
    {"Tipo_Monto", "tipo_monto C(2)", "", "", 4},
    {"Tipo_Monto_Ejec", "sec_ejec C(6), tipo_monto C(2)", "estado_envio C(1)", "", 0},
    {"Valida_Mcpp", "ano_eje C(4), valida_mcpp C(3)", "", "", 3},
    {"Unidad_Medida", "unidad_medida C(5)", "", "", 6},
    {"Unidad_Medida_Anual", "ano_eje C(4), unidad_medida C(5)", "", "", 6},
    {"Pais", "pais C(3)", "", "", 5},
    {"Region", "region C(2)", "", "", 5},
    {"Departamento", "departamento C(2)", "", "", 5},
    {"Provincia", "departamento C(2), provincia C(2)", "", "", 8},
    {"Distrito", "departamento C(2), provincia C(2), distrito C(2)", "ubigeo C(6)", "", 12},
    {"Categoria_Gasto", "ano_eje C(4), categ_gasto C(1)", "", "", 2},
    {"Grupo_Gasto", "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1)", "", "", 4},
    {"Modalidad_Gasto_Nombre", "ano_eje C(4), modalidad_gasto C(2)", "", "", 4},
    {"Elemento_Gasto_Nombre", "ano_eje C(4), elemento_gasto C(2)", "", "", 6},
    {"Modalidad_Gasto", "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), modalidad_gasto C(2)", "", "", 4},
    {"Elemento_Grupo_Gasto", "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), elemento_gasto C(2)", "", "", 4},
    {"Clase_Ingreso", "ano_eje C(4), clase_ingreso C(1)", "", "", 2},
    {"Tipo_Ingreso", "ano_eje C(4), clase_ingreso C(1), tipo_ingreso C(1)", "", "", 4},
    {"Sub_Tipo_Ingreso", "ano_eje C(4), clase_ingreso C(1), tipo_ingreso C(1), sub_tipo_ingreso C(2)", "", "", 4},
    {"Sector", "ano_eje C(4), sector C(2)", "", "", 4},
    {"Pliego", "ano_eje C(4), sector C(2), pliego C(3)", "", "", 4},
    {"Gestora", "ano_eje C(4), sector C(2), pliego C(3), gestora C(3)", "", "", 3},
    {"Pliego_Ejecutora", "ano_eje C(4), sec_ejec_pliego C(6), sec_ejec C(6)", "", "", 3},
    {"Funcion", "ano_eje C(4), funcion C(2)", "", "", 5},
    {"Programa_Nombre", "ano_eje C(4), programa C(3)", "", "", 5},
    {"Sub_Programa_Nombre", "ano_eje C(4), sub_programa C(4)", "", "", 5},
    {"Act_Proy_Nombre", "ano_eje C(4), act_proy C(7)", "tipo_proyecto C(1), proyecto_snip C(10), sector_snip C(2), naturaleza_snip C(2), intervencion_snip C(3)", "", 6},
    {"Componente_Nombre", "ano_eje C(4), componente C(7)", "", "", 6},
    {"Programa", "ano_eje C(4), sec_ejec C(6), funcion C(2), programa C(3)", "", "", 4},
    {"Sub_Programa", "ano_eje C(4), sec_ejec C(6), programa C(3), sub_programa C(4)", "", "", 4},
    {"Act_Proy", "ano_eje C(4), sec_ejec C(6), act_proy C(7)", "", "", 4},
    {"Componente", "ano_eje C(4), sec_ejec C(6), act_proy C(7), componente C(7)", "", "", 4},
    {"Act_Proy_x_Entidad", "ano_eje C(4), sec_ejec C(6), act_proy C(7)", "", "", 3},
    {"Finalidad", "ano_eje C(4), finalidad C(7)", "", "", 4},
    {"Componente_Finalidad", "ano_eje C(4), componente C(7), finalidad C(7)", "", "", 4},
    {"Origen", "ano_eje C(4), origen C(2)", "", "", 3},
    {"Fuente_Financ", "ano_eje C(4), origen C(2), fuente_financ C(2)", "", "", 4},
    {"Fuente_Financ_Agregada", "ano_eje C(4), fuente_financ_agregada C(2)", "", "", 3},
    {"Fuente_Financ_x_Tipo_Presup", "ano_eje C(4), tipo_presupuesto C(2), fuente_financ C(2)", "", "", 3},
    {"Fuente_Financ_Elemento_Ing", "ano_eje C(4), fuente_financ C(2), clase_ingreso C(1), tipo_ingreso C(1)", "", "", 3},
    {"Fuente_Financ_Ejec", "ano_eje C(4), sec_ejec C(6), fuente_financ C(2)", "", "", 3},
    {"Medio_Pago", "medio_pago C(2)", "", "", 3},
    {"Pp_Valida_Formula", "ano_eje C(4), tipo_presupuesto C(2), sec_valida C(3)", "", "", 3},
    {"Valida_Funcional_Tr", "ano_eje C(4), funcion C(2), programa C(3), sub_programa C(4)", "", "", 3},
    {"Valida_Especifica_Gto", "ano_eje C(4), grupo_gasto C(1), elemento_gasto C(2)", "", "", 3},
    {"Banco", "banco C(3)", "", "", 5},
    {"Cta_Cte", "ano_eje C(4), sec_ejec C(6), banco C(3), cta_cte C(20)", "saldo N(16,2)", "", 4},
    {"Cta_Bco", "banco C(3), cta_bco C(20)", "", "", 4},
    {"Casilla", "casilla C(20)", "", "", 3},
    {"Casilla_Ejec", "sec_ejec C(6), casilla C(20)", "", "", 3},
    {"Convenio_Organismo", "ano_eje C(4), organismo C(3)", "", "", 3},
    {"Convenio_Organismo_Fondo", "ano_eje C(4), organismo C(3), fondo C(3)", "", "", 3},
    {"Convenio_Proyecto", "ano_eje C(4), sec_ejec C(6), organismo C(3), proyecto C(4)", "", "", 3},
    {"Pp_Formula_Tope_Gto", "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), origen C(2), fuente_financ C(2), tipo_recurso C(2)", "monto N(16,2)", "", 3},
    {"Pp_Formula_Tope_Ing", "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), origen C(2), fuente_financ C(2), tipo_recurso C(2)", "monto N(16,2)", "", 3},
    {"Proyecto_Snip_Nombre", "proyecto_snip C(10)", "", "", 4},
    {"Proyecto_Snip", "ano_eje C(4), sec_ejec C(6), proyecto_snip C(10)", "monto_viable N(16,2)", "", 4},
    {"Formulacion_x_Tipo_Unidad", "ano_eje C(4), tipo_unidad C(1), tipo_presupuesto C(2)", "", "", 3},
    {"Contrato_Ps", "ano_eje C(4), sec_ejec C(6), id_contrato C(10)", "ruc C(11), monto N(16,2), fecha D", "", 4},
    {"Sector_Snip", "sector_snip C(2)", "", "", 3},
    {"Naturaleza_Snip", "naturaleza_snip C(2)", "", "", 3},
    {"Intervencion_Snip", "intervencion_snip C(3)", "", "", 3},
    {"Maestro_Anexo_Cab", "ano_eje C(4), grupo C(3)", "", "", 3},
    {"Maestro_Anexo_Det", "ano_eje C(4), grupo C(3), secuencia C(4)", "tipo C(4), codigo C(3), subgrupo C(3)", "", 6},
    {"Seccion_Ciiu", "seccion C(1)", "", "", 3},
    {"Categoria_Ciiu", "seccion C(1), categoria C(2)", "", "", 3},
    {"Grupo_Ciiu", "seccion C(1), categoria C(2), grupo C(3)", "", "", 3},
    {"Elemento_Ciiu", "seccion C(1), categoria C(2), grupo C(3), elemento C(4)", "", "", 4},
    {"Mensaje_Error", "cod_error C(4)", "", "", 5},
    {"Clasificador_Bien", "ano_eje C(4), clasificador C(6)", "", "", 4},
    {"Grupo_Bien_Serv", "tipo_bien C(1), grupo_bien C(2)", "", "", 3},
    {"Clase_Bien_Serv", "tipo_bien C(1), grupo_bien C(2), clase_bien C(2)", "", "", 3},
    {"Familia_Bien_Serv", "tipo_bien C(1), grupo_bien C(2), clase_bien C(2), familia_bien C(4)", "", "", 4},
    {"Catalogo_Bien_Serv", "tipo_bien C(1), grupo_bien C(2), clase_bien C(2), familia_bien C(4), item_bien C(4)", "unidad_medida C(5), precio N(14,4)", "", 10},
    {"Tmp_Balance_General_Rpt", "ano_eje C(4), sec_ejec C(6), mes_ctb C(2), orden C(4)", "monto N(16,2)", "", 4},
    {"Tmp_Estado_Gestion_Rpt", "ano_eje C(4), sec_ejec C(6), mes_ctb C(2), orden C(4)", "monto N(16,2)", "", 4},
};
// clang-format on

}  // namespace

// Appends one definition per entry in the order of kMasters, without looking for an existing table
// of that name. Persona, Act_Proy, Act_Proy_Nombre and the agreement tables are among those
// catalogue_plan_org.cpp defines again; its place() adds the missing columns, tags and rows to the
// definitions made here, provided this function has run before it. The primary key of this list
// then remains the table's primary key.
void master_tables(const Options& o, std::vector<TableDef>& out) {
    for (const Master& m : kMasters) {
        // The definition has to be in the list before the next call, which takes it from there by
        // out.back().
        out.push_back(code_table(m));
        // Works on the entry just appended and not on a copy kept aside, so nothing may be added
        // to the list between the two calls. It runs for every master, including the two without
        // generated rows.
        refresh_master_rows(o, out.back());
    }
    // The formulation tables the merge's rules write are a group of their own
    // (catalogue_formulation.cpp).
}

}  // namespace zorp::refinst
