// The organisation and state actions: the unit's default organisation branch (UPD_AREA), the
// agreement rows that stand for none (UPD_CONVENIO_PROYECTO), approved persons made active
// (UPD_PERSONA_ESTADO), the half-year of the 2005 evaluation sheets (UPD_HT_EVAL) and the two
// menus renumbered on regional installations (UPD_USERS).
#include "libs/zprutina/refresh_plan.h"

#include "platform/text.h"

#include <set>

namespace zorp::zprutina::refresh {

namespace {

engine::Value text_value(std::string_view s) {
    return engine::Value::character(std::string(s));
}

// The row of `key` (deleted rows included, a live one first) revived with `values`, or a new
// row holding the key and the values. The key is looked up on the first `key.size()` columns
// in table order and a new row fills the first columns in table order, as the unit's default
// organisation rows are laid out.
void revive_leading(runtime::Area& area, const std::vector<std::string>& key,
                    const std::vector<std::string>& leading,
                    const std::vector<std::pair<std::string_view, std::string>>& values) {
    const int fields = area.table().field_count();
    if (fields < static_cast<int>(leading.size())) return;
    std::vector<std::string> names;
    for (std::size_t f = 0; f < key.size(); ++f) names.push_back(area.column_name(int(f)));
    const std::vector<std::string_view> columns(names.begin(), names.end());
    const Keyed rows(area, columns, /*with_deleted=*/true);
    if (const std::uint32_t r = rows.find(key_from(key))) {
        if (area.table().is_deleted(r)) area.set_deleted(r, false);
        for (const auto& [column, text] : values) put_text(area, r, column, text);
        return;
    }
    std::vector<std::pair<int, engine::Value>> row;
    for (std::size_t f = 0; f < leading.size(); ++f)
        if (area.table().fields()[f].type == 'C')
            row.emplace_back(static_cast<int>(f), text_value(leading[f]));
    area.insert(row);
}

// The row whose `key` columns hold the key texts (deleted rows included, a live one first)
// revived with `values`, or a new row holding the key and the values.
void revive_named(runtime::Area& area,
                  const std::vector<std::pair<std::string_view, std::string>>& key,
                  const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::vector<std::string_view> columns;
    std::vector<std::string> texts;
    for (const auto& [column, text] : key)
        if (area.column(column) >= 0) {
            columns.push_back(column);
            texts.push_back(text);
        }
    const Keyed rows(area, columns, /*with_deleted=*/true);
    if (const std::uint32_t r = rows.find(key_from(texts))) {
        if (area.table().is_deleted(r)) area.set_deleted(r, false);
        for (const auto& [column, text] : values) put_text(area, r, column, text);
        return;
    }
    Record row;
    for (const auto* list : {&key, &values})
        for (const auto& [column, text] : *list) row[std::string(column)] = text_value(text);
    insert_record(area, row);
}

}  // namespace

void upd_area(Context& c) {
    runtime::Area& ejecutora = c.table("Ejecutora");
    const std::string unit(text::trim(c.rt.globals.gcsec_ejec));
    // Every year of the unit, once per name.
    std::vector<std::pair<std::string, std::string>> years;
    std::set<std::pair<std::string, std::string>> seen;
    for (std::uint32_t r : visible_rows(ejecutora)) {
        if (text_of(ejecutora, r, "sec_ejec") != unit) continue;
        std::pair<std::string, std::string> y{text_of(ejecutora, r, "ano_eje"),
                                              text_of(ejecutora, r, "nombre")};
        if (seen.insert(y).second) years.push_back(y);
    }
    for (const char* table : {"Sub_Unidad", "Dependencia", "Centro_Gasto"}) {
        runtime::Area& a = c.table(table);
        c.run(std::string("INSERT INTO ") + table, [&] {
            for (const auto& [year, name] : years)
                revive_leading(a, {year, unit, "00"}, {year, unit, "00", name, "A"},
                               {{"nombre", name}, {"estado", "A"}});
        });
    }
    runtime::Area& area = c.table("Area");
    c.run("INSERT INTO Area", [&] {
        for (const auto& [year, name] : years)
            revive_leading(area, {year, unit, "0000"},
                           {year, unit, "0000", name, "00", "00", "00", "A"},
                           {{"nombre", name},
                            {"estado", "A"},
                            {"sub_unidad", "00"},
                            {"dependencia", "00"},
                            {"centro_gasto", "00"}});
    });
}

void upd_convenio_proyecto(Context& c) {
    runtime::Area& organismo = c.table("Convenio_Organismo");
    runtime::Area& fondo = c.table("Convenio_Organismo_Fondo");
    runtime::Area& proyecto = c.table("Convenio_Proyecto");
    c.run("INSERT INTO Convenio_Organismo", [&] {
        revive_named(organismo, {{"organismo", "000"}},
                     {{"nombre", "Sin Organismo"}, {"estado", "A"}});
    });
    c.run("INSERT INTO Convenio_Organismo_Fondo", [&] {
        revive_named(fondo, {{"organismo", "000"}, {"fondo", "000"}},
                     {{"nombre", "Sin Fondo"}, {"estado", "A"}});
    });
    c.run("INSERT INTO Convenio_Proyecto", [&] {
        revive_named(
            proyecto, {{"proyecto", "000"}},
            {{"organismo", "000"}, {"fondo", "000"}, {"nombre", "Sin Proyecto"}, {"estado", "A"}});
    });
}

void upd_persona_estado(Context& c) {
    runtime::Area& persona = c.table("Persona");
    c.run("REPLACE Persona.estado", [&] {
        replace_where(persona, "estado", "A",
                      [&](std::uint32_t r) { return text_of(persona, r, "estado_envio") == "A"; });
    });
}

void upd_ht_eval(Context& c) {
    for (const char* table :
         {"Tmp_Ht_Ev_Gasto", "Tmp_Ht_Ev_Ingreso", "Tmp_Ht_Ev_Meta", "Tmp_Control_Evaluacion"}) {
        runtime::Area& a = c.table(table);
        c.run(std::string("REPLACE ") + table + ".semestre", [&] {
            replace_where(a, "semestre", "2", [&](std::uint32_t r) {
                return text_of(a, r, "ano_eje") == "2005" && text_of(a, r, "semestre").empty();
            });
        });
    }
}

void upd_users(Context& c) {
    if (text::trim(c.rt.globals.gctipo_unidad) != "R") return;
    runtime::Area& users = c.table("Users");
    c.run("REPLACE Users.cmenu_id", [&] {
        // Done once: menus 28 and 29 exist afterwards.
        for (std::uint32_t r : visible_rows(users)) {
            const std::string menu = text_of(users, r, "cmenu_id");
            if (menu == "28" || menu == "29") return;
        }
        for (std::uint32_t r : visible_rows(users)) {
            const std::string menu = text_of(users, r, "cmenu_id");
            if (menu == "21") put_text(users, r, "cmenu_id", "28");
            if (menu == "22") put_text(users, r, "cmenu_id", "29");
        }
    });
}

}  // namespace zorp::zprutina::refresh
