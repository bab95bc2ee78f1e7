// The investment-project actions: justification headers and amounts (UPD_JUSTIFICACION),
// missing document and delivery dates (UPD_PROYECTO), and the default specific and
// sub-specific expense codes (UPD_TABLAS_MEP).
#include "libs/zprutina/refresh_plan.h"

#include "platform/text.h"

namespace zorp::zprutina::refresh {

namespace {

// The key of an expenditure file's sequence: year, unit, file, cycle, phase, sequence and
// correlative.
const std::vector<std::string_view> kSequence = {"ano_eje", "sec_ejec",  "expediente", "ciclo",
                                                 "fase",    "secuencia", "correlativo"};

engine::Value no_date() {
    return engine::Value::date(engine::Date{});
}

}  // namespace

// Headers are derived from the detail rows, then the amounts of those details are taken from the
// project lines. The two steps use different keys and neither needs the other's result.
void upd_justificacion(Context& c) {
    runtime::Area& justificacion = c.table("Justificacion");
    runtime::Area& proyecto = c.table("Proyecto_Detalle");
    runtime::Area& detalle = c.table("Justificacion_Detalle");
    c.run("INSERT INTO Justificacion", [&] {
        const std::vector<std::string_view> key = {"sec_ejec", "proyecto", "justificacion"};
        // Not const, because each header inserted below is added to it. Three detail rows sharing
        // one key therefore produce a single header, and a repeated run finds it and inserts none.
        Keyed headers(justificacion, key);
        for (std::uint32_t r : visible_rows(detalle)) {
            if (headers.has(key_of(detalle, r, key))) continue;
            // The new header carries just the three key columns, copied as values from the first
            // detail row that lacks one.
            Record head;
            for (std::string_view column : key)
                head[std::string(column)] = value_of(detalle, r, column);
            headers.add(insert_record(justificacion, head));
        }
    });
    c.run("REPLACE Justificacion_Detalle.monto_nacional", [&] {
        // A local copy, since kSequence is shared with the project dates and must stay at seven
        // columns. The eighth column, secuencia_det, narrows the match to a single line of the
        // sequence.
        std::vector<std::string_view> key = kSequence;
        key.push_back("secuencia_det");
        const Keyed details(detalle, key);
        // The project lines drive the update: one without a matching detail is passed over, and
        // nothing is inserted for it. Where several lines share a key, the last one visited leaves
        // its amounts.
        for (std::uint32_t p : visible_rows(proyecto))
            if (const std::uint32_t d = details.find(key_of(proyecto, p, key))) {
                Record amounts;
                for (const char* column : {"monto_nacional", "monto_extranjero", "tipo_cambio"})
                    amounts[column] = value_of(proyecto, p, column);
                gather(detalle, d, amounts);
            }
    });
}

// Two tables are looked up with the same seven-column key: the sequence supplies the document date
// and the document supplies the delivery dates. Finding one does not depend on finding the other.
void upd_proyecto(Context& c) {
    runtime::Area& secuencia = c.table("Expediente_Secuencia");
    runtime::Area& documento = c.table("Expediente_Documento");
    runtime::Area& proyecto = c.table("Proyecto_Detalle");
    c.run("REPLACE Proyecto_Detalle.fecha_doc", [&] {
        const Keyed sequences(secuencia, kSequence);
        const Keyed documents(documento, kSequence);
        for (std::uint32_t p : visible_rows(proyecto)) {
            const std::string key = key_of(proyecto, p, kSequence);
            if (is_blank(value_of(proyecto, p, "fecha_doc")))
                if (const std::uint32_t s = sequences.find(key))
                    put(proyecto, p, "fecha_doc", value_of(secuencia, s, "fecha_doc"));
            // Each empty delivery date takes the document's; a date already there is kept
            // (it is the unit's record), so a missing document never blanks one.
            const std::uint32_t d = documents.find(key);
            // Row number 0 means not found. The empty date then stands in for the delivery date,
            // and the blank test below keeps it from being written.
            const engine::Value delivered = d ? value_of(documento, d, "fecha_entrega") : no_date();
            for (const char* column : {"fecha_entrega", "fecha_entrega_zorp"})
                if (is_blank(value_of(proyecto, p, column)) && !is_blank(delivered))
                    put(proyecto, p, column, delivered);
        }
    });
}

// The default rows are created first, under codes "00" and "0000", and the same pair is then
// written into the tables that carry both codes. The literals in the two steps must stay equal for
// those rows to match the defaults.
void upd_tablas_mep(Context& c) {
    runtime::Area& especifica = c.table("Proyecto_Especifica_Gasto");
    runtime::Area& sub_especifica = c.table("Proyecto_Sub_Especifica_Gasto");
    runtime::Area& elemento = c.table("Proyecto_Elemento_Gasto");
    // The key texts are collected in this order in the loop below and closed with the two codes,
    // so the indexes must list their columns in the same order.
    const std::vector<std::string_view> element = {"sec_ejec", "proyecto", "grupo_gasto",
                                                   "categ_gasto", "elemento_gasto"};
    c.run("INSERT INTO Proyecto_Especifica_Gasto", [&] {
        std::vector<std::string_view> key = element;
        key.push_back("especifica_gasto");
        // This index is built while the key has six columns; the key then grows to seven for the
        // sub-specific index.
        Keyed specifics(especifica, key);
        key.push_back("sub_especifica_gasto");
        Keyed sub_specifics(sub_especifica, key);
        for (std::uint32_t e : visible_rows(elemento)) {
            Record row;
            std::vector<std::string> parts;
            for (std::string_view column : element) {
                row[std::string(column)] = value_of(elemento, e, column);
                parts.push_back(text_of(elemento, e, column));
            }
            row["nombre"] = value_of(elemento, e, "nombre");
            row["especifica_gasto"] = engine::Value::character("00");
            parts.push_back("00");
            // The record and the key texts grow together: five element columns, then "00" for this
            // table, then "0000" for the next. Each table is checked separately, so an element
            // that already has its specific row still gets a missing sub-specific one.
            if (!specifics.has(key_from(parts))) specifics.add(insert_record(especifica, row));
            row["sub_especifica_gasto"] = engine::Value::character("0000");
            parts.push_back("0000");
            if (!sub_specifics.has(key_from(parts)))
                sub_specifics.add(insert_record(sub_especifica, row));
        }
    });
    for (const char* table :
         {"Proyecto_Detalle", "Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad",
          "Proyecto_Acumulado", "Proyecto_Meta_Fisica_Det", "Proyecto_Nota", "Proyecto_Interfase",
          "Pry_Ht_Informe_Det"}) {
        runtime::Area& a = c.table(table);
        c.run(std::string("REPLACE ") + table + ".especifica_gasto", [&] {
            // Both columns must be of character type, otherwise the whole table is left as it is,
            // since the codes are written as text and always as a pair.
            if (!is_character(a, "especifica_gasto") || !is_character(a, "sub_especifica_gasto"))
                return;
            // Both codes must be empty: a row with specific "03" and no sub-specific keeps its
            // "03" and is not completed. Rows filled here no longer qualify on a later run.
            for (std::uint32_t r : visible_rows(a))
                if (text_of(a, r, "especifica_gasto").empty() &&
                    text_of(a, r, "sub_especifica_gasto").empty()) {
                    put_text(a, r, "especifica_gasto", "00");
                    put_text(a, r, "sub_especifica_gasto", "0000");
                }
        });
    }
}

}  // namespace zorp::zprutina::refresh
