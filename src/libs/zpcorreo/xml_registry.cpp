// Registration of a received data file (dbc_loadxml), the run log and the guarded-block report.
#include "engine/format/record.h"
#include "libs/zpcorreo/registry.h"
#include "libs/zpcorreo/xml.h"
#include "libs/zpcorreo/xml_format.h"

#include "engine/session/session.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <algorithm>
#include <map>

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

using engine::session::Buffering;
using engine::session::WorkArea;

// A row's value as its work area sees it: the buffered value when the row is pending.
Value value_of(Area& a, std::uint32_t recno, int f) {
    WorkArea& wa = a.work_area();
    wa.go(recno);
    return wa.get(f);
}

std::string text_of(Area& a, std::uint32_t recno, std::string_view column) {
    const int f = a.column(column);
    if (f < 0 || recno == 0) return {};
    const Value v = value_of(a, recno, f);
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
        const Value v = value_of(a, recno, f);
        const int width = a.table().fields()[static_cast<std::size_t>(f)].width;
        key += text::pad_right(v.is_text() ? v.text() : std::string(), width);
    }
    return key;
}

// The first row not marked deleted whose key is `key`: a row this registration added (not
// yet in the tag), else through the primary tag when the table has one (seen as its work area
// sees it, other users' committed rows included), else by reading the rows. 0 when none.
std::uint32_t seek_live(Area& a, const std::string& key, std::string_view expression,
                        const std::map<std::string, std::uint32_t>& added) {
    if (const auto it = added.find(key); it != added.end()) return it->second;
    WorkArea& wa = a.work_area();
    if (!a.primary_tag.empty() && a.table().index()) {
        engine::session::SettingsRestorer restore(wa.session().settings());
        wa.session().settings().deleted = true;
        wa.session().settings().exact = true;
        const std::string order = wa.order();
        wa.set_order(a.primary_tag);
        const bool found = wa.seek(Value::character(key));
        const std::uint32_t r = found ? wa.recno() : 0;
        wa.set_order(order);
        return r;
    }
    for (std::uint32_t g = 1; g <= wa.record_count(); ++g) {
        wa.go(g);
        if (!wa.deleted() && key_of(a, g, expression) == key) return g;
    }
    return 0;
}

// The errors by which the data refuses a commit, as a failed TABLEUPDATE does.
bool refused_by_data(int number) {
    switch (number) {
        case err::kUniqueViolation:
        case err::kFieldNullNotAllowed:
        case err::kFieldRuleViolated:
        case err::kRowRuleViolated:
        case err::kTriggerFailed:
        case err::kUpdateConflict:
            return true;
        default:
            return false;
    }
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

    // One transaction: the registry's rows are changed in its buffer (table buffering, as the
    // working set opens it; switched on here for a registry opened without), then committed
    // and journaled together. The whole table is locked meanwhile unless the caller holds that
    // lock, so that the lookups of the keys and the rows added cannot interleave with another
    // workstation's. A registration that cannot be committed whole leaves nothing: its pending
    // rows are reverted and the transaction rolled back.
    WorkArea& wa = reg->work_area();
    engine::session::Session& session = rt_.session();
    const bool buffer_here = wa.buffering() == Buffering::None;
    if (buffer_here) wa.set_buffering(Buffering::TableOptimistic);
    const std::vector<std::uint32_t> pending_before = wa.pending_rows();
    const bool lock_here = !reg->cursor && !wa.table_locked();
    const int level = session.level();
    auto undo = [&] {
        for (std::uint32_t r : wa.pending_rows()) {
            if (std::find(pending_before.begin(), pending_before.end(), r) != pending_before.end())
                continue;
            wa.go(r);
            wa.revert(false);
        }
        while (session.level() > level) session.rollback();
    };
    auto release = [&] {
        if (lock_here && session.level() == 0) wa.unlock();
        if (buffer_here && wa.pending_rows().empty()) wa.set_buffering(Buffering::None);
    };
    session.begin_transaction();
    try {
        if (lock_here && !wa.lock_table())
            throw Error(err::kFileInUse,
                        "table " + reg->alias + " is locked by another user; " + name +
                            " is not registered",
                        reg->table().name());
        register_rows(name, *c, *reg, key_expr);
        if (wa.commit(true, false))
            session.end_transaction();
        else
            undo();
    } catch (const Unwind&) {
        undo();
        release();
        throw;
    } catch (const Error& e) {
        undo();
        release();
        // A commit the data refuses (a key already taken, a rule) leaves the file unregistered
        // in silence. A registry that cannot be locked, or a write that failed (a full disk,
        // an I/O error), is no refusal: the caller must know the file is not registered, or a
        // loader would find nothing pending and take the file for loaded.
        if (!refused_by_data(e.number())) throw;
        return;
    }
    release();
}

void Xml::register_rows(const std::string& name, runtime::Area& cursor, runtime::Area& registry,
                        const std::string& key_expr) {
    Area* c = &cursor;
    Area* reg = &registry;
    const std::string& flagpnd = rt_.work.WCflagpnd.empty() ? "0" : rt_.work.WCflagpnd;
    const std::string& flagpro = rt_.work.WCflagpro.empty() ? "1" : rt_.work.WCflagpro;
    const std::string tipo(text::trim(rt_.globals.gctipo_unidad));
    // Names come from the folder: the family is recognised whatever its case.
    const bool central = text::starts_with_ci(name, "FTDMA");
    std::map<std::string, std::uint32_t> added;  // keys of the rows added, not yet in the tag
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
        std::uint32_t found = seek_live(*reg, key, key_expr, added);
        c->go(r);
        if (!found) {
            dbc_loadxml_normal(c->alias, reg->alias, "1");
            found = reg->recno();
            added[key] = found;
        } else {
            reg->go(found);
            if (text::trim(text_of(*reg, found, "estado_envio")) == flagpnd || mas) {
                reg->go(found);
                dbc_loadxml_normal(c->alias, reg->alias, "2");
            }
        }
        if (text::trim(text_of(*reg, found, "estado_envio")) == flagpnd)
            set_text(*reg, found, "arc_envio", name);
    }
}

}  // namespace zorp::zpcorreo
