// The unit data refresh: the action list of upd_severalprocesses and what its actions share
// (docs/architecture.md, "Maintenance library"). Each action opens its tables for exclusive
// use without buffering, works only when all of them opened, and closes them at the end.
#pragma once

#include "libs/zprutina/zorp_rutina.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorp::zprutina::refresh {

// One column of a row to ensure: its text (character columns) or number (numeric ones).
struct Put {
    std::string_view column;
    std::string text;
    double number = 0;
};

// The rows of an area by the values of some of its columns (texts right-trimmed), read in one
// pass so that an action looking up many keys reads the table once. `with_deleted` also
// indexes rows marked deleted. A key maps to its first row in record order. Columns the table
// lacks take no part in the key.
class RowIndex {
  public:
    RowIndex(runtime::Area& area, std::vector<std::string_view> columns, bool with_deleted = false);
    // The first row whose columns hold `values` (one a column, in the columns' order), 0 none.
    std::uint32_t find(const std::vector<std::string>& values) const;
    // Ensures a row (see ensure_row below) and keeps the index up to date. `key` names the
    // index's columns, in the same order. The row found or inserted is in `recno`.
    bool ensure(const std::vector<Put>& key, const std::vector<Put>& values = {},
                std::uint32_t* recno = nullptr);
    // Records that row `recno` (just inserted by the caller) holds `values`.
    void add(const std::vector<std::string>& values, std::uint32_t recno);
    runtime::Area& area() { return area_; }

  private:
    std::string probe(const std::vector<std::string>& values) const;
    std::string key_of(std::uint32_t recno) const;
    runtime::Area& area_;
    std::vector<int> fields_;    // -1: a column the table lacks
    std::vector<char> numeric_;  // per column: compared as a number
    std::unordered_map<std::string, std::uint32_t> rows_;
};

// Ensures a row: with deleted rows hidden, looks for a row whose `key` columns hold the key
// values; when none is found inserts one holding `key` and `values` (the other columns blank).
// Columns the table lacks are left out of both the lookup and the row. True when it inserted.
bool ensure_row(runtime::Area& area, const std::vector<Put>& key,
                const std::vector<Put>& values = {});

// The column's value as trimmed text ("" when the column is absent or not text).
std::string text_of(runtime::Area& area, std::uint32_t recno, std::string_view column);
// True when the table has `column` as a character field.
bool is_character(runtime::Area& area, std::string_view column);
// Sets `column` to `value` in every visible row where it is empty; a missing or non-character
// column changes nothing. Returns how many rows changed.
int fill_empty(runtime::Area& area, std::string_view column, std::string_view value);
// Every visible row (deleted rows hidden), in record order.
std::vector<std::uint32_t> visible_rows(runtime::Area& area);
// Every row, deleted ones too, in record order.
std::vector<std::uint32_t> all_rows(runtime::Area& area);
// A value's EMPTY(): blank text, zero, a blank date; a null is not empty.
bool is_empty(const engine::Value& v);
// Sets `column` := `from` in every visible row where `column` is empty; either column missing
// changes nothing. Returns how many rows changed.
int fill_from(runtime::Area& area, std::string_view column, std::string_view from);

// The actions of the control rows (refresh_controls.cpp). Each gets its tables open.
// The steps of an action. Each step is one statement whose error goes to the error handler (OK
// goes on with the next step) and whose writes are one transaction: a step stopped half way,
// by an error or a kill, leaves its tables as before it, never with part of its rows (which
// the next run could take as done).
class Steps {
  public:
    Steps(Statements& statements, runtime::Runtime& rt) : statements_(statements), rt_(rt) {}
    bool operator()(std::string_view statement, const std::function<void()>& body);
    // A step that rewrites a table whole (PACK), atomic on its own: outside a transaction.
    bool whole(std::string_view statement, const std::function<void()>& body);
    // A loop whose every iteration is a step: body(row) for each row of `rows`.
    template <class Range, class Fn>
    void each(std::string_view statement, Range&& rows, Fn&& body) {
        for (auto&& row : rows) (*this)(statement, [&] { body(row); });
    }

  private:
    Statements& statements_;
    runtime::Runtime& rt_;
};

struct Context {
    ZorpRutina& rutina;
    runtime::Runtime& rt;
    Steps& run;
    runtime::Area& table(std::string_view alias);
};

// A table an action only reads with a set query: opened for the query (exclusively, like the
// action's own tables) and closed after it; one the action has open already is used as it is.
// A table the installation lacks is an error naming it.
class QueryTable {
  public:
    QueryTable(Context& c, std::string_view table);
    ~QueryTable();
    QueryTable(const QueryTable&) = delete;
    QueryTable& operator=(const QueryTable&) = delete;
    runtime::Area& operator*() { return *area_; }
    runtime::Area* operator->() { return area_; }

  private:
    Context& c_;
    std::string alias_;
    runtime::Area* area_ = nullptr;
    bool opened_ = false;
};

void upd_mes(Context& c);
void upd_periodo_ejecucion(Context& c);
void upd_ejecutora(Context& c);
void upd_control_contable(Context& c);
void upd_control_mpp(Context& c);
void upd_control_presupuesto(Context& c);
void upd_control_ficha(Context& c);
void upd_control_presupuesto_mes(Context& c);
void upd_control_proceso_pto(Context& c);
void upd_control_mcpp(Context& c);
void upd_control_evaluacion(Context& c);
void upd_control_deuda(Context& c);
void upd_control_coa(Context& c);

// Sequences and accounting annexes (refresh_sequences.cpp).
void upd_secuencia(Context& c);
void upd_maestro_anexo(Context& c);

// Budget execution, accumulations and programming (refresh_execution.cpp).
void upd_ejecucion_mpp(Context& c);
void upd_entidad_inversionista(Context& c);
void upd_acumulado_pto(Context& c);
void upd_ejecucion_presupuesto_det(Context& c);
void upd_cta_cte(Context& c);
void upd_programacion(Context& c);
void upd_elemento_grupo_gasto(Context& c);
void upd_tipo_recurso(Context& c);

// The action list in the order upd_severalprocesses calls them. `tables` are opened in order;
// `work` is empty for an action this build does not carry.
struct Action {
    std::string_view name;
    std::string_view caption;  // UTF-8
    std::vector<std::string_view> tables;
    void (*work)(Context&) = nullptr;
};
const std::vector<Action>& actions();

}  // namespace zorp::zprutina::refresh
