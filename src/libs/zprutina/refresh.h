// The unit data refresh: the action list of upd_severalprocesses and what its actions share
// (docs/architecture.md, "Maintenance library"). Each action opens its tables for exclusive
// use without buffering, works only when all of them opened, and closes them at the end.
#pragma once

#include "libs/zprutina/zorp_rutina.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::zprutina::refresh {

// One column of a row to ensure: its text (character columns) or number (numeric ones).
struct Put {
    std::string_view column;
    std::string text;
    double number = 0;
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

// The actions of the control rows (refresh_controls.cpp). Each gets its tables open.
struct Context {
    ZorpRutina& rutina;
    runtime::Runtime& rt;
    Statements& run;
    runtime::Area& table(std::string_view alias);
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
