// Registration of a received data file (dbc_loadxml), the run log and the guarded-block report.
#include "engine/format/record.h"
#include "libs/zpcorreo/registry.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"

#include "engine/table/index_order.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"
#include "platform/unique_name.h"

namespace zorp::zpcorreo {

using engine::Value;
using runtime::Area;

std::vector<ColumnDef> registry_columns() {
    auto c = [](const char* name, char type, int width) {
        engine::format::FieldSpec s;
        s.type = type;
        s.width = width;
        return ColumnDef{name, s};
    };
    return {c("ano_eje", 'C', 4),
            c("sec_ejec", 'C', 6),
            c("archivo", 'C', kRegistryNameWidth),
            c("modulo", 'C', 2),
            c("submodulo", 'C', 3),
            c("ambiente", 'C', 2),
            c("sec_area", 'C', 4),
            c("fecha", 'D', 0),
            c("hora", 'C', 8),
            c("arc_envio", 'C', kRegistryNameWidth),
            c("estado_envio", 'C', 1)};
}

void registralog(std::string_view message, const std::string& path) {
    files::append(path, message);
}

void Xml::report_guarded(const Error& e, std::string_view current) {
    const std::string report =
        guarded_report(report_fields(e, std::string(current), rt_.clock().now()));
    rt_.ui().message(report, std::string(kErrorReportTitle), ui::Icon::Error);
    if (!rt_.work.WCLogError.empty())
        registralog(report, path::concat(rt_.work.WCpathCor, rt_.work.WCLogError));
}

namespace {

std::string text_of(Area& a, std::uint32_t recno, std::string_view column) {
    const int f = a.column(column);
    if (f < 0 || recno == 0) return {};
    const Value v = a.table().get(recno, f);
    return v.is_text() ? v.text() : std::string();
}

void set_text(Area& a, std::uint32_t recno, std::string_view column, std::string value) {
    const int f = a.column(column);
    if (f < 0) return;
    a.set(recno, f, Value::character(std::move(value)));
}

// The key of a row under an expression of '+'-joined character columns.
std::string key_of(Area& a, std::uint32_t recno, std::string_view expression) {
    std::string key;
    for (std::string_view rest = expression; !rest.empty();) {
        const std::size_t plus = rest.find('+');
        const std::string_view name = text::trim(rest.substr(0, plus));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        const int f = a.column(name);
        if (f < 0)
            throw Error(err::kFieldNotFound,
                        "field " + std::string(name) + " not found in " + a.alias);
        key += engine::format::raw(a.table().fields()[static_cast<std::size_t>(f)],
                                   a.table().record(recno));
    }
    return key;
}

// The first row not marked deleted whose key is `key`: through the primary tag when the
// table has one, else by reading the rows. 0 when there is none.
std::uint32_t seek_live(Area& a, const std::string& key, std::string_view expression) {
    if (!a.primary_tag.empty() && a.table().index()) {
        engine::table::Order order(a.table(), a.primary_tag);
        for (bool ok = order.seek(Value::character(key), true); ok && order.valid();
             ok = order.next()) {
            if (order.key().substr(0, key.size()) != key) break;
            if (!a.table().is_deleted(order.recno())) return order.recno();
        }
        return 0;
    }
    for (std::uint32_t g = 1; g <= a.table().record_count(); ++g)
        if (!a.table().is_deleted(g) && key_of(a, g, expression) == key) return g;
    return 0;
}

}  // namespace

void Xml::dbc_loadxml(std::string_view n) {
    ProcedureScope scope("dbc_loadxml");
    Area* c = rt_.area("c_Control_Transmision");
    Area* reg = rt_.area("Control_Transmision");
    if (!c || !reg || n.empty()) return;
    const std::string name(n);
    const std::string key_expr =
        reg->primary_key.empty() ? std::string(kRegistryPrimaryKey) : reg->primary_key;

    // The registration is one unit: when a row cannot be stored, every change it made to the
    // registry is undone (rows changed get their images back, rows added are removed with
    // their key freed) and the file stays unregistered; no message is shown.
    const std::uint32_t first_new = reg->table().record_count() + 1;
    std::vector<std::pair<std::uint32_t, std::string>> before;
    auto keep = [&](std::uint32_t recno) {
        if (recno >= first_new) return;
        for (const auto& b : before)
            if (b.first == recno) return;
        before.emplace_back(recno, reg->table().read_record(recno));
    };
    try {
        register_rows(name, *c, *reg, key_expr, keep);
    } catch (const Unwind&) {
        throw;
    } catch (const Error&) {
        engine::table::Table& t = reg->table();
        for (const auto& [recno, image] : before) {
            std::vector<std::pair<int, Value>> fields;
            for (int f = 0; f < t.field_count(); ++f)
                fields.emplace_back(f, t.decode(image.data(), f));
            reg->replace(recno, fields);
            reg->set_deleted(recno, engine::format::is_deleted(image.data()));
        }
        const int archivo = reg->column("archivo");
        for (std::uint32_t r = first_new; r <= t.record_count(); ++r) {
            if (archivo >= 0) reg->set(r, archivo, Value::character(unique_name()));
            reg->set_deleted(r, true);
        }
    }
    reg->table().flush();
}

void Xml::register_rows(const std::string& name, runtime::Area& cursor, runtime::Area& registry,
                        const std::string& key_expr,
                        const std::function<void(std::uint32_t)>& keep) {
    Area* c = &cursor;
    Area* reg = &registry;
    const std::string& flagpnd = rt_.work.WCflagpnd.empty() ? "0" : rt_.work.WCflagpnd;
    const std::string& flagpro = rt_.work.WCflagpro.empty() ? "1" : rt_.work.WCflagpro;
    const std::string tipo(text::trim(rt_.globals.gctipo_unidad));
    // Names come from the folder: the family is recognised whatever its case.
    const bool central = text::starts_with_ci(name, "FTDMA");
    for (std::uint32_t r = 1; r <= c->table().record_count(); ++r) {
        if (c->table().is_deleted(r)) continue;
        if (text::rtrim(text_of(*c, r, "arc_envio")) != name) continue;
        const std::string row_tipo(text::trim(text_of(*c, r, "tipo_unidad")));
        const std::string modulo(text::trim(text_of(*c, r, "modulo")));
        if ((central || modulo == "FP") && row_tipo != tipo) {
            rt_.ui().message("Archivo " + std::string(text::rtrim(text_of(*c, r, "arc_envio"))) +
                                 " no corresponde al Tipo de Unidad ",
                             "Mensaje - Consulte con Soporte");
            set_text(*c, r, "estado_envio", flagpro);
            continue;
        }
        const std::string archivo = text_of(*c, r, "archivo");
        set_text(*c, r, "ambiente", archivo.size() >= 13 ? archivo.substr(11, 2) : "");
        if (central) set_text(*c, r, "modulo", "TM");
        const std::string submodulo(text::trim(text_of(*c, r, "submodulo")));
        if (submodulo.empty()) {
            set_text(*c, r, "submodulo", "TUL");
        } else if (central) {
            set_text(*c, r, "archivo", row_tag(name));
        }
        const bool mas = submodulo == "MAS";
        if (text::trim(text_of(*c, r, "sec_ejec")) == "000000" || mas)
            set_text(*c, r, "sec_ejec", rt_.globals.gcsec_ejec);

        const std::string key = key_of(*c, r, key_expr);
        std::uint32_t found = seek_live(*reg, key, key_expr);
        c->go(r);
        if (!found) {
            dbc_loadxml_normal(c->alias, reg->alias, "1");
            found = reg->recno();
        } else {
            reg->go(found);
            keep(found);
            if (text::trim(text_of(*reg, found, "estado_envio")) == flagpnd || mas)
                dbc_loadxml_normal(c->alias, reg->alias, "2");
        }
        if (text::trim(text_of(*reg, found, "estado_envio")) == flagpnd)
            set_text(*reg, found, "arc_envio", name);
    }
}

}  // namespace zorp::zpcorreo
