// The unit's own data: expenditure files and their phases, budget, goals and accumulations,
// budget notes, controls. These hold most of the large installation's rows.
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"

namespace zorp::refinst {

namespace {

// A unit table: keyed by year and unit first, as the refresh and the transmissions expect.
TableDef unit_table(const char* name, const char* key_rest, const char* tag,
                    const std::string& others, int rows, int large_rows) {
    // key_rest lists column definitions, not bare names, because the same text serves twice: whole
    // in the column list, and cut down to its names in the index key.
    TableDef t;
    t.name = name;
    // The separators are added here, so others must hold at least one column and must not end in a
    // comma. The fixed rows given further down follow this order: year, unit, the rest of the key,
    // then the others.
    t.columns = std::string("ano_eje C(4), sec_ejec C(6), ") + key_rest + ", " + others;
    std::string key = "ano_eje+sec_ejec";
    // The list has one element, so this body runs once; the walk over the key columns is the while
    // loop inside.
    for (const auto& part : {key_rest}) {
        std::string s = part;
        std::size_t at = 0;
        while (at < s.size()) {
            // Splits at every comma, including one inside a type. Key columns must therefore have
            // types without a comma: N(16,2) would be cut into two items and spoil the key.
            const std::size_t comma = s.find(',', at);
            std::string item =
                s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            while (!item.empty() && item.front() == ' ') item.erase(item.begin());
            // Keeps the text up to the first space, which is the column name. "expediente C(10),
            // ciclo C(1)" extends the key to ano_eje+sec_ejec+expediente+ciclo.
            key += "+" + item.substr(0, item.find(' '));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    t.tags = std::string("P ") + tag + " " + key;
    t.rows.generated = rows;
    // Integer division, so rows must not be zero and a remainder is lost: 60000 over 6 gives
    // 10000, but 10000 over 3 gives 3333.
    t.rows.large_factor = large_rows / rows;
    return t;
}

// Builds numbered nullable amount columns, both ends included, with two-digit numbers: prefix m
// from 1 to 12 gives m01 to m12. The text ends in a comma and a space, so the caller must add
// another column after it; a from above to gives an empty string.
std::string null_amounts(const char* prefix, int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += std::string(prefix) + (i < 10 ? "0" : "") + std::to_string(i) + " N(16,2) NULL, ";
    return s;
}

}  // namespace

// Appends to out without clearing it. Each rows.fixed or rows.deleted assignment goes to
// out.back(), so it must stay behind the push_back of its own table and before the next one.
void unit_tables(const Options& o, std::vector<TableDef>& out) {
    std::string y = std::to_string(o.year ? o.year : 2000);
    // Pads with zeros to the four characters of ano_eje, so 987 becomes 0987; a year of four
    // digits gets none. The year also starts some document numbers below.
    y.insert(0, y.size() < 4 ? 4 - y.size() : 0, '0');
    const std::string& sec = o.sec_ejec;
    // Ends in the separator left by null_amounts, so the tables using it append their own amounts
    // directly.
    const std::string execution =
        "origen C(2), presupuesto N(16,2) NULL, modificacion N(16,2) NULL, " +
        null_amounts("m", 1, 12);
    // Shared by the expense accumulation and the quarterly expense programming, so that a row of
    // one can be matched to the other by the same key columns.
    const char* expense_key =
        "origen C(2), fuente_financ C(2), tipo_recurso C(2), sec_func C(4), categ_gasto C(1), "
        "grupo_gasto C(1), modalidad_gasto C(2), elemento_gasto C(2), trimestre C(1), mes C(2)";
    const char* income_key =
        "origen C(2), fuente_financ C(2), tipo_recurso C(2), clase_ingreso C(1), tipo_ingreso "
        "C(1), sub_tipo_ingreso C(2), elemento_ingreso C(2), trimestre C(1), mes C(2)";
    const char* amounts = "monto N(16,2), fecha D, estado C(1), estado_envio C(1)";
    // clang-format off
    out.push_back(unit_table("Expediente", "expediente C(10)", "expediente", "ciclo C(1), ruc C(11), monto N(16,2), fecha D, estado C(1), estado_envio C(1), archivo C(40)", 6, 60000));
    // The four values fill the first columns in order: year, unit, expediente and ciclo.
    out.back().rows.fixed = {{y, sec, "0000900000", "G"}};  // deleted: its number stays used
    // A zero-based index, meaning the fixed row just above; a row placed before it would shift the
    // number.
    out.back().rows.deleted = {0};
    out.push_back(unit_table("Expediente_Fase", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4)", "exp_fase", amounts, 8, 120000));
    // The std::string wrapper is needed because two character pointers cannot be added.
    // reg_multiple is passed with the others and so stays out of the key.
    out.push_back(unit_table("Expediente_Secuencia", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4), correlativo C(4)", "exp_sec", std::string("reg_multiple C(4), ") + amounts, 8, 150000));
    // cod_doc closes the key, so one correlativo can carry documents of different codes. The fixed
    // rows stop at num_doc: for the year 2000 the first is 20000123, while 19990999 is of another
    // year unless the chosen year is 1999.
    out.push_back(unit_table("Expediente_Documento", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4), correlativo C(4), cod_doc C(3)", "exp_doc", "num_doc C(20), fecha_doc D, monto N(16,2), estado_envio C(1)", 8, 150000));
    // Payment orders (084), transfers (081) of the year, and a payment order of another year.
    out.back().rows.fixed = {{y, sec, "0000000001", "G", "C", "0001", "0001", "084", y + "0123"},
                             {y, sec, "0000000001", "G", "C", "0001", "0002", "084", y + "0045"},
                             {y, sec, "0000000002", "G", "C", "0001", "0001", "084", "19990999"},
                             {y, sec, "0000000002", "G", "C", "0001", "0002", "081", y + "5007"}};
    out.push_back(unit_table("Expediente_Clasif", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4), correlativo C(4), clasificador C(6)", "exp_clasif", amounts, 8, 150000));
    out.push_back(unit_table("Expediente_Meta", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4), correlativo C(4), sec_func C(4)", "exp_meta", amounts, 8, 150000));
    out.push_back(unit_table("Expediente_Ingreso", "expediente C(10), secuencia C(4), clasificador C(6)", "exp_ing", amounts, 4, 40000));
    out.push_back(unit_table("Expediente_Nota", "expediente C(10), sec_nota C(4)", "exp_nota", "nota C(200), estado_envio C(1)", 4, 20000));
    out.push_back(unit_table("Expediente_T6", "expediente C(10), secuencia C(4)", "exp_t6", std::string("cod_doc C(3), num_doc C(10), ") + amounts, 3, 10000));
    // Both rows belong to the same expediente, so the sequences 0901 and 0902 keep their keys
    // apart.
    out.back().rows.fixed = {{y, sec, "0000000001", "0901", "099", "T600123"}, {y, sec, "0000000001", "0902", "098", "T699999"}};
    out.push_back(unit_table("Expediente_Enlace", "expediente C(10), expediente_enlace C(10)", "exp_enlace", "estado_envio C(1)", 3, 10000));
    out.push_back(unit_table("Documento_Pagado", "expediente C(10), secuencia C(4), correlativo C(4)", "doc_pagado", amounts, 4, 30000));
    out.push_back(unit_table("Rendicion", "rendicion C(6)", "rendicion", amounts, 3, 10000));
    out.push_back(unit_table("Rendicion_Detalle", "rendicion C(6), sec_detalle C(4)", "rend_det", amounts, 4, 20000));
    out.push_back(unit_table("Meta", "sec_func C(4)", "meta", "funcion C(2), programa C(3), sub_programa C(4), act_proy C(7), componente C(7), finalidad C(7), unidad_medida C(5), cantidad N(14,2), estado C(1), estado_envio C(1)", 6, 5000));
    out.push_back(unit_table("Meta_Trimestral", "sec_func C(4), trimestre C(1)", "meta_trim", "cantidad N(14,2), estado_envio C(1)", 8, 20000));
    out.push_back(unit_table("Meta_Modificacion", "sec_func C(4), sec_modi C(4)", "meta_modi", "cantidad N(14,2), estado_envio C(1)", 3, 5000));
    out.push_back(unit_table("Meta_Encargo", "sec_func C(4), sec_ejec2 C(6)", "meta_enc", amounts, 3, 3000));
    out.push_back(unit_table("Tmp_Meta", "sec_func C(4)", "tmp_meta", "act_proy C(7), componente C(7), finalidad C(7), estado C(1), estado_envio C(1)", 4, 5000));
    out.push_back(unit_table("Componente_Ejec", "sec_func C(4), componente C(7)", "comp_ejec", "estado C(1), estado_envio C(1)", 4, 5000));
    // Counting the columns in order, the fixed row has nulls in presupuesto and m01, beside 3.00
    // in modificacion and 1.00 in m02.
    out.push_back(unit_table("Gasto", "sec_func C(4), fuente_financ C(2), clasificador C(6)", "gasto", execution + "compromiso N(16,2), devengado N(16,2), girado N(16,2), estado_envio C(1)", 8, 100000));
    // Nulls in the execution amounts, which the refresh turns into zeros.
    out.back().rows.fixed = {{y, sec, "0001", "09", "999901", "02", ".NULL.", "3.00", ".NULL.", "1.00"}};
    out.push_back(unit_table("Ingreso", "fuente_financ C(2), clasificador C(6)", "ingreso", execution + "determinado N(16,2), recaudado N(16,2), estado_envio C(1)", 6, 30000));
    // Here the null falls in modificacion, after 4.00 in presupuesto.
    out.back().rows.fixed = {{y, sec, "09", "999901", "03", "4.00", ".NULL."}};
    out.push_back(unit_table("Acumulado", "sec_func C(4), fuente_financ C(2), clasificador C(6), mes_eje C(2)", "acumulado", "compromiso N(16,2), devengado N(16,2), girado N(16,2), pagado N(16,2)", 8, 150000));
    // The last two values of each fixed row are programacion and monto. Quarter 2 has two rows
    // that differ in elemento_gasto and mes, adding up to 250.00 and 220.00.
    out.push_back(unit_table("Gasto_Acumulado", expense_key, "gasto_acum", "programacion N(16,2), monto N(16,2)", 8, 120000));
    // Accumulations in quarters 1 and 2; programming in quarter 1 only.
    out.back().rows.fixed = {{y, sec, "01", "00", "01", "0001", "2", "3", "01", "01", "1", "02", "100.00", "90.00"},
                             {y, sec, "01", "00", "01", "0001", "2", "3", "01", "01", "2", "05", "200.00", "180.00"},
                             {y, sec, "01", "00", "01", "0001", "2", "3", "01", "02", "2", "06", "50.00", "40.00"}};
    out.push_back(unit_table("Ingreso_Acumulado", income_key, "ing_acum", "programacion N(16,2), monto N(16,2)", 6, 40000));
    out.back().rows.fixed = {{y, sec, "02", "09", "03", "1", "3", "01", "01", "2", "05", "70.00", "60.00"}};
    out.push_back(unit_table("Calendario_Detalle", "sec_func C(4), fuente_financ C(2), clasificador C(6), mes_eje C(2)", "cal_det", "monto N(16,2), estado_envio C(1)", 8, 120000));
    // Equal row counts give a factor of 1, unlike the accumulations, whose factor is 15000.
    out.push_back(unit_table("Programacion_Trimestral_Gasto", expense_key, "pgasto", "monto N(16,2), archivo C(40), estado_envio C(1)", 6, 6));
    // Same key as the quarter 1 row of Gasto_Acumulado, and its monto equals the programacion
    // there, 100.00. The fixed quarter 2 rows have no fixed counterpart here.
    out.back().rows.fixed = {{y, sec, "01", "00", "01", "0001", "2", "3", "01", "01", "1", "02", "100.00"}};
    out.push_back(unit_table("Programacion_Trimestral_Ingreso", income_key, "pingreso", "monto N(16,2), archivo C(40), estado_envio C(1)", 4, 4));
    out.push_back(unit_table("Nota_Modificatoria_Cab", "sec_nota C(4)", "nota_cab", "tipo_modificacion C(3), fecha D, estado C(1), estado_envio C(1)", 4, 10000));
    out.push_back(unit_table("Nota_Modificatoria_Sec", "sec_nota C(4), secuencia C(4)", "nota_sec", amounts, 6, 30000));
    // The keys of the three note tables nest: the header's sec_nota, then secuencia, then
    // clasificador, so lines of one note share a key prefix.
    out.push_back(unit_table("Nota_Modificatoria_Det", "sec_nota C(4), secuencia C(4), clasificador C(6)", "nota_det", amounts, 6, 60000));
    out.push_back(unit_table("Asiento", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4), nro_asiento C(2)", "asiento", "glosa C(60), estado_envio C(1)", 6, 100000));
    // Extends the key of Asiento with the account and tipo_d_h, so one entry can hold the same
    // account twice under different tipo_d_h values.
    out.push_back(unit_table("Asiento_Cuenta", "expediente C(10), ciclo C(1), fase C(1), secuencia C(4), nro_asiento C(2), mayor C(4), sub_cta C(10), tipo_d_h C(1)", "asiento_ct", "monto N(16,2), estado_envio C(1)", 8, 200000));
    out.push_back(unit_table("Nota_Contable", "sec_nota C(4)", "nota_ctb", "nota C(6), glosa C(120), fecha D, estado_envio C(1)", 3, 5000));
    out.push_back(unit_table("Operacion_Contable_Ejecutora", "operacion C(4)", "oper_ejec", "secuencia_oper C(4), estado C(1)", 3, 1000));
    out.push_back(unit_table("Responsable_Ejecutora", "sec_responsable C(4)", "respon", "ruc C(11), cargo C(40), estado C(1)", 3, 300));
    // clang-format on
    refresh_tables(o, out);
}

}  // namespace zorp::refinst
