// The rows the refresh's plan and organisation actions read: budget notes with their documents
// and links, goals with their modifications and working copies, formulation goals and
// expense lines, project names offered to the formulation, the organisation branches, the
// agreement rows, persons and the personnel register, the 2005 evaluation sheets, the expense
// codes of investment projects, and the users of two menus a regional installation renumbers.
// Each case of the actions has a row here (a rejected latest document, a link to a missing
// document, a short project code in use, a deleted default row, a payroll birth date of
// 1 January 1901, a detail without labour regime, a person without a document ...).
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/schema_text.h"

#include "platform/text.h"

#include <algorithm>
#include <string>

namespace zorp::refinst {

namespace {

using Row = std::vector<std::string>;

// Four digits are needed because the year is both a C(4) key column and the start of the dates
// below: "2006" + "0115" is the date text 20060115, and a shorter year would shift month and day.
std::string year_text(int year) {
    std::string y = std::to_string(year);
    // The size is compared before subtracting because it is unsigned: for a text of more than four
    // characters 4 - size would wrap round to a huge count of zeros. The year 7 gives "0007".
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
}

// The column texts of a columns text ("a C(4), m N(16,2)"): split at the commas outside
// parentheses.
std::vector<std::string> column_texts(const std::string& columns) {
    // Starts with one empty text, so out.back() is valid from the first character on. An empty
    // columns text therefore returns one empty text and not an empty list.
    std::vector<std::string> out(1);
    int depth = 0;
    for (char ch : columns) {
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        // Only a comma at depth 0 separates columns. In "a C(4), m N(16,2)" the first comma does
        // and the one between 16 and 2 does not, which leaves "a C(4)" and "m N(16,2)".
        if (ch == ',' && depth == 0) {
            out.emplace_back();
            continue;
        }
        // Drops the spaces after a separating comma, while the one between name and type is kept
        // because the text is no longer empty by then. place() puts its own ", " in front of each
        // text it appends.
        if (!(ch == ' ' && out.back().empty())) out.back() += ch;
    }
    return out;
}

// The names in column order, so a name's position here is also the position of its value in a
// fixed row. They are lowered because place() compares them as plain text.
std::vector<std::string> names_of(const TableDef& t) {
    std::vector<std::string> out;
    for (const auto& c : parse_columns(t.name, t.columns)) out.push_back(text::lower(c.name));
    return out;
}

// Adds the definition. A table another group already defines keeps its columns, tags and
// rows; it gains the columns and tags of this one that it lacks (a primary tag of this one
// as a regular tag), and this one's rows, each value in its column by name. With
// `own_primary` this one's primary key replaces the other's (the working copies the
// refresh inserts by their functional chain).
void place(std::vector<TableDef>& out, TableDef def, bool own_primary = false) {
    // Stays a pointer into the list. It is valid to the end of the function because the list grows
    // only on the path where nothing was found, and that path returns at once.
    TableDef* t = nullptr;
    for (TableDef& existing : out)
        if (text::iequal(existing.name, def.name)) t = &existing;
    // The first definition of a name is taken whole, with its generated row count. In a merge the
    // count and factor of the new definition are not read; those of the existing table stay.
    if (!t) {
        out.push_back(std::move(def));
        return;
    }
    // Kept in step with t->columns below: every appended column adds its name here, so the list
    // always gives the positions of the widened table.
    std::vector<std::string> names = names_of(*t);
    const std::vector<std::string> mine = names_of(def);
    // Runs parallel to mine, both coming from def.columns, so texts[i] is the full text of the
    // column mine[i].
    const std::vector<std::string> texts = column_texts(def.columns);
    // A column both have is recognised by name alone and keeps the existing type and width. Merged
    // into the Persona of the masters, with its five columns ruc, nombre, estado, tipo_persona and
    // direccion, this group's Persona adds only estado_envio, which becomes the sixth.
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (std::find(names.begin(), names.end(), mine[i]) == names.end()) {
            t->columns += ", " + texts[i];
            names.push_back(mine[i]);
        }
    // The lowered names of the tags already written to kept. It decides every clash of names in
    // the three passes below: whoever writes a name first keeps it.
    std::vector<std::string> tags;
    std::string kept;
    // With own_primary the new primary key goes in first, so the existing table's tags have to
    // give way to it. The definition must then contain a primary tag, since the existing one loses
    // its rank below in any case.
    for (const TagSpec& tag : parse_tags(def.name, def.tags))
        if (own_primary && tag.kind == TagKind::Primary) {
            kept = "P " + tag.name + " " + tag.key;
            tags.push_back(text::lower(tag.name));
        }
    for (const TagSpec& tag : parse_tags(t->name, t->tags)) {
        const std::string name = text::lower(tag.name);
        // Drops an existing tag that has the name of the new primary key. Without own_primary the
        // list is still empty at the start of this pass, so the existing tags all keep their
        // names.
        if (std::find(tags.begin(), tags.end(), name) != tags.end()) continue;
        // A table has one primary key, so under own_primary the old one is written as a regular
        // tag. Its key expression remains available for searches.
        const bool primary = tag.kind == TagKind::Primary && !own_primary;
        const bool descending = tag.kind == TagKind::Descending;
        // The tag text is written anew from the parsed parts, with the separator only between two
        // tags. The kind has to be put back as "P " or "D ", since the parsed name does not
        // contain it.
        kept += std::string(kept.empty() ? "" : "; ") +
                (primary      ? "P "
                 : descending ? "D "
                              : "") +
                tag.name + " " + tag.key;
        tags.push_back(name);
    }
    // The remaining tags of the new definition, written without a kind. This is where its primary
    // tag becomes a regular one: when Act_Proy comes from the masters, "P nombre ano_eje+act_proy"
    // is added as "nombre ano_eje+act_proy". A tag whose name is taken is left out even if its key
    // differs, so a key that must survive a merge needs a name of its own.
    for (const TagSpec& tag : parse_tags(def.name, def.tags))
        if (std::find(tags.begin(), tags.end(), text::lower(tag.name)) == tags.end()) {
            kept += (kept.empty() ? "" : "; ") + tag.name + " " + tag.key;
            tags.push_back(text::lower(tag.name));
        }
    t->tags = kept;
    // The older rows get an empty value for each added column. New columns are only ever appended,
    // so the values already there keep their places.
    for (auto& row : t->rows.fixed) row.resize(names.size());
    // Read before the new rows are appended, because it is the index the first of them will have.
    const std::size_t offset = t->rows.fixed.size();
    for (const auto& row : def.rows.fixed) {
        // Each row starts empty at the full width and is filled by name, whatever the order of
        // columns in either definition. Columns this definition does not know stay empty: its
        // Act_Proy rows have no sec_ejec once merged into the masters' table. The search for the
        // name cannot fail, since every name of mine was added to names above.
        std::vector<std::string> placed(names.size());
        for (std::size_t i = 0; i < row.size() && i < mine.size(); ++i)
            placed[static_cast<std::size_t>(std::find(names.begin(), names.end(), mine[i]) -
                                            names.begin())] = row[i];
        t->rows.fixed.push_back(std::move(placed));
    }
    // The deleted rows are given by index within their own definition. With two rows already in
    // the table, index 0 becomes 2; unshifted it would delete a row of the other group.
    for (int d : def.rows.deleted) t->rows.deleted.push_back(static_cast<int>(offset) + d);
}

// Compares the exact spelling, unlike place(), which ignores case. The pointer is valid only until
// a table is added to the list.
TableDef* find(std::vector<TableDef>& out, const std::string& name) {
    for (TableDef& t : out)
        if (t.name == name) return &t;
    return nullptr;
}

// Four tables that belong together: notes, their sequences, the documents, and the links from
// documents to sequences. The rows refer to each other by number only, so a number changed in one
// table has to be changed in the others, or a case turns into another one.
void note_tables(const std::string& y, const std::string& last, const std::string& sec,
                 std::vector<TableDef>& out) {
    const std::string dest = "005000";  // the notes' destination unit (configuration sec_ejec2)
    // This year has the notes 0001 and 0002 and no others, on which the link cases rest: the links
    // of 000007 and 000008 name note 0002, that of 000009 names note 0004.
    place(out, {"Nota_Modificatoria_Cab",
                "ano_eje C(4), sec_ejec C(6), sec_ejec2 C(6), sec_nota C(4), "
                "tipo_modificacion C(3), fecha D, estado C(1), estado_envio C(1)",
                "P mp_notacab ano_eje+sec_ejec+sec_ejec2+sec_nota",
                {{Row{y, sec, dest, "0001", "001", y + "0115", "A", "A"},
                  Row{y, sec, dest, "0002", "001", y + "0120", "A", "A"},
                  Row{last, sec, dest, "0001", "001", last + "0310", "A", "A"}}}});
    // Sequences: 0001/0001 (latest document rejected), 0001/0002 (only a rejected one),
    // 0002/0001 (has its document), 0002/0002 (linked to a missing document, sent),
    // 0002/0003 (second state transmitted), last year's 0001/0001 (filled from any link).
    const char* seq_cols =
        "ano_eje C(4), sec_ejec C(6), sec_ejec2 C(6), sec_nota C(4), secuencia C(4), "
        "sec_doc C(6), sec_doc_r C(6), monto N(16,2), estado C(1), estado2 C(1), "
        "estado_envio C(1), estado_envio2 C(1)";
    // sec_doc is empty in every row but 0002/0001. That one holds 000099, which is no document of
    // the table below, so a value left alone can be told from one filled in with 000006. The
    // amounts all differ, which makes each row recognisable in a result.
    place(out, {"Nota_Modificatoria_Sec",
                seq_cols,
                "P mp_notasec ano_eje+sec_ejec+sec_ejec2+sec_nota+secuencia",
                {{Row{y, sec, dest, "0001", "0001", "", "", "1500.00", "P", "", "P", ""},
                  Row{y, sec, dest, "0001", "0002", "", "", "200.00", "P", "", "P", ""},
                  Row{y, sec, dest, "0002", "0001", "000099", "", "300.00", "P", "", "P", ""},
                  Row{y, sec, dest, "0002", "0002", "", "", "400.00", "P", "P", "A", "P"},
                  Row{y, sec, dest, "0002", "0003", "", "", "500.00", "P", "A", "P", "T"},
                  Row{last, sec, dest, "0001", "0001", "", "", "600.00", "A", "A", "T", "T"}}}});
    // 0001/0001 has four documents, so picking its latest one is more than taking the highest
    // number: that would be 000004, which has ind_doc 2, and 000003 before it is in state V. The
    // rejected one is 000002. 0001/0002 has 000005 alone, also in state R.
    place(
        out,
        {"Nota_Modificatoria_Doc",
         "ano_eje C(4), sec_ejec C(6), sec_doc C(6), ind_doc C(1), sec_ejec2 C(6), "
         "sec_nota C(4), secuencia C(4), fecha D, observacion C(60), estado C(1), "
         "estado_envio C(1), enviado C(1)",
         "P mp_notadoc ano_eje+sec_ejec+sec_doc",
         {{Row{y, sec, "000001", "1", sec, "0001", "0001", y + "0116", "", "A", "T", "N"},
           Row{y, sec, "000002", "1", sec, "0001", "0001", y + "0117", "", "R", "P", "N"},
           Row{y, sec, "000003", "1", sec, "0001", "0001", y + "0118", "", "V", "", "N"},
           Row{y, sec, "000004", "2", sec, "0001", "0001", y + "0118", "", "A", "/", "N"},
           Row{y, sec, "000005", "1", sec, "0001", "0002", y + "0119", "", "R", "A", ""},
           Row{y, sec, "000006", "1", sec, "0002", "0001", y + "0121", "", "A", "T", ""},
           Row{last, sec, "000010", "1", sec, "0001", "0001", last + "0311", "", "A", "T", "S"}}}});
    // The primary key leads from a document to its sequences, the secuencia tag from a sequence to
    // its documents. The second leaves out the document and the first unit column, so the links of
    // 000001 to 000004 share one key there and are read one after another.
    place(out, {"Nota_Modificatoria_Doc_Sec",
                "ano_eje C(4), sec_ejec C(6), sec_doc C(6), sec_ejec2 C(6), sec_nota C(4), "
                "secuencia C(4), estado C(1), actual C(1)",
                "P mp_notados ano_eje+sec_ejec+sec_doc+sec_ejec2+sec_nota+secuencia; "
                "secuencia ano_eje+sec_ejec2+sec_nota+secuencia",
                {{Row{y, sec, "000001", sec, "0001", "0001", "A", "S"},
                  Row{y, sec, "000002", sec, "0001", "0001", "R", "S"},
                  Row{y, sec, "000003", sec, "0001", "0001", "R", "N"},
                  Row{y, sec, "000004", sec, "0001", "0001", "A", "S"},
                  Row{y, sec, "000005", sec, "0001", "0002", "A", "S"},
                  Row{y, sec, "000006", sec, "0002", "0001", "A", "S"},
                  // A missing document whose note exists, one whose sequence does not, and
                  // one whose note does not.
                  Row{y, sec, "000007", sec, "0002", "0002", "A", "S"},
                  Row{y, sec, "000008", sec, "0002", "0009", "A", "S"},
                  Row{y, sec, "000009", sec, "0004", "0001", "A", "S"},
                  Row{last, sec, "000010", sec, "0001", "0001", "A", "N"}}}});
}

// The goals, their modifications and the formulation share one functional chain and the goal
// numbers 0001 to 0003. The numbers used only on one side, such as goal 0009, are the cases
// without a counterpart.
void goal_tables(const std::string& y, const std::string& last, const std::string& sec,
                 std::vector<TableDef>& out) {
    // The variable chain holds the funcion code only; the four others complete the key. Project
    // 1000001 is written out again in project_name_tables, so both places have to change together.
    const char *chain = "03", *prog = "006", *sub = "0010", *proy = "1000001", *comp = "3000001";
    // The three goals differ in their units of measure: 0001 has only unidad_med, 0002 has both
    // with different values, 0003 has neither. For the quantities, the modifications of 0001 read
    // by sequence run 60 to 70, 70 to 80, 80 to 90, so the first old quantity is 60; in record
    // order the first row would give 80. Unit 999999 has a goal 0001 as well, which actions on one
    // unit must not touch.
    place(out, {"Meta",
                "ano_eje C(4), sec_ejec C(6), sec_func C(4), funcion C(2), programa C(3), "
                "sub_programa C(4), act_proy C(7), componente C(7), meta C(5), finalidad C(7), "
                "unidad_medida C(5), unidad_med C(5), cantidad N(14,2), cantidad_inicial N(14,2), "
                "estado C(1), estado_envio C(1)",
                "P meta ano_eje+sec_ejec+sec_func",
                {{Row{y, sec, "0001", chain, prog, sub, proy, comp, "00001", "0000001", "", "UND",
                      "100", "0", "A", "P"},
                  Row{y, sec, "0002", chain, prog, sub, proy, comp, "00002", "0000002", "KM", "M",
                      "50", "40", "", "P"},
                  Row{y, sec, "0003", chain, prog, sub, proy, "3000002", "00003", "0000003", "", "",
                      "30", "", "U", "A"},
                  Row{last, sec, "0001", chain, prog, sub, proy, comp, "00001", "0000001", "",
                      "UND", "80", "", "I", "A"},
                  Row{y, "999999", "0001", chain, prog, sub, proy, comp, "00001", "0000001", "",
                      "UND", "10", "", "A", "A"}}}});
    // Goal 0001 has three modifications written out of order; goal 0002 one with no old
    // quantity first; goal 0009 does not exist.
    place(out, {"Meta_Modificacion",
                "ano_eje C(4), sec_ejec C(6), sec_func C(4), secuencia C(4), "
                "cantidad_old N(14,2), cantidad_new N(14,2), estado_envio C(1), sec_modi C(4)",
                "P secuencia ano_eje+sec_ejec+sec_func+secuencia",
                {{Row{y, sec, "0001", "0003", "80", "90", "A", "0003"},
                  Row{y, sec, "0001", "0001", "60", "70", "A", "0001"},
                  Row{y, sec, "0001", "0002", "70", "80", "A", "0002"},
                  Row{y, sec, "0002", "0001", "0", "45", "A", "0001"},
                  Row{y, sec, "0002", "0002", "45", "50", "A", "0002"},
                  Row{y, sec, "0009", "0001", "10", "20", "A", "0001"}}}});
    // One row per goal, each with another estado: empty, U and I. The last is also the only one
    // with estado_envio T.
    place(out, {"Meta_Encargo",
                "ano_eje C(4), sec_ejec C(6), sec_func C(4), sec_ejec2 C(6), monto N(16,2), "
                "estado C(1), estado_envio C(1)",
                "P meta_enc ano_eje+sec_ejec+sec_func+sec_ejec2",
                {{Row{y, sec, "0001", "000200", "100.00", "", "P"},
                  Row{y, sec, "0002", "000200", "200.00", "U", "P"},
                  Row{y, sec, "0003", "000200", "300.00", "I", "T"}}}});
    // A stale copy of goal 0002 (to be overwritten).
    place(out,
          {"Tmp_Meta",
           "ano_eje C(4), sec_ejec C(6), sec_func C(4), funcion C(2), programa C(3), "
           "sub_programa C(4), act_proy C(7), componente C(7), meta C(5), finalidad C(7), "
           "unidad_medida C(5), cantidad N(14,2), estado C(1), estado_envio C(1)",
           "P tmp_meta ano_eje+sec_ejec+funcion+programa+sub_programa+act_proy+componente+"
           "meta",
           {{Row{y, sec, "0002", chain, prog, sub, proy, comp, "00002", "0000009", "", "1", "I",
                 "I"}}}},
          true);
    place(out,
          {"Componente_Ejec",
           "ano_eje C(4), sec_ejec C(6), funcion C(2), programa C(3), sub_programa C(4), "
           "act_proy C(7), componente C(7), nombre C(60), estado C(1), estado_envio C(1)",
           "P comp_ejec ano_eje+sec_ejec+funcion+programa+sub_programa+act_proy+componente",
           {{Row{y, sec, chain, prog, sub, proy, "3000002", "Otro componente", "I", "P"}}}},
          true);
    // monto_distribuido is deliberately out of step with the expense lines below. Goal 0001 of
    // stage 11 says 999.00, while its lines add up to 1200.50 + 300.25 + 0.10 + 0.20 = 1501.05;
    // the last two are amounts that binary fractions cannot hold exactly. Goal 0002 has no lines
    // but 300.00 distributed, and the line of 77.00 belongs to a goal 0009 that is not here. Stage
    // 21 and last year repeat goal 0001, so a sum must keep to the full key.
    place(out, {"Pp_Meta",
                "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), sec_meta C(4), "
                "nombre C(60), monto N(16,2), monto_distribuido N(16,2), estado_envio C(1), "
                "sec_func C(4)",
                "P sec_meta ano_eje+sec_ejec+tipo_presupuesto+sec_meta",
                {{Row{y, sec, "11", "0001", "Meta con gastos", "5000.00", "999.00", "P", "0001"},
                  Row{y, sec, "11", "0002", "Meta sin gastos", "300.00", "300.00", "P", "0002"},
                  Row{y, sec, "21", "0001", "Otra etapa", "10.00", "0", "P", "0003"},
                  Row{last, sec, "11", "0001", "Año anterior", "7.00", "7.00", "P", "0001"}}}});
    // The lines of a goal differ in their expense element, as the formulation's key has it.
    place(out, {"Pp_Formulacion_Gastos",
                "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), sec_meta C(4), "
                "clasificador C(6), fuente_financ C(2), monto N(16,2), sec_func C(4), "
                "elemento_gasto C(2)",
                "P pp_gasto ano_eje+sec_ejec+tipo_presupuesto+sec_meta+clasificador+fuente_financ; "
                "sec_meta ano_eje+sec_ejec+tipo_presupuesto+sec_meta",
                {{Row{y, sec, "11", "0001", "231111", "00", "1200.50", "0001", "11"},
                  Row{y, sec, "11", "0001", "231112", "00", "300.25", "0001", "12"},
                  Row{y, sec, "11", "0001", "231113", "00", "0.10", "0001", "13"},
                  Row{y, sec, "11", "0001", "231114", "00", "0.20", "0001", "14"},
                  Row{y, sec, "21", "0001", "231111", "00", "10.00", "0003", "11"},
                  Row{y, sec, "11", "0009", "231111", "00", "77.00", "0009", "11"},
                  Row{last, sec, "11", "0001", "231111", "00", "55.00", "0001", "11"}}}});
}

// Codes are tied across the tables: "123" is in both Act_Proy and Act_Proy_Nombre, "45" in the
// second only, which makes the one used and the other unused. The formulation projects have the
// fixed year 2007, whatever year the options give.
void project_name_tables(const std::string& y, const std::string& sec, std::vector<TableDef>& out) {
    place(
        out,
        {"Act_Proy",
         "ano_eje C(4), act_proy C(7), nombre C(60), estado C(1)",
         "P nombre ano_eje+act_proy",
         {{Row{y, "123", "Proyecto de código corto", "A"}, Row{y, "1000001", "Actividad", "A"}}}});
    // Formulation year 2007: complete, incomplete, of type 7, not beginning with 2, without
    // entities, inactive.
    const char* cols =
        "ano_eje C(4), act_proy C(7), nombre C(100), estado C(1), sector_snip C(2), "
        "naturaleza_snip C(2), intervencion_snip C(2), tipo_proyecto C(1)";
    // The codes of 2007 differ from those of the chosen year, so no key repeats even if that year
    // is 2007 too. Where the masters come first, their intervencion_snip of 3 characters stays,
    // and proyecto_snip is empty in these rows.
    place(out, {"Act_Proy_Nombre",
                cols,
                "P act_nombre ano_eje+act_proy",
                {{Row{y, "123", "Usado", "A", "", "", "", ""},
                  Row{y, "45", "Sin uso", "A", "", "", "", ""},
                  Row{y, "1000001", "Actividad", "A", "", "", "", ""},
                  Row{"2007", "2001234", "Proyecto completo", "A", "01", "02", "03", "1"},
                  Row{"2007", "2005678", "Proyecto incompleto", "A", "", "02", "03", "1"},
                  Row{"2007", "2009999", "Proyecto de tipo 7", "A", "01", "02", "03", "7"},
                  Row{"2007", "1000002", "No es proyecto", "A", "", "", "", ""},
                  Row{"2007", "2007777", "Sin entidad", "A", "", "", "", ""},
                  Row{"2007", "2008888", "Inactivo", "I", "", "", "", ""}}}});
    // 2007777 is missing here, and that alone makes it the project without entities. 2001234 has
    // two units with different amounts, so copying it takes two rows and not just the first.
    place(out, {"Act_Proy_x_Entidad",
                "ano_eje C(4), act_proy C(7), sec_ejec C(6), monto N(16,2), estado C(1)",
                "P proy_ent ano_eje+act_proy+sec_ejec",
                {{Row{"2007", "2001234", sec, "1000.00", "A"},
                  Row{"2007", "2001234", "000200", "2000.00", "A"},
                  Row{"2007", "2005678", sec, "500.00", "A"},
                  Row{"2007", "2009999", "000300", "700.00", "A"},
                  Row{"2007", "1000002", sec, "100.00", "A"},
                  Row{"2007", "2008888", sec, "100.00", "A"}}}});
    // Has no rows at the start. When the formulation group has defined the table, all these
    // columns exist already, and the merge adds only est_sec as a regular tag. That key has estado
    // before sec_act_proy, so a stage's projects can be read by state.
    place(out, {"Tmp_Act_Proy",
                "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), estado C(1), "
                "sec_act_proy C(7), act_proy C(7), nombre C(100), sector_snip C(2), "
                "naturaleza_snip C(2), intervencion_snip C(2), tipo_proyecto C(1), "
                "estado_envio C(1)",
                "P est_sec ano_eje+sec_ejec+tipo_presupuesto+estado+sec_act_proy",
                {}});
    // Also empty. The merge with the formulation's definition adds sec_ejec_entidad, monto and
    // estado; the stage's own unit stays in sec_ejec, and the project's entity needs the separate
    // column.
    place(out, {"Tmp_Act_Proy_x_Entidad",
                "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), act_proy C(7), "
                "sec_ejec_entidad C(6), monto N(16,2), estado C(1), estado_envio C(1)",
                "P tproy_ent ano_eje+sec_ejec+tipo_presupuesto+act_proy+sec_ejec_entidad",
                {}});
    // Places the configured unit under the pliego 000400 for 2007, the same fixed year as the
    // projects offered to the formulation.
    place(out, {"Pliego_Ejecutora",
                "ano_eje C(4), sec_ejec_pliego C(6), sec_ejec C(6)",
                "P pliego_eje ano_eje+sec_ejec_pliego+sec_ejec",
                {{Row{"2007", "000400", sec}}}});
}

// Default rows, with code 00, 000 or 0000, appear here in each state an action can meet: live
// under another name, deleted, or absent. A live row has to be found and a deleted one recognised
// as such, so their keys must not be made unique by renumbering.
void organisation_tables(const std::string& y, const std::string& last, const std::string& sec,
                         std::vector<TableDef>& out) {
    // The three branch tables differ only in the code column, which also ends the primary key. The
    // tag's name is given separately because dependencia and centro_gasto are longer than ten
    // characters.
    auto branch = [&](const char* name, const char* code, const char* tag, Rows rows) {
        place(out, {name,
                    std::string("ano_eje C(4), sec_ejec C(6), ") + code +
                        " C(2), nombre C(60), estado C(1)",
                    std::string("P ") + tag + " ano_eje+sec_ejec+" + code, std::move(rows)});
    };
    // Sub_Unidad: this year's default row under another name; Dependencia: last year's
    // default row deleted; Centro_Gasto: none.
    branch("Sub_Unidad", "sub_unidad", "sub_unidad",
           {{Row{y, sec, "00", "Nombre anterior", "I"}, Row{y, sec, "01", "Logística", "A"}}});
    // The values after the rows are the generated count, the large factor and the indexes of
    // deleted rows: 0 here means the first row. It is the only one, so the table has a record but
    // no live row.
    branch("Dependencia", "dependencia", "dependenc",
           {{Row{last, sec, "00", "Dependencia antigua", "I"}}, 0, 1, {0}});
    branch("Centro_Gasto", "centro_gasto", "cen_gasto", {});
    // Row 0, last year's area 0000, is the deleted one; this year's 0001 is live. Inserting a row
    // in front of them would require moving the index as well.
    place(out, {"Area",
                "ano_eje C(4), sec_ejec C(6), sec_area C(4), nombre C(60), sub_unidad C(2), "
                "dependencia C(2), centro_gasto C(2), estado C(1)",
                "P area ano_eje+sec_ejec+sec_area",
                {{Row{last, sec, "0000", "Área antigua", "01", "01", "01", "I"},
                  Row{y, sec, "0001", "Logística", "01", "01", "01", "A"}},
                 0,
                 1,
                 {0}}});
    // The default organisation 000 exists but is deleted, next to a live 001. If the masters have
    // defined the table, their tag named organismo, which begins with the year, wins over the one
    // given here, and ano_eje is empty in both rows.
    place(out,
          {"Convenio_Organismo",
           "organismo C(3), nombre C(60), estado C(1)",
           "P organismo organismo",
           {{Row{"000", "Nombre antiguo", "I"}, Row{"001", "Organismo uno", "A"}}, 0, 1, {0}}});
    // Holds no default fund at all, the absent case beside the deleted organisation above and the
    // live project below.
    place(out, {"Convenio_Organismo_Fondo",
                "organismo C(3), fondo C(3), nombre C(60), estado C(1)",
                "P org_fondo organismo+fondo",
                {{Row{"001", "001", "Fondo uno", "A"}}}});
    // The default project 000 is live but has other values: organisation 001, fund 002, a name of
    // its own and estado I. Fund 002 has no row in the fund table.
    place(out, {"Convenio_Proyecto",
                "proyecto C(3), organismo C(3), fondo C(3), nombre C(60), estado C(1)",
                "P proyecto proyecto",
                {{Row{"000", "001", "002", "Otro nombre", "I"},
                  Row{"001", "001", "001", "Proyecto uno", "A"}}}});
    place(
        out,
        {"Persona",
         "ruc C(11), nombre C(60), estado C(1), estado_envio C(1)",
         "P ruc ruc",
         {{Row{"20100070970", "Aprobada", "I", "A"}, Row{"20331898008", "Pendiente", "I", "P"}}}});
}

// The same document numbers run through all the personnel tables: 10000001 to 10000003 are the
// persons with full data, 10000004 has no document type, and 10000005 is in the register and the
// payroll only.
void personnel_tables(const std::string& sec, std::vector<TableDef>& out) {
    place(out, {"Padron_Persona",
                "tipo_documento C(1), numero_documento C(15), nombres C(60), "
                "fecha_nacimiento D, estado C(1)",
                "P padron tipo_documento+numero_documento",
                {{Row{"1", "10000001", "Ana", "", "A"}, Row{"1", "10000002", "Beto", "", "A"},
                  Row{"1", "10000003", "Carla", "19750101", "A"},
                  Row{"", "10000004", "Sin tipo de documento", "", "A"},
                  Row{"1", "10000005", "Dora", "", "A"}}}});
    // The birth date is text here, C(8), and a date in Padron_Persona, so it needs converting.
    // 10000001 has a usable one; 10000003 has another than the register already holds, 19751231
    // against 19750101; 10000005 is only in the 2005 payroll. The years are fixed and do not
    // follow the options.
    place(out, {"Planilla",
                "ano_eje C(4), sec_ejec C(6), tipo_documento C(1), numero_documento C(15), "
                "fecha_nacimiento C(8), monto N(12,2)",
                "P num_doc ano_eje+sec_ejec+tipo_documento+numero_documento",
                {{Row{"2006", sec, "1", "10000001", "19800315", "1500.00"},
                  Row{"2006", sec, "1", "10000002", "19010101", "1200.00"},
                  Row{"2006", sec, "1", "10000003", "19751231", "1300.00"},
                  Row{"2005", sec, "1", "10000005", "19700101", "1100.00"}}}});
    const std::string titular = "sec_ejec C(6), tipo_documento C(1), numero_documento C(15), ";
    // tiene_beneficiario is to be read against the next table. 10000001 is empty and has a
    // beneficiary, 10000002 is empty and has none, and 10000003 says N although a beneficiary
    // exists.
    place(out, {"Personal_Titular",
                titular + "tiene_beneficiario C(1), estado C(1)",
                "P perso_titu sec_ejec+tipo_documento+numero_documento",
                {{Row{sec, "1", "10000001", "", "A"}, Row{sec, "1", "10000002", "", "A"},
                  Row{sec, "1", "10000003", "N", "A"}, Row{sec, "", "10000004", "", "A"}}}});
    // The primary key includes the beneficiary's own document, so a titular may have several.
    // perso_titu stops at the titular, which is enough to ask whether there is one at all.
    place(out, {"Personal_Beneficiario",
                titular + "tipo_documento_ben C(1), numero_documento_ben C(15), nombres C(60)",
                "P perso_ben sec_ejec+tipo_documento+numero_documento+tipo_documento_ben+"
                "numero_documento_ben; perso_titu sec_ejec+tipo_documento+numero_documento",
                {{Row{sec, "1", "10000001", "1", "20000001", "Hijo"},
                  Row{sec, "1", "10000003", "1", "20000003", "Hija"}}}});
    const std::string labour =
        "situacion_laboral C(2), regimen_laboral C(2), condicion_laboral C(2), ";
    // Must list the columns in the order of titular and labour above. The detail and its amounts
    // use the same expression, so the key of a detail finds its amounts through perso_titm.
    const std::string detail_key =
        "sec_ejec+tipo_documento+numero_documento+situacion_laboral+regimen_laboral+"
        "condicion_laboral";
    // 10000001 has two details that differ in regimen_laboral alone: 01/01/01 with estado I, and
    // 01/empty/01 with estado A. Completing the empty one with 01 would give it the primary key of
    // the first, so that case needs more than a plain replacement.
    place(out,
          {"Personal_Titular_Det",
           titular + labour +
               "estado C(1), motivo_inactivacion C(2), fecha_registro D, estado_envio C(1)",
           "P perso_tdet " + detail_key + "; perso_titd sec_ejec+tipo_documento+numero_documento",
           {{Row{sec, "1", "10000001", "01", "01", "01", "I", "00", "", "A"},
             Row{sec, "1", "10000001", "01", "", "01", "A", "", "20060501", "P"},
             Row{sec, "1", "10000002", "02", "02", "02", "I", "03", "", "P"},
             Row{sec, "", "10000004", "01", "01", "01", "A", "", "", "A"}}}});
    // The amounts follow their detail only through the shared key, so a changed regimen_laboral
    // has to be changed in both tables. Concept 0001 exists under both details of 10000001, with
    // 1000.00 and 300.00, and so meets the same clash of keys. 10000002 has a detail but no
    // amounts.
    place(out, {"Personal_Titular_Det_Monto",
                titular + labour + "concepto C(4), monto N(12,2)",
                "P perso_tmon " + detail_key + "+concepto; perso_titm " + detail_key,
                {{Row{sec, "1", "10000001", "01", "01", "01", "0001", "1000.00"},
                  Row{sec, "1", "10000001", "01", "01", "01", "0002", "200.00"},
                  Row{sec, "1", "10000001", "01", "", "01", "0001", "300.00"},
                  Row{sec, "", "10000004", "01", "01", "01", "0001", "400.00"}}}});
}

void evaluation_and_mep_tables(const std::string& y, const std::string& sec,
                               std::vector<TableDef>& out) {
    const char* sheet =
        "ano_eje C(4), sec_ejec C(6), semestre C(1), clasificador C(8), monto N(16,2)";
    // Used for both sheets. Of the three rows only the first is a 2005 row without half-year; the
    // second already has one and the third is of 2006, so both show whether a change went too far.
    // semestre is not part of the key, so filling it in moves no row.
    const Rows sheet_rows{{Row{"2005", sec, "", "1.1.1", "10.00"},
                           Row{"2005", sec, "1", "1.1.2", "20.00"},
                           Row{"2006", sec, "", "1.1.3", "30.00"}}};
    place(out, {"Tmp_Ht_Ev_Gasto", sheet, "P ht_gasto ano_eje+sec_ejec+clasificador", sheet_rows});
    place(out,
          {"Tmp_Ht_Ev_Ingreso", sheet, "P ht_ingreso ano_eje+sec_ejec+clasificador", sheet_rows});
    // An older sheet without the half-year column: left as it is.
    place(out, {"Tmp_Ht_Ev_Meta",
                "ano_eje C(4), sec_ejec C(6), sec_func C(4), cantidad N(14,2)",
                "P ht_meta ano_eje+sec_ejec+sec_func",
                {{Row{"2005", sec, "0001", "5"}}}});
    // The evaluation controls belong to the control actions; a 2005 row without half-year.
    place(out, {"Tmp_Control_Evaluacion",
                "ano_eje C(4), sec_ejec C(6), semestre C(1), estado_envio C(1), "
                "indicador_cierre C(1)",
                "",
                {{Row{"2005", sec, "", "A", "S"}}}});

    // grupo_gasto comes before categ_gasto here, the reverse of the order in the formulation and
    // master tables. The row values "5", "3" are therefore group 5 and category 3, and a key built
    // in the other order finds nothing.
    const std::string element =
        "sec_ejec C(6), proyecto C(7), grupo_gasto C(1), "
        "categ_gasto C(1), elemento_gasto C(2), ";
    const std::string element_key = "sec_ejec+proyecto+grupo_gasto+categ_gasto+elemento_gasto";
    // Two elements, 5/3/11 and 6/5/22, on which the next two tables build: the first has no
    // specific code, the second has one.
    place(out, {"Proyecto_Elemento_Gasto",
                element + "nombre C(60)",
                "P elemento " + element_key,
                {{Row{sec, "2001234", "5", "3", "11", "Bienes"},
                  Row{sec, "2001234", "6", "5", "22", "Obras"}}}});
    // Only 6/5/22 has its specific code 00, under a name that an action completing the codes can
    // be seen to keep or overwrite. No element has a sub-specific code yet, as the next table is
    // empty.
    place(out, {"Proyecto_Especifica_Gasto",
                element + "especifica_gasto C(2), nombre C(60)",
                "P especifica " + element_key + "+especifica_gasto",
                {{Row{sec, "2001234", "6", "5", "22", "00", "Nombre propio"}}}});
    place(out, {"Proyecto_Sub_Especifica_Gasto",
                element + "especifica_gasto C(2), sub_especifica_gasto C(4), nombre C(60)",
                "P sub_especi " + element_key + "+especifica_gasto+sub_especifica_gasto",
                {}});
    // The project tables that carry expense codes: a row without codes, and one with a
    // specific code only (kept).
    const std::string coded =
        "sec_ejec C(6), proyecto C(7), sec_item C(4), especifica_gasto C(2), "
        "sub_especifica_gasto C(4), monto N(16,2)";
    // All six receive the same definition and rows, so an action that runs over them must give the
    // same result in each. Their names also stand in the list of large counts in plan_org_tables;
    // a table added here needs an entry there to grow.
    for (const char* name :
         {"Proyecto_Presupuesto", "Proyecto_Presupuesto_Pad", "Proyecto_Acumulado",
          "Proyecto_Meta_Fisica_Det", "Proyecto_Interfase", "Pry_Ht_Informe_Det"})
        place(out, {name,
                    coded,
                    "P item sec_ejec+proyecto+sec_item",
                    {{Row{sec, "2001234", "0001", "", "", "100.00"},
                      Row{sec, "2001234", "0002", "01", "", "200.00"}}}});
    // The project notes are numbered by year and unit (the refresh's last numbers read them).
    place(out, {"Proyecto_Nota",
                coded + ", ano_eje C(4), nota_proyecto C(6)",
                "P item sec_ejec+proyecto+sec_item",
                {{Row{sec, "2001234", "0001", "", "", "100.00", y, "000005"},
                  Row{sec, "2001234", "0002", "01", "", "200.00", y, "000006"}}}});
}

void investment_tables(const std::string& y, const std::string& sec, std::vector<TableDef>& out) {
    // Opens the columns of the four sequence tables; seq_key below names the same seven columns in
    // the same order, 4 + 6 + 10 + 1 + 1 + 4 + 4 = 30 characters.
    const std::string seq =
        "ano_eje C(4), sec_ejec C(6), expediente C(10), ciclo C(1), fase C(1), "
        "secuencia C(4), correlativo C(4), ";
    const std::string seq_key = "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativo";
    // Files 0000000001 (sequence and document dated), 0000000002 (no document).
    place(out, {"Expediente_Secuencia",
                seq + "monto N(16,2), fecha D, fecha_doc D, estado C(1), estado_envio C(1)",
                "P exp_sec " + seq_key,
                {{Row{y, sec, "0000000001", "G", "C", "0001", "0001", "500.00", y + "0201",
                      y + "0203", "A", "T"},
                  Row{y, sec, "0000000002", "G", "C", "0001", "0001", "700.00", y + "0301",
                      y + "0302", "A", "T"}}}});
    // The only document belongs to file 0000000001, dated 3 February and delivered on the 10th.
    // exp_sec leaves cod_doc out, so a detail can find the document by its sequence without
    // knowing the document's code.
    place(out, {"Expediente_Documento",
                seq + "cod_doc C(3), num_doc C(20), fecha_doc D, fecha_entrega D, "
                      "monto N(16,2), estado_envio C(1)",
                "P exp_doc " + seq_key + "+cod_doc; exp_sec " + seq_key,
                {{Row{y, sec, "0000000001", "G", "C", "0001", "0001", "001", "F-1", y + "0203",
                      y + "0210", "500.00", "T"}}}});
    // The three details cover the dates. The first has none, and its sequence has a document; the
    // second has dates of its own, 1 and 5 January, which differ from the document's; the third
    // belongs to the file without a document and has a delivery date only. fecha_entrega_zorp is
    // empty in all three. The second is also the only one with expense codes already filled in.
    place(out, {"Proyecto_Detalle",
                seq + "secuencia_det C(4), proyecto C(7), justificacion C(4), "
                      "especifica_gasto C(2), sub_especifica_gasto C(4), monto_nacional N(16,2), "
                      "monto_extranjero N(16,2), tipo_cambio N(10,4), fecha_doc D, "
                      "fecha_entrega D, fecha_entrega_zorp D",
                "P sec_det " + seq_key + "+secuencia_det; exp_sec " + seq_key,
                {{Row{y, sec, "0000000001", "G", "C", "0001", "0001", "0001", "2001234", "0001", "",
                      "", "400.00", "100.00", "3.4500", "", "", ""},
                  Row{y, sec, "0000000001", "G", "C", "0001", "0001", "0002", "2001234", "0001",
                      "01", "0001", "80.00", "20.00", "3.4500", y + "0101", y + "0105", ""},
                  Row{y, sec, "0000000002", "G", "C", "0001", "0001", "0001", "2001234", "0002", "",
                      "", "700.00", "0", "1.0000", "", y + "0305", ""}}}});
    // Has justification 0001 of the project only, while the detail of file 0000000002 uses 0002.
    // In the table below the amounts 0, 1 and 5 all differ from those of the matching
    // Proyecto_Detalle rows, and file 0000000009 has no detail to match, so its nines show whether
    // an unmatched row was left alone.
    place(out, {"Justificacion",
                "sec_ejec C(6), proyecto C(7), justificacion C(4), nombre C(60), estado C(1)",
                "P justifica sec_ejec+proyecto+justificacion",
                {{Row{sec, "2001234", "0001", "Justificación existente", "A"}}}});
    // Numbered by year and unit as well (secuencia_justificacion, the refresh's last numbers).
    place(out, {"Justificacion_Detalle",
                seq + "secuencia_det C(4), proyecto C(7), justificacion C(4), "
                      "monto_nacional N(16,2), monto_extranjero N(16,2), tipo_cambio N(10,4), "
                      "secuencia_justificacion C(6)",
                "P sec_det " + seq_key + "+secuencia_det",
                {{Row{y, sec, "0000000001", "G", "C", "0001", "0001", "0001", "2001234", "0001",
                      "0", "0", "0", "000011"},
                  Row{y, sec, "0000000001", "G", "C", "0001", "0001", "0002", "2001234", "0001",
                      "1", "1", "1", "000012"},
                  Row{y, sec, "0000000002", "G", "C", "0001", "0001", "0001", "2001234", "0002",
                      "5", "5", "5", "000013"},
                  Row{y, sec, "0000000009", "G", "C", "0001", "0001", "0001", "2009999", "0003",
                      "9", "9", "9", "000014"}}}});
}

}  // namespace

// Runs the groups through place(), which merges into tables already in the list. The formulation
// and master groups append without such a check, so they have to come before this one, and so does
// whoever defines Users.
void plan_org_tables(const Options& o, std::vector<TableDef>& out) {
    // A year of 0 counts as not given and becomes 2000, which makes 1999 the previous year of the
    // rows.
    const int year = o.year ? o.year : 2000;
    const std::string y = year_text(year), last = year_text(year - 1);
    const std::string& sec = o.sec_ejec;
    note_tables(y, last, sec, out);
    goal_tables(y, last, sec, out);
    project_name_tables(y, sec, out);
    organisation_tables(y, last, sec, out);
    personnel_tables(sec, out);
    investment_tables(y, sec, out);
    evaluation_and_mep_tables(y, sec, out);
    // The large size adds generated rows to the tables only this group defines, so that these
    // actions work on volumes like those of the unit's other data.
    if (o.size == Size::Large) {
        // The counts are for the large size itself and keep the tables in proportion: 10000
        // titulars have 15000 details and 30000 amounts, so one and a half details each and two
        // amounts per detail, while 2500 beneficiaries leave most titulars without one. The names
        // must be spelled exactly as in the definitions, because find() ignores an unknown one
        // silently.
        const std::pair<const char*, int> bulk[] = {{"Nota_Modificatoria_Doc", 10000},
                                                    {"Nota_Modificatoria_Doc_Sec", 20000},
                                                    {"Sub_Unidad", 100},
                                                    {"Dependencia", 100},
                                                    {"Centro_Gasto", 100},
                                                    {"Area", 300},
                                                    {"Padron_Persona", 10000},
                                                    {"Planilla", 10000},
                                                    {"Personal_Titular", 10000},
                                                    {"Personal_Beneficiario", 2500},
                                                    {"Personal_Titular_Det", 15000},
                                                    {"Personal_Titular_Det_Monto", 30000},
                                                    {"Proyecto_Detalle", 15000},
                                                    {"Justificacion", 1000},
                                                    {"Proyecto_Elemento_Gasto", 1500},
                                                    {"Proyecto_Especifica_Gasto", 1500},
                                                    {"Proyecto_Sub_Especifica_Gasto", 1500},
                                                    {"Proyecto_Presupuesto", 5000},
                                                    {"Proyecto_Presupuesto_Pad", 5000},
                                                    {"Proyecto_Acumulado", 5000},
                                                    {"Proyecto_Meta_Fisica_Det", 5000},
                                                    {"Proyecto_Interfase", 5000},
                                                    {"Pry_Ht_Informe_Det", 5000},
                                                    {"Tmp_Ht_Ev_Gasto", 5000},
                                                    {"Tmp_Ht_Ev_Ingreso", 5000},
                                                    {"Tmp_Ht_Ev_Meta", 2500}};
        // A table for which another group has already set a generated count is passed over, so its
        // own count and factor stay. This has to run after the groups above, or the tables would
        // not be in the list yet.
        for (const auto& [name, rows] : bulk)
            if (TableDef* t = find(out, name); t && t->rows.generated == 0) {
                // The generated rows come on top of the fixed ones, which hold the cases; those
                // remain in the table at either size.
                t->rows.generated = rows;
                // The count is already the large one, so the factor must not raise it again.
                t->rows.large_factor = 1;
            }
    }
    // Two users of the menus a regional installation renumbers (21 and 22), with the stored
    // password form the caller gave for the others.
    if (TableDef* users = find(out, "Users")) {
        // Appended directly and not through place(), so the eight values have to follow the column
        // order of the Users definition; a column inserted there would shift them. The sixth is
        // the menu. Both rows are added at either size, and none if the list has no table of that
        // name.
        users->rows.fixed.push_back(
            {"REGION21", "Usuario del menú 21", o.users_password, "01", sec, "21", "1", "01"});
        // Differs from the row above only in the user's name, the description and the menu, so a
        // renumbering that confuses the two menus shows in the result.
        users->rows.fixed.push_back(
            {"REGION22", "Usuario del menú 22", o.users_password, "01", sec, "22", "1", "01"});
    }
}

}  // namespace zorp::refinst
