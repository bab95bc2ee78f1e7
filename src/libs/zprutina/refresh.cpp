// upd_severalprocesses and utility: the refresh of the unit's data after an installation or
// update, one action at a time in a fixed order, and the helpers the actions share.
#include "libs/zprutina/refresh.h"

#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zprutina {

namespace refresh {

namespace {

int column_of(runtime::Area& area, std::string_view column) {
    return area.column(column);
}

// Picks the half of p that suits the column: number for the numeric types, cut to a whole number
// for an integer column so that 3.9 becomes 3, and text for any other type.
engine::Value value_for(runtime::Area& area, int f, const Put& p) {
    switch (area.table().fields()[static_cast<std::size_t>(f)].type) {
        case 'N':
        case 'F':
        case 'B':
        case 'Y':
            return engine::Value::numeric(p.number);
        case 'I':
            return engine::Value::integer(static_cast<std::int32_t>(p.number));
        default:
            return engine::Value::character(p.text);
    }
}

bool is_number_type(char type) {
    return type == 'N' || type == 'F' || type == 'B' || type == 'Y' || type == 'I';
}

// A column's part of a RowIndex key.
std::string key_part(const engine::Value& v) {
    // A null gets a mark of its own, so that it is not taken for blank text.
    if (v.is_null()) return "\x01";
    if (v.is_text()) return std::string(text::rtrim(v.text()));
    // std::to_string of a floating value writes six decimals, so 5 becomes 5.000000; probe and
    // ensure must produce the same form.
    if (v.is_number()) return std::to_string(v.as_number());
    return {};
}

}  // namespace

// Record numbers in table order. The list is complete before the caller starts, so rows added or
// changed in a loop over it do not alter which rows are visited.
std::vector<std::uint32_t> visible_rows(runtime::Area& area) {
    std::vector<std::uint32_t> out;
    engine::table::Table& t = area.table();
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        if (!t.is_deleted(r)) out.push_back(r);
    return out;
}

std::vector<std::uint32_t> all_rows(runtime::Area& area) {
    std::vector<std::uint32_t> out(area.table().record_count());
    for (std::uint32_t r = 1; r <= out.size(); ++r) out[r - 1] = r;
    return out;
}

// Maps the joined text of each row's key columns to its record number. A column the area lacks is
// kept as a negative field, so positions still match the values given later. Changes made directly
// to the table do not reach the index: ensure enters the rows it inserts, and add is there for
// others.
RowIndex::RowIndex(runtime::Area& area, std::vector<std::string_view> columns, bool with_deleted)
    : area_(area) {
    for (std::string_view c : columns) {
        const int f = column_of(area, c);
        fields_.push_back(f);
        numeric_.push_back(f >= 0 &&
                           is_number_type(area.table().fields()[static_cast<std::size_t>(f)].type));
    }
    for (std::uint32_t r : with_deleted ? all_rows(area) : visible_rows(area))
        rows_.emplace(key_of(r), r);  // the first row of a key stays
}

std::string RowIndex::key_of(std::uint32_t recno) const {
    std::string key;
    for (int f : fields_) {
        if (f >= 0) key += key_part(area_.table().get(recno, f));
        // The separator follows a missing column too, and it makes ab with c differ from a with
        // bc.
        key += '\x1f';
    }
    return key;
}

// Must build the same text as key_of, or rows are not found. Values go by the order of the
// constructor's columns; for a numeric column the text is read as a number first, so 05 and 5 both
// become 5.000000. Fewer values than columns leave the remaining parts empty.
std::string RowIndex::probe(const std::vector<std::string>& values) const {
    std::string key;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] >= 0 && i < values.size())
            key += numeric_[i] ? std::to_string(std::strtod(values[i].c_str(), nullptr))
                               : std::string(text::rtrim(values[i]));
        key += '\x1f';
    }
    return key;
}

std::uint32_t RowIndex::find(const std::vector<std::string>& values) const {
    const auto it = rows_.find(probe(values));
    // Record numbers start at 1, so 0 can stand for not found.
    return it == rows_.end() ? 0 : it->second;
}

// A key already there keeps its earlier record number, as emplace does not replace it.
void RowIndex::add(const std::vector<std::string>& values, std::uint32_t recno) {
    rows_.emplace(probe(values), recno);
}

// Returns true when a row was inserted and false when the key was already there; that row's other
// columns are then left as they are. key must follow the order of the constructor's columns, as it
// is matched by position, while the insert goes by column name. recno, when given, receives the
// row in both cases.
bool RowIndex::ensure(const std::vector<Put>& key, const std::vector<Put>& values,
                      std::uint32_t* recno) {
    std::string probe;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] >= 0 && i < key.size())
            probe +=
                numeric_[i] ? std::to_string(key[i].number) : std::string(text::rtrim(key[i].text));
        probe += '\x1f';
    }
    if (const auto it = rows_.find(probe); it != rows_.end()) {
        if (recno) *recno = it->second;
        return false;
    }
    std::vector<std::pair<int, engine::Value>> row;
    // Entries whose column the area does not have are passed over, so the same lists serve tables
    // with differing columns.
    for (const auto* list : {&key, &values})
        for (const Put& p : *list)
            if (const int f = column_of(area_, p.column); f >= 0)
                row.emplace_back(f, value_for(area_, f, p));
    const std::uint32_t r = area_.insert(row);
    // Without this a second call with the same key would insert the row again.
    rows_.emplace(std::move(probe), r);
    if (recno) *recno = r;
    return true;
}

// Builds an index over the table for a single lookup; a caller with many rows to check does better
// to keep one RowIndex and call ensure on it.
bool ensure_row(runtime::Area& area, const std::vector<Put>& key, const std::vector<Put>& values) {
    std::vector<std::string_view> columns;
    for (const Put& p : key) columns.push_back(p.column);
    return RowIndex(area, columns).ensure(key, values);
}

// Blank text, zero, an empty date and false are empty, but a null is not. fill_from follows from
// this: a null target is not filled, and a null source is copied like a value.
bool is_empty(const engine::Value& v) {
    if (v.is_null()) return false;
    if (v.is_text()) return text::trim(v.text()).empty();
    if (v.is_number()) return v.as_number() == 0;
    switch (v.type()) {
        case engine::Type::Date:
            return v.as_date().empty();
        case engine::Type::DateTime:
            return v.as_datetime().empty();
        case engine::Type::Logical:
            return !v.as_logical();
        default:
            return false;
    }
}

// An unknown column, record 0 and a value that is not text all come back as an empty string, just
// like blank text, so the caller cannot tell them apart.
std::string text_of(runtime::Area& area, std::uint32_t recno, std::string_view column) {
    const int f = column_of(area, column);
    if (f < 0 || recno == 0) return {};
    const engine::Value v = area.table().get(recno, f);
    return v.is_text() ? std::string(text::trim(v.text())) : std::string();
}

bool is_character(runtime::Area& area, std::string_view column) {
    const int f = column_of(area, column);
    return f >= 0 && area.table().fields()[static_cast<std::size_t>(f)].type == 'C';
}

int fill_empty(runtime::Area& area, std::string_view column, std::string_view value) {
    // Needed because text_of gives an empty string for values that are not text, which would make
    // every row of such a column look blank.
    if (!is_character(area, column)) return 0;
    const int f = column_of(area, column);
    int changed = 0;
    for (std::uint32_t r : visible_rows(area))
        if (text_of(area, r, column).empty()) {
            area.set(r, f, engine::Value::character(std::string(value)));
            ++changed;
        }
    return changed;
}

int fill_from(runtime::Area& area, std::string_view column, std::string_view from) {
    const int f = column_of(area, column), g = column_of(area, from);
    if (f < 0 || g < 0) return 0;
    int changed = 0;
    for (std::uint32_t r : visible_rows(area))
        if (is_empty(area.table().get(r, f))) {
            const engine::Value v = area.table().get(r, g);
            if (is_empty(v)) continue;  // nothing to copy: the row is left as it is
            area.set(r, f, v);
            ++changed;
        }
    return changed;
}

runtime::Area& Context::table(std::string_view alias) {
    runtime::Area* a = rt.area(alias);
    if (!a)
        throw zorp::Error(err::kAliasNotFound, "Alias " + std::string(alias) + " is not found",
                          std::string(alias));
    return *a;
}

// Runs the body as one transaction. A failure is rolled back first and then thrown on, so the
// statement runner handles it with the changes undone; end_transaction is inside the try, so its
// failure takes the same way.
bool Steps::operator()(std::string_view statement, const std::function<void()>& body) {
    return statements_(statement, [&] {
        engine::session::Session& session = rt_.session();
        session.begin_transaction();
        try {
            body();
            session.end_transaction();
        } catch (...) {
            session.rollback();
            throw;
        }
    });
}

// Has no transaction of its own: what the body changed before a failure is not rolled back here.
bool Steps::whole(std::string_view statement, const std::function<void()>& body) {
    return statements_(statement, body);
}

// Borrows the table when it is already open; otherwise opens it exclusively and marks it as opened
// here, which is what makes the destructor close it. Throws when there is no database or the table
// is not in it.
QueryTable::QueryTable(Context& c, std::string_view table) : c_(c), alias_(table) {
    if ((area_ = c.rt.area(table))) return;
    // Opened here rather than through opentable, whose own handler would report a failure
    // once more: the query's step reports it, once.
    engine::dbc::Database* db = c.rt.database();
    const auto member = db ? db->table(table) : std::nullopt;
    if (!member)
        throw zorp::Error(err::kFileNotFound, "File " + alias_ + ".dbf does not exist", alias_);
    std::vector<std::string> columns;
    for (const auto& f : db->fields(member->name)) columns.push_back(f.name);
    engine::session::UseOptions o;
    o.alias = alias_;
    o.mode = engine::session::OpenMode::Exclusive;
    runtime::Area& a = c.rt.open(db->table_file(*member), o, std::move(columns));
    // Names that do not pair one to one with the file's fields are dropped as a whole, since a
    // shift would put them on the wrong columns.
    if (static_cast<int>(a.columns.size()) != a.table().field_count()) a.columns.clear();
    area_ = &a;
    opened_ = true;
}

QueryTable::~QueryTable() {
    if (opened_ && c_.rt.area(alias_)) c_.rt.close(alias_);
}

// The order here is the order in which upd_severalprocesses runs the actions, and the tables named
// are those utility opens before the work. An entry without a function is only noted in
// not_built_actions. The list is static, so utility can hold a pointer to an entry.
const std::vector<Action>& actions() {
    static const std::vector<Action> list = {
        {"UPD_MES", "Actualizando Meses", {"Mes"}, &upd_mes},
        {"UPD_PERIODO_EJECUCION",
         "Actualizando Periodo",
         {"Periodo_Ejecucion"},
         &upd_periodo_ejecucion},
        {"UPD_EJECUTORA", "Actualizando Ejecutora", {"Ejecutora"}, &upd_ejecutora},
        {"UPD_CONTROL_CONTABLE",
         "Actualizando Control_Contable",
         {"Ejecutora", "Control_Contable"},
         &upd_control_contable},
        {"UPD_CONTROL_MPP", "Actualizando Control_Mpp", {"Control_Mpp"}, &upd_control_mpp},
        {"UPD_CONTROL_PRESUPUESTO",
         "Actualizando Control_Presupuesto",
         {"Control_Presupuesto", "Control_Techo_Formulacion", "Control_Techo_Formulacion_Tap",
          "Users", "Ejecutora"},
         &upd_control_presupuesto},
        {"UPD_CONTROL_FICHA",
         "Actualizando Control_Ficah",
         {"Pp_Proy_Control_Ficha"},
         &upd_control_ficha},
        {"UPD_CONTROL_PRESUPUESTO_MES",
         "Actualizando Control_Presupuesto_Mes",
         {"Control_Presupuesto_Mes"},
         &upd_control_presupuesto_mes},
        {"UPD_CONTROL_PROCESO_PTO",
         "Actualizando Control_Proceso_Pto",
         {"Control_Proceso_Pto"},
         &upd_control_proceso_pto},
        {"UPD_CONTROL_MCPP", "Actualizando Control_MCPP", {"Control_Mcpp"}, &upd_control_mcpp},
        {"UPD_CONTROL_EVALUACION",
         "Actualizando Control_Evaluacion",
         {"Tmp_Control_Evaluacion"},
         &upd_control_evaluacion},
        {"UPD_CONTROL_DEUDA", "Actualizando Control_Deuda", {"Control_Deuda"}, &upd_control_deuda},
        {"UPD_CONTROL_COA", "Actualizando Control_COA", {"Control_Coa"}, &upd_control_coa},
        {"UPD_EJECUCION_MPP",
         "Actualizando Ejecucion_MPP",
         {"Gasto", "Ingreso"},
         &upd_ejecucion_mpp},
        {"UPD_ENTIDAD_INVERSIONISTA",
         "Actualizando Entidad_Inversionista",
         {"Entidad_Inversionista"},
         &upd_entidad_inversionista},
        {"UPD_SECUENCIA",
         "Actualizando Máximas Secuencias en Ejecutora",
         {"Ejecutora_Secuencia", "Ejecutora"},
         &upd_secuencia},
        {"UPD_MAESTRO_ANEXO",
         "Actualizando Maestro de los Anexos Contables",
         {"Tmp_Anexo_Financiero_Det", "Tmp_Estado_Financiero_Det", "Tmp_Ejecucion_Presupuesto_Det",
          "Maestro_Anexo_Det"},
         &upd_maestro_anexo},
        {"UPD_ACUMULADO_PTO",
         "Actualizando Acumulado_Pto",
         {"Acumulado_Mensual_Presupuesto"},
         &upd_acumulado_pto},
        {"UPD_EJECUCION_PRESUPUESTO_DET",
         "Actualizando Estados Presupuestarios",
         {"Tmp_Ejecucion_Presupuesto_Det"},
         &upd_ejecucion_presupuesto_det},
        {"UPD_JUSTIFICACION", "Actualizando Justificación", {}},
        {"UPD_PROYECTO", "Actualizando Proyecto", {}},
        {"UPD_NOTA_MODIFICATORIA", "Actualizando Nota_Modificatoria", {}},
        {"UPD_META", "Actualizando Meta", {}},
        {"UPD_TMP_META", "Actualizando Tmp_Meta", {}},
        {"UPD_AREA", "Actualizando Area", {}},
        {"UPD_CONVENIO_PROYECTO", "Actualizando Convenio", {}},
        {"UPD_CTA_CTE", "Actualizando Cta_Cte", {"Cta_Cte"}, &upd_cta_cte},
        {"DEL_ACT_PROY", "Eliminando Act_Proy", {}},
        {"UPD_PERSONA_ESTADO", "Actualizando Persona_Estado", {}},
        {"UPD_PROGRAMACION",
         "Actualizando Programación",
         {"Gasto_Acumulado", "Ingreso_Acumulado", "Programacion_Trimestral_Gasto",
          "Programacion_Trimestral_Ingreso"},
         &upd_programacion},
        {"UPD_ELEMENTO_GRUPO_GASTO",
         "Actualizando Elemento_Grupo_Gasto",
         {"Elemento_Grupo_Gasto", "Elemento_Gasto"},
         &upd_elemento_grupo_gasto},
        {"UPD_PP_META", "Actualizando Pp_Meta", {}},
        {"UPD_ACT_PROY_TMP", "Actualizando Act_Proy_Tmp", {}},
        {"UPD_MCPP", "Actualizando MCPP", {}},
        {"UPD_TIPO_RECURSO", "Actualizando Tipo_Recurso", {"Tipo_Recurso"}, &upd_tipo_recurso},
        {"UPD_HT_EVAL", "Actualizando Hojas de Trabajo de Evaluación", {}},
        {"UPD_TABLAS_MEP", "Actualizando Datos del MEP", {}},
        {"UPD_USERS", "Actualizando Datos del Menu x Usuarios", {}},
    };
    return list;
}

}  // namespace refresh

void ZorpRutina::upd_severalprocesses(std::string_view parm) {
    ProcedureScope scope("upd_severalprocesses");
    not_built_actions.clear();
    // The actions are to start with no table open: utility would use one left open as it is, in
    // whatever mode, instead of opening it exclusively.
    closetable();
    rt_.close_database();
    opendbc("1");
    for (const refresh::Action& a : refresh::actions()) utility(a.name, text::cp1252(a.caption));
    rt_.ui().clear_status();
    if (parm == "1")
        rt_.ui().message(text::cp1252("La Actualización de los Datos ha culminado"), "Proceso",
                         ui::Icon::Information, ui::Buttons::Ok);
}

// Opens the action's tables, runs its work and closes what it opened. A name not on the list
// changes the status line and nothing else.
void ZorpRutina::utility(std::string_view action, std::string_view warning) {
    ProcedureScope scope("utility");
    rt_.ui().status(std::string(warning) + "...");
    const refresh::Action* chosen = nullptr;
    for (const refresh::Action& a : refresh::actions())
        if (a.name == action) chosen = &a;
    if (!chosen) return;
    if (!chosen->work) {
        // Listed but not carried by this build: said so, never reported as done.
        not_built_actions.emplace_back(chosen->name);
        rt_.ui().status(std::string(warning) + "... " + std::string(chosen->name) +
                        text::cp1252(" no forma parte de esta versión"));
        return;
    }
    // Holds just the tables opened by this call; one that was open before stays open afterwards.
    std::vector<std::string> opened;
    bool all = true;
    for (std::string_view t : chosen->tables) {
        if (rt_.area(t)) {  // a second use of a table already open in this action
            continue;
        }
        if (!opentable(t, "", "", "", "EXCLUSIVE", 1)) {
            // One table that does not open cancels the work, but the tables opened before it are
            // still closed below.
            all = false;
            break;
        }
        opened.emplace_back(t);
    }
    if (all) {
        Statements run = statements();
        refresh::Steps steps(run, rt_);
        refresh::Context c{*this, rt_, steps};
        run(std::string(chosen->name), [&] { chosen->work(c); });
    }
    Statements close = statements();
    for (const std::string& t : opened)
        close("USE IN " + t, [&] {
            // The work may have closed the table itself.
            if (rt_.area(t)) rt_.close(t);
        });
}

}  // namespace zorp::zprutina
