// The record load primitives: dbc_loadxml_normal (insert or overwrite a row from a source
// row, fields matched by name) and dbc_replace_campo (one field of a modification row).
// Neither looks keys up, opens tables or commits: the caller positions the rows.
#include "engine/format/record.h"
#include "libs/zpcorreo/xml.h"

#include "engine/dbc/ddl.h"
#include "engine/expr/expr.h"
#include "engine/expr/expr_node.h"
#include "platform/calendar.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zorp::zpcorreo {

using engine::Type;
using engine::Value;
using runtime::Area;

namespace {

Area& need(runtime::Runtime& rt, std::string_view alias) {
    Area* a = rt.area(alias);
    if (!a) throw Error(err::kFileNotFound, "alias " + std::string(alias) + " is not found");
    return *a;
}

std::uint32_t current(Area& a) {
    const std::uint32_t r = a.recno();
    if (r == 0) throw Error(err::kGeneric, "table " + a.alias + " has no current record");
    return r;
}

// A number through the decimal text 19 wide with 15 decimals (fewer when the integer part
// needs the room), as the insert carries numbers.
double through_text(double v) {
    // A whole number below 2^53 reads back as itself from any such text.
    if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) return v;
    char buf[64];
    for (int decimals = 15; decimals >= 0; --decimals) {
        const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        if (n > 0 && n <= 19) return std::strtod(buf, nullptr);
    }
    return v;  // wider than 19 digits: the target's width check refuses it
}

}  // namespace

bool Xml::dbc_loadxml_normal(std::string_view source, std::string_view target,
                             std::string_view action) {
    ProcedureScope scope("dbc_loadxml_normal");
    Area& src = need(rt_, source);
    Area& tgt = need(rt_, target);
    const std::uint32_t from = current(src);
    struct Pair {
        int s, t;
    };
    std::vector<Pair> shared;
    const int n = src.column_count();
    shared.reserve(static_cast<std::size_t>(n));
    for (int f = 0; f < n; ++f) {
        // Names compare without case: no lower-case copy is needed.
        const std::string_view name =
            src.columns.empty()
                ? std::string_view(src.table().fields()[static_cast<std::size_t>(f)].name)
                : std::string_view(src.columns[static_cast<std::size_t>(f)]);
        const int t = tgt.column(name);
        if (t >= 0) shared.push_back({f, t});
    }
    if (shared.empty()) return false;

    std::vector<std::pair<int, Value>> fields;
    fields.reserve(shared.size());
    if (action == "1") {
        // Fields the source lacks take their defaults (a member table's, from the database):
        // the work area gives them.
        for (const Pair& p : shared) {
            Value v = src.table().get(from, p.s);
            switch (v.type()) {
                case Type::Character:
                    if (!v.is_null() && v.text().find('"') != std::string::npos &&
                        v.text().find('\'') != std::string::npos)
                        v = Value::character(text::replace_all(v.text(), "\"", ""));
                    break;
                case Type::Numeric:
                    if (!v.is_null()) v = Value::numeric(through_text(v.as_number()));
                    break;
                case Type::Date:
                case Type::DateTime:
                case Type::Logical:
                    break;
                default:
                    throw Error(err::kDataTypeMismatch,
                                "field " + src.column_name(p.s) + " of " + src.alias +
                                    " has a type the insert into " + tgt.alias + " does not carry");
            }
            fields.emplace_back(p.t, std::move(v));
        }
        tgt.insert(fields);
        return true;
    }
    const std::uint32_t to = current(tgt);
    for (const Pair& p : shared) fields.emplace_back(p.t, src.table().get(from, p.s));
    tgt.replace(to, fields);
    return true;
}

void Xml::dbc_replace_campo(std::string_view item, std::string_view tablenew,
                            std::string_view campo) {
    ProcedureScope scope("dbc_replace_campo");
    Area& mod = need(rt_, item);
    Area& tgt = need(rt_, tablenew);
    const std::string base(campo);
    const int f_old = mod.column(base + "_old");
    const int f_new = mod.column(base + "_new");
    if (f_old < 0 || f_new < 0)
        throw Error(err::kFieldNotFound,
                    "field " + base + (f_old < 0 ? "_old" : "_new") + " not found in " + mod.alias);
    const int f = tgt.column(base);
    if (f < 0) throw Error(err::kFieldNotFound, "field " + base + " not found in " + tgt.alias);
    const std::uint32_t r = current(mod);
    const Value old_v = mod.table().get(r, f_old);
    const Value new_v = mod.table().get(r, f_new);
    if (new_v.is_number()) {
        if (old_v.is_number() && old_v.as_number() == new_v.as_number()) return;
        tgt.set(current(tgt), f, new_v);
        return;
    }
    // Values, not field bytes: memos compare by their text (not their block pointers), and
    // EMPTY() decides what is empty (blanks, an empty date, a logical false).
    if (old_v == new_v || engine::expr::empty_value(new_v)) return;
    tgt.set(current(tgt), f, new_v);
}

}  // namespace zorp::zpcorreo
