// The schema maintenance driver, the drops it makes, and the helpers its steps share
// (zorpmnt.h).
#include "libs/zprutina/zorpmnt.h"

#include "engine/dbc/tags.h"
#include "engine/statements/executor.h"
#include "engine/statements/parser.h"
#include "libs/zpcorreo/correoue.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zprutina {

namespace {

// Trimmed, upper-case form of a name, the form in which the dry run's sets hold tables and
// columns. A lookup with a name in any other form would miss.
std::string upper(std::string_view s) {
    return text::upper(text::trim(s));
}

// Milliseconds on a day-number scale, the one DateFilter::passes builds from engine values, so the
// two compare directly. 01:02:03.004 adds 3,723,004 to its day. The day number is widened to 64
// bits before the multiplication, which would overflow 32 bits.
std::int64_t moment(const LocalDateTime& t) {
    return static_cast<std::int64_t>(to_jdn(t.date)) * 86'400'000 +
           ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

}  // namespace

// --- DateFilter ---

DateFilter DateFilter::all() {
    // The condition compares the column with itself, and the missing start date makes passes
    // accept a row before it looks at the value, so a row with a null date acts too.
    return {"fecha_creacion = fecha_creacion", std::nullopt};
}

// The numbers go into the text without leading zeros, as in {^2006-1-5 8:0:0}. Milliseconds are
// not in the text, but they stay in `from`, which is what passes compares with.
DateFilter DateFilter::news(const LocalDateTime& from) {
    return {"fecha_creacion >= {^" + std::to_string(from.date.year) + "-" +
                std::to_string(from.date.month) + "-" + std::to_string(from.date.day) + " " +
                std::to_string(from.hour) + ":" + std::to_string(from.minute) + ":" +
                std::to_string(from.second) + "}",
            from};
}

// Once there is a start date, a null or empty value fails. A plain date counts as midnight: with a
// start of 2006-01-05 10:00, a row dated 2006-01-05 lies 36,000,000 ms before it and does not act,
// while one dated 2006-01-06 does.
bool DateFilter::passes(const engine::Value& fecha) const {
    if (!from) return true;
    if (fecha.is_null()) return false;
    std::int64_t at = 0;
    if (fecha.type() == engine::Type::Date) {
        if (fecha.as_date().empty()) return false;
        at = static_cast<std::int64_t>(fecha.as_date().jdn) * 86'400'000;
    } else if (fecha.type() == engine::Type::DateTime) {
        if (fecha.as_datetime().empty()) return false;
        at = static_cast<std::int64_t>(fecha.as_datetime().jdn) * 86'400'000 +
             fecha.as_datetime().ms;
    } else {
        return false;  // not a date: it cannot be on or after the start date
    }
    // A row stamped exactly at the start moment passes.
    return at >= moment(*from);
}

namespace schema {

// --- DictionaryRows ---

DictionaryRows::DictionaryRows(runtime::Runtime& rt, std::string_view cursor)
    : area_(rt.area(cursor)) {
    if (!area_)
        throw zorp::Error(err::kAliasNotFound, "Alias " + std::string(cursor) + " is not found",
                          std::string(cursor));
    // The row numbers are collected once, here, with the SET DELETED setting of this moment. Rows
    // added to the cursor or marked deleted later do not change the list.
    const bool skip_deleted = rt.session().settings().deleted;
    const std::uint32_t n = area_->table().record_count();
    rows_.reserve(n);
    // Record numbers start at 1, and callers pass these same numbers back to value, text and
    // number.
    for (std::uint32_t r = 1; r <= n; ++r)
        if (!skip_deleted || !area_->table().is_deleted(r)) rows_.push_back(r);
}

engine::Value DictionaryRows::value(std::uint32_t row, std::string_view column) {
    // A column the cursor lacks gives a negative index and reads as null instead of raising an
    // error, so a dictionary with fewer columns can still be scanned.
    const int f = area_->column(column);
    if (f < 0) return engine::Value::null();
    return area_->table().get(row, f);
}

std::string DictionaryRows::text(std::uint32_t row, std::string_view column) {
    const engine::Value v = value(row, column);
    // Null, an absent column and a value that is not text all become the empty string, so a test
    // such as estado != "A" skips the row.
    if (v.is_null() || !v.is_text()) return {};
    return std::string(text::trim(v.text()));
}

double DictionaryRows::number(std::uint32_t row, std::string_view column) {
    const engine::Value v = value(row, column);
    // Zero stands for null, absent and non-numeric alike; a caller cannot tell these from a stored
    // 0.
    if (v.is_null() || !v.is_number()) return 0;
    return v.as_number();
}

std::string table_of_file(std::string_view file_name) {
    // "CREDITO.DBF" has 11 characters and gives "CREDITO". The last four are cut without a look at
    // what they are, so the name must carry its extension. Four characters or fewer give an empty
    // name, which droptable and createtable take as a row to skip.
    const std::string_view f = text::trim(file_name);
    return std::string(f.size() > 4 ? f.substr(0, f.size() - 4) : std::string_view());
}

// Names are pasted into statement text, so a space, comma, quote or parenthesis in one could
// change what the statement says. Bytes from 0xC0 up are let through for accented letters. The
// loop reads unsigned char because std::isalnum is undefined for negative values.
void require_word(std::string_view name, const std::string& what) {
    // Emptiness is tested first, since name[0] is read next.
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (unsigned char c : name) ok = ok && (std::isalnum(c) || c == '_' || c >= 0xC0);
    if (!ok)
        throw zorp::Error(err::kInvalidExpression,
                          what + " \"" + std::string(name) + "\" is not a plain name", what);
}

// --- SchemaView ---

bool SchemaView::belongs(std::string_view table) const {
    const std::string t = upper(table);
    // In a dry run a dropped table is still in the real container. Without the preview's answer
    // createtable would take it for a member and not record its new CREATE TABLE.
    if (preview_) {
        if (preview_->created.count(t)) return true;
        if (preview_->dropped.count(t)) return false;
    }
    // With no database open, nothing belongs.
    engine::dbc::Database* db = rt_.database();
    return db && db->contains(text::trim(table));
}

bool SchemaView::present(std::string_view table) const {
    if (!belongs(table)) return false;
    // A table the dry run created has no file on disk, so it must be answered before the file is
    // looked for.
    if (preview_ && preview_->created.count(upper(table))) return true;
    // The database pointer is not null here: belongs has said yes and the created tables are
    // already answered, which leaves a member of the open database.
    const auto member = rt_.database()->table(text::trim(table));
    return member && path::is_file(rt_.database()->table_file(*member));
}

bool SchemaView::has_column(std::string_view table, std::string_view column) const {
    const std::pair<std::string, std::string> key{upper(table), upper(column)};
    if (preview_) {
        // For a table the dry run created, its recorded columns are the whole answer; the
        // container may still describe the older table of that name.
        if (const auto it = preview_->created.find(key.first); it != preview_->created.end())
            return it->second.count(key.second) > 0;
        if (preview_->removed.count(key)) return false;
        if (preview_->added.count(key)) return true;
    }
    return stored_column(table, column);
}

bool SchemaView::stored_column(std::string_view table, std::string_view column) const {
    // An open area answers from its own columns, which saves opening the file a second time.
    if (runtime::Area* open = rt_.area(text::trim(table))) return open->column(column) >= 0;
    engine::dbc::Database* db = rt_.database();
    if (!db) return false;
    const auto member = db->table(text::trim(table));
    if (!member) return false;
    // When the container has Field rows for the member they decide alone: a name missing from them
    // gives false and the DBF is not read.
    for (const engine::dbc::FieldMeta& f : db->fields(member->name))
        if (text::iequal(f.name, text::trim(column))) return true;
    // A member without Field rows: the DBF's own names.
    if (!db->fields(member->name).empty()) return false;
    const std::string file = db->table_file(*member);
    if (!path::is_file(file)) return false;
    return engine::table::Table::open(file).field_index(text::trim(column)) >= 0;
}

// --- Statements ---

void run_statement(runtime::Runtime& rt, SchemaPreview* preview, const std::string& statement) {
    // Only the text is kept here. The caller must bring the preview's sets up to date itself, as
    // drop does, or SchemaView would answer later steps from the state before the statement.
    if (preview) {
        preview->statements.push_back(statement);
        return;
    }
    engine::statements::ExecOptions options;
    options.exclusive = true;
    engine::statements::Executor exec(rt.session(), rt.database(), std::string(), options);
    exec.run(statement);
}

}  // namespace schema

// --- The driver ---

void ZorpRutina::read_schema_dictionary() {
    // A read_dictionary callback, when set, takes the place of oCorreoUE for both modes. With
    // neither present the loop does nothing.
    for (const char* mode : {"44", "46"}) {
        if (read_dictionary)
            read_dictionary(mode);
        else if (rt_.oCorreoUE)
            rt_.oCorreoUE->lee_sys(mode);
    }
}

// Action "0" shows the version, "1" runs the maintenance, and any other value shows the profile.
// filter_mode matters only for "1".
void ZorpRutina::zorpmnt(std::string_view action, std::string_view filter_mode) {
    ProcedureScope scope("zorpmnt");
    Statements run = statements();
    if (action == "0") {
        // The application's about screen: the version this installation carries.
        run("DO FORM f_acercade", [&] {
            const runtime::SystemGlobals& g = rt_.globals;
            rt_.ui().message(g.gccab_mod + "\r\n" + g.gcversion + "\r\n" + g.gcfecha_version,
                             "Acerca de", ui::Icon::Information, ui::Buttons::Ok);
        });
        return;
    }
    if (action != "1") {
        // The application's profile program: the profile the globals hold.
        run("DO ver_perfil", [&] {
            const runtime::SystemGlobals& g = rt_.globals;
            rt_.ui().message("Usuario: " + g.gcuserid + cp1252("\r\nMenú: ") + g.gcmenu_id +
                                 "\r\nTipo de unidad: " + g.gctipo_ue +
                                 "\r\nUnidad: " + g.gcsec_ejec,
                             "Perfil", ui::Icon::Information, ui::Buttons::Ok);
        });
        return;
    }

    // The loader is optional. Without one, the dictionary cursors must already be open, because
    // DictionaryRows raises an error for a cursor that is not.
    if (load_dictionary) run("lee_sys", [&] { load_dictionary(); });
    // Drops come before createtable, which passes over any table that still belongs to the
    // database; a table dropped here can thus be made anew in the same run.
    droptable("c_Sys_Drop");
    DateFilter filter = DateFilter::all();
    // "1" keeps every row and "2" takes the rows from gdfecha_creacion_ini on. Any other mode
    // asks: Yes keeps every row, any other answer narrows to the newer ones.
    if (filter_mode == "2") {
        filter = DateFilter::news(rt_.globals.gdfecha_creacion_ini);
    } else if (filter_mode != "1") {
        run("DO FORM f_evalua_actualizacion", [&] {
            const ui::Answer a = rt_.ui().message("Creando Estructuras...", cp1252("Actualización"),
                                                  ui::Icon::Question, ui::Buttons::YesNo);
            if (a != ui::Answer::Yes) filter = DateFilter::news(rt_.globals.gdfecha_creacion_ini);
        });
    }
    // This too must precede createtable, so that the tables it drops can be created again. It also
    // fills cur_tipo_cambio, which synchronizestable reads after the structures are in place.
    droptableexception();
    createtable(filter);
    modifytable("ADD", filter);
    modifytable("ALT", filter);
    modifytable("DRP", filter);
    synchronizestable();
    closetable();
    loaddataini();
    if (filter_mode == "1" && !preview)
        run("MESSAGEBOX", [&] {
            rt_.ui().message(cp1252("La Actualización de la versión ha culminado"), "Proceso",
                             ui::Icon::Information, ui::Buttons::Ok);
        });
}

// --- Drops ---

namespace {

// Deletes every tag of the table open under `alias`, which becomes the area in use.
void delete_all_tags(runtime::Runtime& rt, SchemaPreview* preview, const std::string& table) {
    if (preview) {
        // The tags the table has now, unless the dry run made it or took them already.
        const std::string t = upper(table);
        // A table made by the dry run has no tags, because createtable's statement defines none.
        // The "*" entry keeps the same deletion from being recorded twice.
        if (preview->created.count(t) || preview->tags_deleted.count({t, "*"})) return;
        engine::dbc::Database* db = rt.database();
        const auto member = db ? db->table(table) : std::nullopt;
        if (!member) return;
        engine::table::OpenOptions o;
        // The dry run has to look at the real file for its tags, and read-only mode keeps that
        // look from changing it.
        o.mode = engine::io::OpenMode::ReadOnly;
        auto file = engine::table::Table::open(db->table_file(*member), o);
        if (engine::dbc::tags::list(file).empty()) return;
        preview->tags_deleted.insert({t, "*"});
        preview->statements.push_back("USE " + table + " EXCLUSIVE");
        preview->statements.push_back("DELETE TAG ALL");
        preview->statements.push_back("USE");
        return;
    }
    runtime::Area* a = rt.area(table);
    if (!a || engine::dbc::tags::list(a->table()).empty()) return;
    // DELETE TAG ALL names no table and acts on the area in use, so this table's area must be
    // selected first.
    rt.session().select(a->alias);
    schema::run_statement(rt, nullptr, "DELETE TAG ALL");
}

// The table is closed before the statement, which needs it for exclusive use. In a dry run the
// name moves from created to dropped, so it never stands in both sets after a drop.
void drop(runtime::Runtime& rt, SchemaPreview* preview, const std::string& table) {
    rt.close(table);
    const std::string statement = "DROP TABLE " + table;
    engine::statements::parse(statement);  // a plain table name, nothing more
    schema::run_statement(rt, preview, statement);
    if (preview) {
        preview->dropped.insert(upper(table));
        preview->created.erase(upper(table));
    }
}

}  // namespace

// Works through the cursor's rows with estado "A". A return inside the row's function skips that
// row and not the rest of the scan.
void ZorpRutina::droptable(std::string_view cursor) {
    ProcedureScope scope("droptable");
    Statements run = statements();
    std::optional<schema::DictionaryRows> rows;
    if (!run("SELECT " + std::string(cursor), [&] { rows.emplace(rt_, cursor); })) return;
    const schema::SchemaView view(rt_, preview);
    run.each("SCAN " + std::string(cursor), rows->rows(), [&](std::uint32_t r) {
        if (rows->text(r, "estado") != "A") return;
        const std::string name = schema::table_of_file(rows->text(r, "table_name"));
        if (name.empty() || !view.present(name)) return;
        // The check comes after the presence test, so an odd name that matches no table is passed
        // over quietly, and before the name is put into a statement.
        schema::require_word(name, "table");
        // A real run needs the table open for delete_all_tags; a dry run reads the file by itself
        // and opens no area.
        if (!preview && !opentable(name)) return;
        const bool credito = text::iequal(name, "CREDITO");
        // CREDITO is dropped only when it has the column cod_credito. Without it the table loses
        // its tags but stays, rows included. The column is looked up while the table is open,
        // before the close below.
        const bool keep = credito && !view.has_column(name, "cod_credito");
        delete_all_tags(rt_, preview, name);
        if (keep)
            rt_.close(name);
        else
            drop(rt_, preview, name);
        rt_.ui().status("drop " + name);
    });
}

void ZorpRutina::droptableexception() {
    ProcedureScope scope("droptableexception");
    Statements run = statements();
    const schema::SchemaView view(rt_, preview);
    // The rows are copied to cur_tipo_cambio before the next step may drop their table.
    run("SELECT * FROM DATA\\tipo_cambio INTO CURSOR cur_tipo_cambio",
        [&] { keep_exchange_rates(); });
    run("DROP TABLE tipo_cambio", [&] {
        // The column organismo marks the old structure. A tipo_cambio without it is left alone, so
        // repeating the step does no harm to a table already replaced.
        if (view.present("tipo_cambio") && view.has_column("tipo_cambio", "organismo"))
            drop(rt_, preview, rt_.database()->table("tipo_cambio")->name);
    });
    run("DROP TABLE Proveedor_Servicio", [&] {
        if (!view.present("Proveedor_Servicio")) return;
        if (!preview && !opentable("Proveedor_Servicio")) return;
        // Without this column the table does not have the old structure, and its companions stay
        // as well; the table is only closed again.
        if (!view.has_column("Proveedor_Servicio", "proveedor_servicio_id")) {
            rt_.close("Proveedor_Servicio");
            return;
        }
        // Its companions go first: the old structure of Proveedor_Servicio is what says they
        // must go, so a run stopped halfway still finds it and finishes the three.
        rt_.close("Proveedor_Servicio");
        for (const char* t : {"Pago_Servicio", "Expediente_Pago_Servicio"})
            if (view.present(t)) drop(rt_, preview, t);
        drop(rt_, preview, "Proveedor_Servicio");
    });
}

}  // namespace zorp::zprutina
