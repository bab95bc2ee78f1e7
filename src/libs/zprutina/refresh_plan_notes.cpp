// UPD_NOTA_MODIFICATORIA: the links of the budget modification notes to their approving
// documents. A note sequence gets the latest approved document of each kind that links to it,
// a link to a missing document gets that document when its note exists, and the send states
// of sequences and documents are brought in line.
#include "libs/zprutina/refresh_plan.h"

#include "platform/text.h"

#include <algorithm>

namespace zorp::zprutina::refresh {

namespace {

constexpr const char* kCreatedBy = "Creado por Proceso ZORP [Actualizar UE/PLIEGO]";

// The column's text as stored (padded to the field's width), as a concatenation shows it.
std::string raw(runtime::Area& area, std::uint32_t recno, std::string_view column) {
    const engine::Value v = value_of(area, recno, column);
    return v.is_text() ? v.text() : std::string();
}

struct Notes {
    runtime::Area& cab;
    runtime::Area& seq;
    runtime::Area& doc;
    runtime::Area& link;
    std::string year, unit2;
    Keyed docs{doc, {"ano_eje", "sec_ejec", "sec_doc"}};
    Keyed seqs{seq, {"ano_eje", "sec_ejec", "sec_ejec2", "sec_nota", "secuencia"}};

    std::uint32_t doc_of(std::uint32_t l) {
        return docs.find(key_from({text_of(link, l, "ano_eje"), text_of(link, l, "sec_ejec"),
                                   text_of(link, l, "sec_doc")}));
    }
    // The note sequence a link points to: the link's year and unit of the note, the notes'
    // destination unit, the note and the sequence.
    std::string sequence_key(std::uint32_t l) {
        return key_from({text_of(link, l, "ano_eje"), text_of(link, l, "sec_ejec2"), unit2,
                         text_of(link, l, "sec_nota"), text_of(link, l, "secuencia")});
    }
    // Sets the sequence's document of `kind` ("1" sec_doc, "2" sec_doc_r) when it is empty.
    void fill_document(std::uint32_t s, const std::string& kind, const std::string& sec_doc) {
        const char* column = kind == "1" ? "sec_doc" : kind == "2" ? "sec_doc_r" : nullptr;
        if (column && text_of(seq, s, column).empty()) put_text(seq, s, column, sec_doc);
    }
};

// Step 2: per link group of the year (unit, note, sequence and kind of document), the latest
// current approved link; a rejected document gives way to the latest approved or verified one.
void choose_documents(Context& c, Notes& n) {
    std::map<std::vector<std::string>, std::vector<std::uint32_t>> groups;
    for (std::uint32_t l : visible_rows(n.link)) {
        if (text_of(n.link, l, "ano_eje") != n.year) continue;
        const std::uint32_t d = n.doc_of(l);
        if (!d) continue;
        groups[{text_of(n.link, l, "ano_eje"), text_of(n.link, l, "sec_ejec"),
                text_of(n.link, l, "sec_ejec2"), text_of(n.link, l, "sec_nota"),
                text_of(n.link, l, "secuencia"), text_of(n.doc, d, "ind_doc")}]
            .push_back(l);
    }
    for (auto& [group, links] : groups) {
        std::vector<std::uint32_t> candidates;
        for (std::uint32_t l : links)
            if (text_of(n.link, l, "estado") == "A" && text_of(n.link, l, "actual") == "S")
                candidates.push_back(l);
        if (candidates.empty()) continue;
        std::stable_sort(candidates.begin(), candidates.end(), [&](auto a, auto b) {
            return raw(n.link, a, "sec_doc") > raw(n.link, b, "sec_doc");
        });
        std::uint32_t chosen = candidates.front();
        if (text_of(n.doc, n.doc_of(chosen), "estado") == "R")
            for (std::uint32_t l : candidates) {
                const std::string state = text_of(n.doc, n.doc_of(l), "estado");
                if (state == "A" || state == "V") {
                    chosen = l;
                    break;
                }
            }
        const std::string shown = raw(n.link, chosen, "sec_ejec2") + " - " +
                                  raw(n.link, chosen, "sec_nota") + "-" +
                                  raw(n.link, chosen, "secuencia");
        c.rt.ui().status("Procesando.... " + shown);
        if (const std::uint32_t s = n.seqs.find(n.sequence_key(chosen)))
            n.fill_document(s, group.back(), text_of(n.link, chosen, "sec_doc"));
        else
            c.rt.ui().status("No encontro nota ===> " + raw(n.link, chosen, "sec_ejec2") + " - " +
                             raw(n.link, chosen, "sec_nota") + " - " +
                             raw(n.link, chosen, "secuencia"));
    }
}

// Step 3: a link to a document that does not exist gets it, when its note and sequence exist.
void create_missing_documents(Notes& n) {
    const Keyed heads(n.cab, {"ano_eje", "sec_ejec", "sec_ejec2", "sec_nota"});
    for (std::uint32_t l : visible_rows(n.link)) {
        if (n.doc_of(l)) continue;
        const std::string head =
            key_from({text_of(n.link, l, "ano_eje"), text_of(n.link, l, "sec_ejec2"), n.unit2,
                      text_of(n.link, l, "sec_nota")});
        if (!heads.has(head) || !n.seqs.has(n.sequence_key(l))) continue;
        std::vector<std::pair<int, engine::Value>> row;
        for (const char* column :
             {"ano_eje", "sec_ejec", "sec_doc", "sec_ejec2", "sec_nota", "secuencia"})
            if (const int f = n.doc.column(column); f >= 0)
                row.emplace_back(f, engine::Value::character(raw(n.link, l, column)));
        if (const int f = n.doc.column("observacion"); f >= 0)
            row.emplace_back(f, engine::Value::character(kCreatedBy));
        n.docs.add(n.doc.insert(row));
    }
}

}  // namespace

void upd_nota_modificatoria(Context& c) {
    Notes n{c.table("Nota_Modificatoria_Cab"),
            c.table("Nota_Modificatoria_Sec"),
            c.table("Nota_Modificatoria_Doc"),
            c.table("Nota_Modificatoria_Doc_Sec"),
            std::string(text::trim(c.rt.globals.gcano_eje)),
            std::string(text::trim(c.rt.globals.gcsec_ejec2))};
    c.run("REPLACE Nota_Modificatoria_Doc_Sec.estado", [&] {
        replace_where(n.link, "estado", "A",
                      [&](std::uint32_t l) { return text_of(n.link, l, "estado") == "R"; });
    });
    c.run("SELECT Nota_Modificatoria_Doc_Sec (documentos vigentes)",
          [&] { choose_documents(c, n); });
    c.run("INSERT INTO Nota_Modificatoria_Doc", [&] { create_missing_documents(n); });
    c.run("REPLACE Nota_Modificatoria_Sec.sec_doc", [&] {
        const Keyed by_sequence(n.link, {"ano_eje", "sec_ejec2", "sec_nota", "secuencia"});
        for (std::uint32_t s : visible_rows(n.seq)) {
            const std::string key =
                key_from({text_of(n.seq, s, "ano_eje"), text_of(n.seq, s, "sec_ejec"),
                          text_of(n.seq, s, "sec_nota"), text_of(n.seq, s, "secuencia")});
            for (std::uint32_t l : by_sequence.rows(key))
                if (const std::uint32_t d = n.doc_of(l))
                    n.fill_document(s, text_of(n.doc, d, "ind_doc"), text_of(n.doc, d, "sec_doc"));
        }
    });
    c.run("REPLACE Nota_Modificatoria_Sec.estado", [&] {
        for (std::uint32_t s : visible_rows(n.seq)) {
            if (text_of(n.seq, s, "estado_envio") == "A")
                for (const char* column : {"estado", "estado2", "estado_envio2"})
                    put_text(n.seq, s, column, "A");
            if (text_of(n.seq, s, "estado2") == "A" && text_of(n.seq, s, "estado_envio2") == "T")
                for (const char* column : {"estado", "estado_envio", "estado_envio2"})
                    put_text(n.seq, s, column, "A");
        }
    });
    c.run("REPLACE Nota_Modificatoria_Doc.enviado", [&] {
        for (std::uint32_t d : visible_rows(n.doc)) {
            const std::string state = text_of(n.doc, d, "estado_envio");
            if (state != "" && state != "/" && state != "P") put_text(n.doc, d, "enviado", "S");
        }
    });
}

}  // namespace zorp::zprutina::refresh
