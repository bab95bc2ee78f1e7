// The steps of one TXT file's application (txt_update_internal.h).
#include "engine/dbc/txt_import.h"
#include "libs/zprutina/txt_update_internal.h"
#include "platform/error.h"
#include "platform/text.h"

#include <algorithm>

namespace zorp::zprutina::txt {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

// Applies the lines of one TXT file to a table by way of a staging cursor. Staging reads the file
// into the cursor and gathers the years of its acting lines, and clear_year marks a year's rows
// deleted in the cleared tables. LineApplier takes one staging row at a time, joins its key, seeks
// it in the target and inserts, overwrites or deletes. It seeks in the target's current order, so
// that order must match the key fields it was given. Tables opened on the way stay listed in
// OpenTables and are closed together, and Transaction rolls back unless end() succeeded.
int column_of(Area& a, std::string_view column) {
    const int f = a.column(column);
    if (f < 0)
        throw zorp::Error(err::kVariableNotFound,
                          "Table " + a.alias + " has no field " + std::string(column), a.alias);
    return f;
}

namespace {

// The stored bytes of a text field of the current row.
std::string text_at(WorkArea& wa, int field) {
    // A value that is not text becomes an empty string, so callers can join, compare or trim
    // without a type test.
    const Value v = wa.get(field);
    return v.is_text() ? v.text() : std::string();
}

// The values are joined in the order of `fields` with no separator, so the other side of a
// comparison must join the same fields in the same order: ano_eje 2024 and operacion 0001 give
// 20240001.
std::string joined(WorkArea& wa, const std::vector<int>& fields) {
    std::string key;
    for (int f : fields) key += text_at(wa, f);
    return key;
}

// The stored bytes of character fields of the current row, joined: `slices` are their
// offsets and widths in the record.
void joined_bytes(WorkArea& wa, const std::vector<std::pair<std::uint32_t, int>>& slices,
                  std::string& out) {
    // Reads the current row's record directly, padding included, without building a Value per
    // field. The caller positions the area first, and `out` is reused from line to line.
    const char* record = wa.record();
    out.clear();
    for (const auto& [offset, width] : slices) out.append(record + offset, std::size_t(width));
}

// Resolves field numbers once into offsets and widths, so that each line's key is a plain copy of
// bytes. Fields at offsets 1 and 5 with widths 4 and 2 give {1,4} and {5,2}. Types other than 'C'
// are refused because their bytes are not the key's text.
std::vector<std::pair<std::uint32_t, int>> slices_of(Area& a, const std::vector<int>& fields) {
    std::vector<std::pair<std::uint32_t, int>> out;
    for (int f : fields) {
        const auto& field = a.table().fields()[static_cast<std::size_t>(f)];
        if (field.type != 'C')
            throw zorp::Error(
                err::kDataTypeMismatch,
                "Key field " + a.column_name(f) + " of " + a.alias + " is not a character field",
                a.alias);
        out.emplace_back(field.offset, field.width);
    }
    return out;
}

// Marks deleted every row of `a` from the first found by `key` in its order while `key_of`
// of the row equals `key`; `message` (cp1252), when given, is shown for each.
void delete_run(Area& a, const std::string& key, const std::function<std::string()>& key_of,
                const std::function<std::string()>& message, ui::Ui& ui) {
    WorkArea& wa = a.work_area();
    // Equal keys lie together only in a suitable order, so the caller sets the order before
    // calling.
    if (!wa.seek(Value::character(key))) return;
    // The walk ends at the first row whose key differs; matching rows beyond it would not be
    // reached.
    while (!wa.eof() && key_of() == key) {
        // A row already deleted does not end the run; it is passed over without a second message.
        if (!wa.deleted()) {
            if (message) ui.status(message());
            wa.delete_record();
        }
        wa.skip(1);
    }
}

}  // namespace

// --- OpenTables ---

OpenTables::~OpenTables() {
    try {
        close_all();
    } catch (...) {
        // Closing after a failure: what could not be closed is closed with the session.
    }
}

void OpenTables::adopt(const std::string& alias) {
    aliases_.push_back(alias);
}

// An empty tag leaves a reused table in whatever order it had, so a caller that relies on an order
// must name it. Names are compared without regard to case.
Area* OpenTables::open(ZorpRutina& rutina, std::string_view table, std::string_view tag) {
    for (const std::string& alias : aliases_)
        if (text::iequal(alias, table)) {
            Area* a = rt_.area(alias);
            if (a && !tag.empty()) a->set_order(tag);
            return a;
        }
    if (!rutina.opentable(table, table, tag, "", "EXCLUSIVE")) {
        // Opened, perhaps, but not in that order: not used.
        if (rt_.is_open(table)) rt_.close(table);
        // The count outlasts the null result, so a caller that skipped the table can still learn
        // from failures() that an opening failed.
        ++failures_;
        return nullptr;
    }
    aliases_.emplace_back(table);
    return rt_.area(table);
}

void OpenTables::pack(std::string_view alias) {
    if (Area* a = rt_.area(alias)) a->table().pack();
}

void OpenTables::close_all() {
    // The list is emptied before anything is closed, so if a close throws, the destructor's call
    // finds nothing and does not try again.
    std::vector<std::string> aliases;
    aliases.swap(aliases_);
    for (const std::string& alias : aliases) {
        Area* a = rt_.area(alias);
        if (!a) continue;
        // Pending changes are dropped first, so that closing has none left to write.
        a->work_area().revert(true);
        rt_.close(alias);
    }
}

// --- Staging ---

bool acts_on(std::string_view flag) {
    return flag == "INS" || flag == "UPD" || flag == "DEL";
}

Staging::Staging(runtime::Runtime& rt, std::string alias, Area& target, const std::string& file) {
    // The flag takes the first three characters of a line, so the target's first field begins at
    // the fourth.
    std::vector<engine::table::FieldSpec> specs{{"FLAG", 'C', 3}};
    std::vector<std::string> names{std::string(kFlagColumnName)};
    const auto& fields = target.table().fields();
    for (std::size_t f = 0; f < fields.size(); ++f) {
        // With system fields left out and the flag in front, staging field numbers differ from the
        // target's; fields are therefore matched by name, not by position.
        if (fields[f].system()) continue;
        specs.push_back(fields[f].spec());
        specs.back().nullable = false;
        names.push_back(target.column_name(static_cast<int>(f)));
    }
    area_ = &rt.create_cursor(std::move(alias), specs, names);
    // The layout as the lines carry it, named as the table names its columns.
    std::vector<engine::table::Field> layout = area_->table().fields();
    for (std::size_t f = 0; f < layout.size(); ++f) layout[f].name = names[f];
    WorkArea& wa = area_->work_area();
    std::vector<std::pair<int, Value>> row;
    // The first field after the flag counts as the year only if it is a character field of at
    // least four; otherwise years_ stays empty.
    const bool has_year = layout.size() > 1 && layout[1].type == 'C' && layout[1].width >= 4;
    engine::dbc::for_each_txt_line(layout, file, [&](std::vector<Value>& values, int) {
        row.clear();
        for (std::size_t f = 0; f < values.size(); ++f)
            if (!layout[f].is_memo()) row.emplace_back(static_cast<int>(f), std::move(values[f]));
        // row[1] is layout field 1 here, since has_year has ruled out a memo in that place. A line
        // with INS and a first field of 2024 adds "2024" once.
        if (has_year && acts_on(row[0].second.text())) {
            std::string year = row[1].second.text().substr(0, 4);
            if (std::find(years_.begin(), years_.end(), year) == years_.end())
                years_.push_back(std::move(year));
        }
        wa.insert(row);
        // Lines whose flag is not acted on are counted too, so the total matches the rows inserted
        // in the cursor.
        ++rows_;
    });
}

// --- Transaction ---

Transaction::~Transaction() {
    if (!open_) return;
    try {
        rollback();
    } catch (...) {
        // The session rolls back whatever is left when it ends.
    }
}

void Transaction::end() {
    // open_ is cleared only after the commit returns; if it throws, the destructor still rolls
    // back.
    s_.end_transaction();
    open_ = false;
}

void Transaction::rollback() {
    // Cleared first, so a rollback that throws is not repeated by the destructor. The loop also
    // undoes nested levels: begun at 0 and now at 2, it rolls back twice.
    open_ = false;
    while (s_.level() > outer_) s_.rollback();
}

// --- FieldCopy ---

FieldCopy::FieldCopy(Area& from, Area& to, Area& layout) {
    const auto& fields = layout.table().fields();
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].system() || fields[f].is_memo()) continue;
        const std::string name = layout.column_name(static_cast<int>(f));
        const int t = to.column(name), s = from.column(name);
        // A column missing on either side is left out without an error, so an overwrite leaves
        // that target field as it was.
        if (t < 0 || s < 0) continue;
        fields_.emplace_back(t, s);
    }
}

std::vector<std::pair<int, Value>> FieldCopy::values(WorkArea& from) const {
    std::vector<std::pair<int, Value>> out;
    out.reserve(fields_.size());
    for (const auto& [t, s] : fields_) out.emplace_back(t, from.get(s));
    return out;
}

std::vector<std::string> tag_fields(Area& table, const std::string& key) {
    std::vector<std::string> out;
    std::string_view rest = key;
    while (!rest.empty()) {
        const std::size_t plus = rest.find('+');
        // For the last part `plus` is npos and substr takes all that remains. "ANO_EJE + ciclo"
        // gives "ano_eje" and "ciclo".
        const std::string name = text::lower(text::trim(rest.substr(0, plus)));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        // Called only for its error: a part that is not a plain field of the table is refused
        // here.
        column_of(table, name);
        out.push_back(name);
    }
    return out;
}

// --- The clearing of a year ---

void clear_year(ZorpRutina& rutina, Statements& run, OpenTables& open, Area& target,
                const std::string& year) {
    ui::Ui& ui = rutina.runtime().ui();
    for (const Cleared& c : cleared_tables()) {
        run("DELETE " + std::string(c.table) + " " + year, [&] {
            Area* a =
                text::iequal(c.table, target.alias) ? &target : open.open(rutina, c.table, "");
            // A table that did not open is skipped, and the loop goes on to the next.
            if (!a) return;
            // The target is also left in this order, so later work that needs another order must
            // set it again.
            a->set_order(c.tag);
            WorkArea& wa = a->work_area();
            const int ano = column_of(*a, "ano_eje");
            const int oper = c.names_operation ? column_of(*a, "operacion") : -1;
            const std::string head = "Eliminado " + std::string(c.table) + " ===> ";
            // Only ano_eje is compared, so the run covers the whole year whatever the rest of the
            // tag's key holds.
            delete_run(
                *a, year, [&] { return text_at(wa, ano); },
                [&] { return head + year + (oper < 0 ? "" : " - " + text_at(wa, oper)); }, ui);
        });
    }
}

// --- One line ---

LineApplier::LineApplier(ZorpRutina& rutina, Statements& run, OpenTables& open, Area& target,
                         Staging& staging, const std::vector<std::string>& key_fields, Extra extra)
    : rutina_(rutina),
      run_(run),
      open_(open),
      target_(target),
      staging_(staging.area()),
      extra_(extra),
      copy_(staging.area(), target, target) {
    for (const std::string& k : key_fields) {
        key_in_staging_.push_back(column_of(staging_, k));
        key_in_target_.push_back(column_of(target_, k));
    }
    staging_key_ = slices_of(staging_, key_in_staging_);
    target_key_ = slices_of(target_, key_in_target_);
    flag_slice_ = slices_of(staging_, {0});
    // For any other `extra` than the two cascades cascade_key_ stays empty, which operator() takes
    // to mean no cascade.
    if (extra_ == Extra::CascadeOperation)
        cascade_key_ = {column_of(target_, "ano_eje"), column_of(target_, "operacion")};
    if (extra_ == Extra::CascadeTo)
        cascade_key_ = {column_of(target_, "ano_eje"), column_of(target_, "ciclo"),
                        column_of(target_, "clasificador")};
}

void LineApplier::operator()(std::uint32_t row) {
    WorkArea& stage = staging_.work_area();
    stage.go(row);
    joined_bytes(stage, flag_slice_, flag_);
    const std::string& flag = flag_;
    if (!acts_on(flag)) return;
    joined_bytes(stage, staging_key_, key_);
    const std::string& key = key_;
    WorkArea& wa = target_.work_area();
    bool found = wa.seek(Value::character(key));
    if (found) {
        // A hit counts only if the whole key agrees byte for byte, whatever the seek itself
        // accepts as a match.
        joined_bytes(wa, target_key_, found_key_);
        found = found_key_ == key;
    }
    if (flag == "DEL") {
        if (!found || wa.deleted()) return;
        if (!cascade_key_.empty()) {
            // The cascade may move the current row, and delete_record acts on the current row, so
            // the position is kept and restored.
            const std::uint32_t at = wa.recno();
            cascade(joined(wa, cascade_key_));
            wa.go(at);
        }
        wa.delete_record();
        return;
    }
    // INS and UPD are treated alike: the presence of the key decides between insert and overwrite,
    // not the flag.
    if (!found) {
        wa.insert(copy_.values(stage));
        return;
    }
    // A deleted row with the same key is revived and overwritten instead of a second row being
    // added.
    if (wa.deleted()) wa.recall();
    copy_.apply(stage, wa);
}

void LineApplier::cascade(const std::string& key) {
    ui::Ui& ui = rutina_.runtime().ui();
    struct Dependent {
        std::string_view table, tag;
    };
    std::vector<Dependent> dependents;
    if (extra_ == Extra::CascadeOperation) {
        ui.status(cp1252("Eliminado Operación"));
        dependents = {{"OPERACION_CUENTA_UE2", "oper_ctaue"},
                      {"OPERACION_CUENTA", "oper_cta"},
                      {"OPERACION_ASIENTO", "oper_asie"},
                      {"OPERACION_FASE", "oper_fase"}};
    } else {
        dependents = {{"TO_DETALLE", "TO"}};
    }
    // These must stand in the order of cascade_key_, since the key joined from the target is
    // compared with these fields joined from the dependent.
    const std::vector<std::string_view> names =
        extra_ == Extra::CascadeOperation
            ? std::vector<std::string_view>{"ano_eje", "operacion"}
            : std::vector<std::string_view>{"ano_eje", "ciclo", "clasificador"};
    for (const Dependent& d : dependents)
        run_("DELETE " + std::string(d.table), [&] {
            // The tag is set even on a table already open, which delete_run needs to find the rows
            // together.
            Area* a = open_.open(rutina_, d.table, d.tag);
            if (!a) return;
            std::vector<int> fields;
            for (std::string_view n : names) fields.push_back(column_of(*a, n));
            WorkArea& wa = a->work_area();
            delete_run(
                *a, key, [&] { return joined(wa, fields); }, {}, ui);
        });
}

// --- tipo_ctb ---

void recompute_tipo_ctb(Area& target, const std::function<bool(std::uint32_t)>& after) {
    WorkArea& wa = target.work_area();
    const int mayor = column_of(target, "mayor"), tipo = column_of(target, "tipo_ctb");
    // Rows are visited by record number, deleted ones included, whatever order is set.
    const std::uint32_t count = wa.record_count();
    for (std::uint32_t r = 1; r <= count; ++r) {
        wa.go(r);
        const std::string m = text_at(wa, mayor);
        // A mayor of "0101" gives "3", "9101" gives "2", and "1101" or an empty one gives "1".
        const char* want = !m.empty() && m[0] == '0' ? "3" : !m.empty() && m[0] == '9' ? "2" : "1";
        // Only rows whose value differs are written; `after` is still called for the others.
        if (text::trim(text_at(wa, tipo)) != want) wa.replace(tipo, Value::character(want));
        if (!after(r)) return;
    }
}

}  // namespace zorp::zprutina::txt
