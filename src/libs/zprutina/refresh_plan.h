// The refresh actions of the budget notes, goals and formulation projects (refresh_plan_*.cpp)
// and of the organisation, investment projects, personnel and users (refresh_org*.cpp), and
// the row tools they share on top of refresh.h: keyed lookups built once per table, working
// records copied between tables by column name, and writes made only when a value changes,
// so that a second run of an action writes nothing.
#pragma once

#include "libs/zprutina/refresh.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorp::zprutina::refresh {

// A working record: a row's values by lower-case column name (the fields of a row taken as
// memory variables).
using Record = std::map<std::string, engine::Value>;
Record record_of(runtime::Area& area, std::uint32_t recno);

// The texts of `columns` of a row, trimmed and joined by a separator: the key a
// concatenation of fixed-width fields stands for. A missing column counts as blank.
std::string key_of(runtime::Area& area, std::uint32_t recno,
                   const std::vector<std::string_view>& columns);
std::string key_from(const std::vector<std::string>& parts);
// The key's text from a working record's values (trimmed texts), the same form as key_of.
std::string record_key(const Record& record, const std::vector<std::string_view>& columns);
// The record's value of `column` as trimmed text ("" when absent or not text).
std::string text_in(const Record& record, const std::string& column);
// The columns of `columns` that the table has.
std::vector<std::string_view> present(runtime::Area& area,
                                      const std::vector<std::string_view>& columns);
// True when `column` is a numeric field of the table.
bool is_numeric(runtime::Area& area, std::string_view column);

// The rows of a table by key, in record order, read once. `with_deleted` makes deleted rows
// part of it (the actions that revive rows).
class Keyed {
  public:
    Keyed(runtime::Area& area, std::vector<std::string_view> columns, bool with_deleted = false);
    // The first row of the key; with deleted rows part of it, the first live one when there
    // is one. 0 when none.
    std::uint32_t find(const std::string& key) const;
    const std::vector<std::uint32_t>& rows(const std::string& key) const;
    bool has(const std::string& key) const { return find(key) != 0; }
    // A row inserted after the lookup was built.
    void add(std::uint32_t recno);

  private:
    runtime::Area& area_;
    std::vector<std::string_view> columns_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> rows_;
};

// The field lists of the table's candidate keys whose expression joins its fields with "+":
// keys a row the action inserts must not repeat.
std::vector<std::vector<std::string>> candidate_keys(runtime::Area& area);

// A table of working copies: a copy is found by the action's key, or else by one of the
// table's candidate keys (the table may identify a copy by fewer fields, such as the goal's
// own key), so that refreshing a copy never inserts a second row of a unique key. A copy
// found marked deleted is recalled.
class Copies {
  public:
    Copies(runtime::Area& area, const std::vector<std::string_view>& key);
    // Overwrites the copy of `record` with it, or inserts one holding `inserted` (the record
    // with the values a new copy starts with).
    void put(const Record& record, const Record& inserted);

  private:
    runtime::Area& area_;
    std::vector<std::string_view> key_;
    Keyed by_key_;
    std::vector<std::vector<std::string>> candidates_;
    std::vector<Keyed> by_candidate_;
};

// A blank value: blank text, 0, empty date, false, or null (an absent column).
bool is_blank(const engine::Value& v);
// The column's value (null when the column is absent).
engine::Value value_of(runtime::Area& area, std::uint32_t recno, std::string_view column);

// Sets a column of one row, writing only when the stored value differs; a missing column
// changes nothing. True when it wrote.
bool put(runtime::Area& area, std::uint32_t recno, std::string_view column,
         const engine::Value& value);
bool put_text(runtime::Area& area, std::uint32_t recno, std::string_view column,
              std::string_view text);
// Writes the record's values into the same-named columns of a row (those of another kind of
// type are left out), in one write and only when something differs. True when it wrote.
bool gather(runtime::Area& area, std::uint32_t recno, const Record& record);
// Inserts a row holding the record's values in the same-named columns.
std::uint32_t insert_record(runtime::Area& area, const Record& record);
// Sets `column` to `text` in every visible row for which `when` holds; a column that is not
// a character field changes nothing. Returns the rows changed.
int replace_where(runtime::Area& area, std::string_view column, std::string_view text,
                  const std::function<bool(std::uint32_t)>& when);

// Budget notes, goals and formulation projects (refresh_plan_*.cpp).
void upd_nota_modificatoria(Context& c);
void upd_meta(Context& c);
void upd_tmp_meta(Context& c);
void del_act_proy(Context& c);
void upd_pp_meta(Context& c);
void upd_act_proy_tmp(Context& c);

// Organisation, investment projects, personnel and users (refresh_org*.cpp).
void upd_justificacion(Context& c);
void upd_proyecto(Context& c);
void upd_area(Context& c);
void upd_convenio_proyecto(Context& c);
void upd_persona_estado(Context& c);
void upd_mcpp(Context& c);
void upd_ht_eval(Context& c);
void upd_tablas_mep(Context& c);
void upd_users(Context& c);

}  // namespace zorp::zprutina::refresh
