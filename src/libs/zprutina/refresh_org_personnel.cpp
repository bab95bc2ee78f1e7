// UPD_MCPP: corrections of the personnel register. Birth dates from the 2006 payroll,
// inactivation reasons and registration dates of the titular details, the beneficiary mark,
// and the removal of details without labour data and of persons without a document, each
// with the rows that hang from it.
#include "libs/zprutina/refresh_plan.h"

#include "engine/value/convert.h"
#include "platform/text.h"

namespace zorp::zprutina::refresh {

namespace {

// The order matters beyond the index itself: the removal of persons builds its lookup key by hand
// as unit, document type and document number, so a change of columns here must be made there too.
const std::vector<std::string_view> kTitular = {"sec_ejec", "tipo_documento", "numero_documento"};
// The holder's three columns followed by the three labour columns. Details and their amount rows
// are joined on all six, so two details of one person under different regimes keep separate
// amounts.
const std::vector<std::string_view> kDetail = {"sec_ejec",         "tipo_documento",
                                               "numero_documento", "situacion_laboral",
                                               "regimen_laboral",  "condicion_laboral"};

// A payroll birth date written yyyymmdd; 1 January 1901 (the payroll's blank) and a text that
// is no date give the empty date.
engine::Date birth_date(const engine::Value& v) {
    if (v.type() == engine::Type::Date) return v.as_date();
    if (!v.is_text()) return {};
    const std::string_view s = text::trim(v.text());
    // Exactly eight digits are required, so the three cuts below stay in range and std::stoi
    // always has a number to read. "19800229" gives 1980, 2 and 29, while "2006-1-2" is also eight
    // characters long but is refused for its dashes.
    if (s.size() != 8 || s.find_first_not_of("0123456789") != std::string_view::npos) return {};
    const int year = std::stoi(std::string(s.substr(0, 4)));
    const int month = std::stoi(std::string(s.substr(4, 2)));
    const int day = std::stoi(std::string(s.substr(6, 2)));
    if (year == 1901 && month == 1 && day == 1) return {};
    return engine::make_date(year, month, day);
}

// Deletes the detail row and its amount rows.
void delete_detail(runtime::Area& detail, runtime::Area& amounts, const Keyed& amounts_by_detail,
                   std::uint32_t d) {
    // Rows already marked are skipped, so a second detail with the same six texts, or a second
    // call for the same detail, writes nothing more.
    for (std::uint32_t m : amounts_by_detail.rows(key_of(detail, d, kDetail)))
        if (!amounts.table().is_deleted(m)) amounts.set_deleted(m, true);
    if (!detail.table().is_deleted(d)) detail.set_deleted(d, true);
}

}  // namespace

// Fills come first and removals last. The result of each run is not looked at, so a later step is
// called whatever an earlier one returned.
void upd_mcpp(Context& c) {
    runtime::Area& montos = c.table("Personal_Titular_Det_Monto");
    runtime::Area& beneficiarios = c.table("Personal_Beneficiario");
    runtime::Area& detalles = c.table("Personal_Titular_Det");
    runtime::Area& titulares = c.table("Personal_Titular");
    runtime::Area& planilla = c.table("Planilla");
    runtime::Area& padron = c.table("Padron_Persona");
    const std::string unit(text::trim(c.rt.globals.gcsec_ejec));
    c.run("REPLACE Padron_Persona.fecha_nacimiento", [&] {
        const Keyed payroll(planilla,
                            {"ano_eje", "sec_ejec", "tipo_documento", "numero_documento"});
        for (std::uint32_t p : visible_rows(padron)) {
            if (!is_blank(value_of(padron, p, "fecha_nacimiento"))) continue;
            // The texts follow the column order of the payroll index. The year is fixed at 2006
            // and the unit comes from the globals, so payroll rows of other years or units never
            // match.
            const std::string key = key_from({"2006", unit, text_of(padron, p, "tipo_documento"),
                                              text_of(padron, p, "numero_documento")});
            for (std::uint32_t r : payroll.rows(key)) {
                const engine::Value text = value_of(planilla, r, "fecha_nacimiento");
                // Blank payroll rows are passed over, but the first one with a value settles the
                // person even when it yields no date: "19010101" followed by "19700512" leaves the
                // birth date unfilled.
                if (is_blank(text)) continue;
                if (const engine::Date d = birth_date(text); !d.empty())
                    put(padron, p, "fecha_nacimiento", engine::Value::date(d));
                break;
            }
        }
    });
    c.run("REPLACE Personal_Titular_Det.motivo_inactivacion", [&] {
        // Only inactive details with an empty or "00" reason are changed. Once "01" is written the
        // condition no longer holds, so a repeated run leaves them alone.
        replace_where(detalles, "motivo_inactivacion", "01", [&](std::uint32_t r) {
            const std::string motivo = text_of(detalles, r, "motivo_inactivacion");
            return text_of(detalles, r, "estado") == "I" && (motivo.empty() || motivo == "00");
        });
    });
    c.run("REPLACE Personal_Titular_Det.fecha_registro", [&] {
        // One fixed date, 2 January 2006, serves every row whose estado_envio is "A" and whose
        // registration date is blank.
        const engine::Value registered = engine::Value::date(engine::make_date(2006, 1, 2));
        for (std::uint32_t r : visible_rows(detalles))
            if (is_blank(value_of(detalles, r, "fecha_registro")) &&
                text_of(detalles, r, "estado_envio") == "A")
                put(detalles, r, "fecha_registro", registered);
    });
    c.run("REPLACE Personal_Titular.tiene_beneficiario", [&] {
        const Keyed with_beneficiary(beneficiarios, kTitular);
        // The "S" pass must come before the "N" pass, which marks whatever is still empty. In the
        // other order every empty mark would become "N" and this pass would find nothing left.
        replace_where(titulares, "tiene_beneficiario", "S", [&](std::uint32_t r) {
            return text_of(titulares, r, "tiene_beneficiario").empty() &&
                   with_beneficiary.has(key_of(titulares, r, kTitular));
        });
        replace_where(titulares, "tiene_beneficiario", "N", [&](std::uint32_t r) {
            return text_of(titulares, r, "tiene_beneficiario").empty();
        });
    });
    c.run("DELETE FROM Personal_Titular_Det", [&] {
        const Keyed amounts(montos, kDetail);
        // One empty labour column is enough to remove the detail. The empty text is part of the
        // six-column key, so only amount rows with the same gap go with it.
        for (std::uint32_t d : visible_rows(detalles))
            if (text_of(detalles, d, "situacion_laboral").empty() ||
                text_of(detalles, d, "regimen_laboral").empty() ||
                text_of(detalles, d, "condicion_laboral").empty())
                delete_detail(detalles, montos, amounts, d);
    });
    c.run("DELETE FROM Padron_Persona", [&] {
        const Keyed amounts(montos, kDetail);
        const Keyed details(detalles, kTitular);
        const Keyed holders(titulares, kTitular);
        for (std::uint32_t p : visible_rows(padron)) {
            const std::string tipo = text_of(padron, p, "tipo_documento");
            const std::string numero = text_of(padron, p, "numero_documento");
            // A person stays only with both parts of the document: type "01" with an empty number
            // is removed.
            if (!tipo.empty() && !numero.empty()) continue;
            padron.set_deleted(p, true);
            // The missing part enters the key as empty text, so the holders reached are those of
            // this unit with the same incomplete document.
            const std::string key = key_from({unit, tipo, numero});
            for (std::uint32_t t : holders.rows(key)) {
                // Two persons with the same incomplete document lead to the same holders; the
                // second finds them already marked and does not go through their details again.
                if (titulares.table().is_deleted(t)) continue;
                titulares.set_deleted(t, true);
                // Deletion only marks the row, so the holder's key can still be read after the
                // mark is set.
                for (std::uint32_t d : details.rows(key_of(titulares, t, kTitular)))
                    delete_detail(detalles, montos, amounts, d);
            }
        }
    });
}

}  // namespace zorp::zprutina::refresh
