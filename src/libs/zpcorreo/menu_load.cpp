// dbc_loadxml_menu: the received rows of the menu and user catalogue stored into the menu
// tables, one transaction per pending registration of the file.
//
// Each table of the list with rows of the registration is visited in list order: a full
// synchronisation (submodule MAS) first marks the table's rows inactive, or for Menus replaces
// the administrator's grants and the menus of every menu id the file carries; then each row is
// stored by its primary key (a key held by a row marked deleted revives that row); then the
// table's commit group is committed. Any failure rolls the whole registration back and leaves
// its registry row pending, so the file can be loaded again when it comes again.
#include "libs/zpcorreo/menu_load.h"
#include "libs/zpcorreo/area_key.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/load_result.h"
#include "libs/zpcorreo/xml.h"

#include "engine/format/cdx_key.h"
#include "engine/table/record_row.h"
#include "platform/error_report.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

namespace zorp::zpcorreo {

using engine::Value;
using engine::session::WorkArea;
using runtime::Area;

namespace {

constexpr std::string_view kRowErrorTitle = "Error del Sistema - Llamar al Programador";
// The registry states of a received file: mode 43 runs before the engine's start-up, so they
// are not taken from its work variables.
constexpr std::string_view kPending = "0";
constexpr std::string_view kMerged = "1";

// The tables whose full synchronisation keeps the pliego-only menus off other installations.
constexpr std::string_view kMenuGrantTables[] = {"Menus", "Users_Menu", "Users_Opcion",
                                                 "Users_Menu_Tp", "Users_Opcion_Tp"};
// The administrator's grants that a full synchronisation of Menus replaces.
constexpr std::string_view kGrantTables[] = {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp",
                                             "Users_Menu_Tp"};
// The commit group of Menus, in commit order; every other table is a group of its own.
constexpr std::string_view kMenusGroup[] = {"Users_Opcion",  "Users_Menu", "Users_Opcion_Tp",
                                            "Users_Menu_Tp", "Menus",      "Users"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return text::iequal(n, name); });
}

// A character column of the current row as the area sees it (buffered value when pending),
// trailing blanks removed; "" when the area lacks it.
std::string text_at(Area& a, std::uint32_t recno, int f) {
    if (f < 0) return {};
    WorkArea& wa = a.work_area();
    wa.go(recno);
    const Value v = wa.get(f);
    return v.is_text() ? std::string(text::rtrim(v.text())) : std::string();
}

// The keyed store of received rows into one table: the rows of the table by key, deleted ones
// included, read once (the rows this visit adds join them), so that storing many rows costs one
// pass over the table rather than a search per row among the buffered changes.
class KeyedStore {
  public:
    KeyedStore(Xml& xml, runtime::Runtime& rt, Area& table, Area& cursor)
        : xml_(xml),
          table_(table),
          cursor_(cursor),
          table_key_(table, primary_key(table), rt.context()),
          cursor_key_(cursor, primary_key(table), rt.context()) {
        const std::uint32_t n = table.work_area().record_count();
        rows_.reserve(n);
        for (std::uint32_t r = 1; r <= n; ++r) rows_.emplace(table_key_(r), r);
    }

    void store(std::uint32_t cursor_row) {
        const std::string& key = cursor_key_(cursor_row);
        cursor_.go(cursor_row);
        const auto it = rows_.find(key);
        if (it == rows_.end()) {
            const std::string k = key;
            if (xml_.dbc_loadxml_normal(cursor_.alias, table_.alias, "1"))
                rows_.emplace(k, table_.recno());
            return;
        }
        WorkArea& wa = table_.work_area();
        wa.go(it->second);
        if (wa.deleted()) table_.set_deleted(it->second, false);
        table_.go(it->second);
        xml_.dbc_loadxml_normal(cursor_.alias, table_.alias, "2");
    }

  private:
    static const std::string& primary_key(Area& table) {
        if (table.primary_key.empty())
            throw Error(err::kTagNotFound,
                        "table " + table.alias + " has no primary key to store received rows by",
                        table.table().name());
        return table.primary_key;
    }

    Xml& xml_;
    Area& table_;
    Area& cursor_;
    AreaKey table_key_, cursor_key_;
    std::unordered_map<std::string, std::uint32_t> rows_;
};

// Rows of an area in its order, not marked deleted, for which `keep` holds.
template <class Keep>
std::vector<std::uint32_t> rows_where(Area& a, Keep&& keep) {
    std::vector<std::uint32_t> out;
    WorkArea& wa = a.work_area();
    for (wa.go_top(); !wa.eof(); wa.skip(1)) {
        const std::uint32_t r = wa.recno();
        if (!wa.deleted() && keep(r)) out.push_back(r);
        wa.go(r);
    }
    return out;
}

// The same rows in record order, for changing them all: the buffer keeps its rows by number,
// so changes in that order join its end instead of moving every row buffered before.
template <class Keep>
std::vector<std::uint32_t> rows_to_change(Area& a, Keep&& keep) {
    std::vector<std::uint32_t> out = rows_where(a, std::forward<Keep>(keep));
    std::sort(out.begin(), out.end());
    return out;
}

// The rows of a received cursor that belong to the registration `archivo`.
std::vector<std::uint32_t> rows_of(Area& cursor, const std::string& archivo) {
    std::vector<std::uint32_t> out;
    const int f = cursor.column("archivo");
    if (f < 0) return out;
    engine::table::Table& t = cursor.table();
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        if (t.is_deleted(r)) continue;
        const Value v = t.get(r, f);
        if (v.is_text() && text::rtrim(v.text()) == archivo) out.push_back(r);
    }
    return out;
}

// Removes the registration's rows from its received cursor once their table was visited. A
// file may carry several registrations: the rows of the others stay for their own turn (the
// whole cursor is emptied only when nothing else is left in it).
void empty_rows(Area& cursor, const std::vector<std::uint32_t>& rows) {
    engine::table::Table& t = cursor.table();
    std::uint32_t live = 0;
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        if (!t.is_deleted(r)) ++live;
    if (live == rows.size()) {
        t.zap();
    } else {
        for (std::uint32_t r : rows) t.set_deleted(r, true);
    }
    cursor.go(0);
}

// One registration of the file merged in its own transaction.
class Registration {
  public:
    Registration(Xml& xml, runtime::Runtime& rt, const runtime::NameList& list,
                 const std::string& file, Area& registry, std::uint32_t row)
        : xml_(xml), rt_(rt), list_(list), file_(file), registry_(registry) {
        archivo_ = text_at(registry, row, registry.column("archivo"));
        submodulo_ = std::string(text::trim(text_at(registry, row, registry.column("submodulo"))));
    }

    // Merges the registration; `result` takes the code of a failure.
    void run(LoadResult& result) {
        engine::session::Session& session = rt_.session();
        const int level = session.level();
        snapshot_pending();
        session.begin_transaction();
        try {
            merge(result);
        } catch (...) {
            // The program is ending (Cancel in a handler, an unanswerable prompt): nothing of
            // the registration stays behind, and no transaction is left open.
            undo(level);
            throw;
        }
        if (!failure_) {
            session.end_transaction();
            return;
        }
        rt_.ui().status(
            "ERROR AL GRABAR EL ARCHIVO : " + archivo_ + " en la Tabla : " + failure_->table,
            ui::Wait::Key);
        undo(level);
        if (failure_->reported) return;
        // A failed commit: the transmission object's handler shows it and lets the user stop.
        std::optional<CorreoUE> own;
        CorreoUE* handler = rt_.oCorreoUE ? rt_.oCorreoUE : &own.emplace(rt_);
        if (!handler->Error(failure_->error, failure_->error.message(), 0).empty())
            result = LoadResult::Rejected;
    }

  private:
    struct Failure {
        Error error;
        std::string table;
        bool reported = false;  // shown already (a row's error, a locked record)
    };

    void merge(LoadResult& result) {
        for (const std::string& t : list_) {
            if (text::iequal(t, "Control_Transmision")) continue;
            Area* cursor = rt_.area("c_" + t);
            if (!cursor) continue;
            const std::vector<std::uint32_t> rows = rows_of(*cursor, archivo_);
            if (rows.empty()) continue;
            Area* table = rt_.area(t);
            guarded([&] { store_rows(t, table, *cursor, rows); },
                    [&](const Error& e) { row_failed(e, t, result); });
            empty_rows(*cursor, rows);
            if (!is_member(t)) continue;
            if (!failure_) commit_group(t, result);
            if (failure_) return;
        }
        mark_merged(result);
    }

    void store_rows(const std::string& t, Area* table, Area& cursor,
                    const std::vector<std::uint32_t>& rows) {
        if (!table) throw Error(err::kAliasNotFound, "table " + t + " is not open", t);
        const bool mas = submodulo_ == "MAS";
        if (mas) synchronise(t, *table, cursor, rows);
        const bool pliego_filter =
            mas && one_of(t, kMenuGrantTables) && text::trim(rt_.globals.gcespliego) != "S";
        const int menu_id = cursor.column("cmenu_id");
        KeyedStore store(xml_, rt_, *table, cursor);
        for (std::uint32_t r : rows) {
            if (pliego_filter && one_of(text::trim(text_at(cursor, r, menu_id)), kPliegoOnlyMenus))
                continue;
            store.store(r);
        }
    }

    // A full synchronisation, before the rows are stored: a character `estado` marks every
    // row of the table inactive; Menus without it loses, for each menu id of the file, the
    // administrator's grants and the menu's own rows.
    void synchronise(const std::string& t, Area& table, Area& cursor,
                     const std::vector<std::uint32_t>& rows) {
        const int estado = table.column("estado");
        if (estado >= 0) {
            if (table.table().fields()[static_cast<std::size_t>(estado)].type != 'C') return;
            const Value inactive = Value::character("I");
            for (std::uint32_t r : rows_to_change(table, [](std::uint32_t) { return true; }))
                table.set(r, estado, inactive);
            return;
        }
        if (!text::iequal(t, "Menus")) return;
        const int menu_id = cursor.column("cmenu_id");
        std::set<std::string> ids;
        for (std::uint32_t r : rows) ids.insert(text_at(cursor, r, menu_id));
        for (std::string_view g : kGrantTables)
            if (Area* grants = rt_.area(g)) {
                const int m = grants->column("cmenu_id"), u = grants->column("cuser_id");
                for (std::uint32_t r : rows_to_change(*grants, [&](std::uint32_t r) {
                         return ids.count(text_at(*grants, r, m)) &&
                                text::trim(text_at(*grants, r, u)) == kAdministratorId;
                     }))
                    grants->set_deleted(r, true);
            }
        const int m = table.column("cmenu_id");
        for (std::uint32_t r : rows_to_change(
                 table, [&](std::uint32_t r) { return ids.count(text_at(table, r, m)); }))
            table.set_deleted(r, true);
    }

    void row_failed(const Error& e, const std::string& t, LoadResult& result) {
        const bool locked = e.number() == err::kRecordInUse;
        failure_ = Failure{e, t, true};
        if (locked) {
            result = LoadResult::Locked;
            rt_.ui().message("El Registro est\xE1 en Uso - Tabla " + t, std::string(kRowErrorTitle),
                             ui::Icon::Error);
            return;
        }
        result = LoadResult::Rejected;
        rt_.ui().message(guarded_report(report_fields(e, t, rt_.clock().now())),
                         std::string(kRowErrorTitle), ui::Icon::Error);
    }

    // Commits the group of `t`; the first failure is noted. A record another user holds is
    // reported as a locked row is (the file stays for a later run); any other failure goes to
    // the transmission object's handler after the rollback.
    void commit_group(const std::string& t, LoadResult& result) {
        const bool menus = text::iequal(t, "Menus");
        const std::vector<std::string_view> group =
            menus ? std::vector<std::string_view>(std::begin(kMenusGroup), std::end(kMenusGroup))
                  : std::vector<std::string_view>{t};
        for (std::string_view g : group)
            if (!commit(g, result)) return;
    }

    bool commit(std::string_view name, LoadResult& result) {
        Area* a = rt_.area(name);
        if (!a || a->cursor) return true;
        try {
            if (!a->work_area().commit(true, true))
                throw Error(err::kUpdateConflict, "table " + a->alias + " could not be committed",
                            a->table().name());
            return true;
        } catch (const Unwind&) {
            throw;
        } catch (...) {
            const Error e = current_exception_as_error();
            if (e.number() == err::kRecordInUse)
                row_failed(e, a->alias, result);
            else
                failure_ = Failure{e, a->alias, false};
            return false;
        }
    }

    // The registry row marked merged, its file name given the loaded extension.
    void mark_merged(LoadResult& result) {
        const int fa = registry_.column("archivo"), fe = registry_.column("arc_envio"),
                  fs = registry_.column("estado_envio");
        const std::vector<std::uint32_t> found = rows_where(registry_, [&](std::uint32_t r) {
            return text_at(registry_, r, fa) == archivo_ &&
                   text::iequal(text_at(registry_, r, fe), file_);
        });
        if (!found.empty()) {
            const std::uint32_t r = found.front();
            const std::string arc = text_at(registry_, r, fe);
            registry_.replace(r, {{fs, Value::character(std::string(kMerged))},
                                  {fe, Value::character(text::replace_all(arc, ".INI", ".XMQ"))}});
        }
        commit("Control_Transmision", result);
    }

    bool is_member(const std::string& t) {
        engine::dbc::Database* db = rt_.database();
        return db && db->table(t).has_value();
    }

    // The buffered changes that were pending before the registration (kept by the undo).
    void snapshot_pending() {
        for (const std::string& t : list_)
            if (Area* a = rt_.area(t); a && !a->cursor) before_[t] = a->work_area().pending_rows();
    }

    // Drops the registration's buffered changes and rolls back what it wrote.
    void undo(int level) {
        for (const std::string& t : list_) {
            Area* a = rt_.area(t);
            if (!a || a->cursor) continue;
            WorkArea& wa = a->work_area();
            const std::vector<std::uint32_t>& kept = before_[t];
            if (kept.empty()) {
                wa.revert(true);
                continue;
            }
            for (std::uint32_t r : wa.pending_rows())
                if (!std::binary_search(kept.begin(), kept.end(), r)) {
                    wa.go(r);
                    wa.revert(false);
                }
        }
        engine::session::Session& session = rt_.session();
        while (session.level() > level) session.rollback();
    }

    Xml& xml_;
    runtime::Runtime& rt_;
    const runtime::NameList& list_;
    const std::string& file_;
    Area& registry_;
    std::string archivo_, submodulo_;
    std::optional<Failure> failure_;
    std::map<std::string, std::vector<std::uint32_t>> before_;
};

}  // namespace

LoadResult Xml::dbc_loadxml_menu(std::string_view file, std::string_view list) {
    ProcedureScope scope("dbc_loadxml_menu");
    LoadResult result = LoadResult::Loaded;
    const runtime::NameList* tables = rt_.list(list);
    Area* registry = rt_.area("Control_Transmision");
    if (!tables || !registry) return result;
    const std::string name(file);
    const int fs = registry->column("estado_envio"), fm = registry->column("modulo"),
              fe = registry->column("arc_envio");
    const std::vector<std::uint32_t> pending = rows_where(*registry, [&](std::uint32_t r) {
        return text::trim(text_at(*registry, r, fs)) == kPending &&
               text::trim(text_at(*registry, r, fm)) == "TM" &&
               text::iequal(text_at(*registry, r, fe), name);
    });
    // The list is copied: a handler's answer may release the caller's collections.
    const runtime::NameList list_copy = *tables;
    for (std::uint32_t r : pending)
        Registration(*this, rt_, list_copy, name, *registry, r).run(result);
    return result;
}

}  // namespace zorp::zpcorreo
