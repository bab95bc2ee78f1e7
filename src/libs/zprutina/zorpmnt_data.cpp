// The rows the schema maintenance carries and makes sure of: the exchange rates of an old
// tipo_cambio (kept before it is dropped, carried into Tipo_Cambio_Mep) and the initial rows
// of Par_Ope and Users.
//
// The old tipo_cambio's rows must outlive its drop until Tipo_Cambio_Mep holds them, even when
// the maintenance stops in between: before the drop they are written to the folder
// DATA/.tipo_cambio.kept (built aside and renamed into place whole), which the next run reads
// instead of the new, empty tipo_cambio; it is removed once the rows are committed.
#include "libs/crypto/password.h"
#include "libs/zpcorreo/menu_load.h"
#include "libs/zprutina/zorpmnt.h"

#include "engine/value/convert.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"
#include "platform/unique_name.h"

#include <algorithm>
#include <set>

namespace zorp::zprutina {

namespace {

// The kept folder shares the start of its name with the .partial and .removed folders but has
// neither ending, so remove_leftovers leaves it in place.
constexpr const char* kKept = ".tipo_cambio.kept";
constexpr const char* kKeptTable = "tipo_cambio.dbf";
constexpr const char* kKeptColumns = "columns";
// The cursor stays open between steps: keep_exchange_rates fills it and synchronizestable reads
// it.
constexpr const char* kCursor = "cur_tipo_cambio";

// Gives the folder as found on disk, or else a plain joined path that may not exist; a caller that
// lists it must check first.
std::string data_folder(runtime::Runtime& rt) {
    if (const auto f = path::find(rt.current_folder, "DATA")) return *f;
    return path::join(rt.current_folder, "DATA");
}

// The table's fields as cursor specs, with their column names.
void layout_of(engine::table::Table& t, const std::vector<std::string>& long_names,
               std::vector<engine::table::FieldSpec>& specs, std::vector<std::string>& names) {
    for (std::size_t i = 0; i < t.fields().size(); ++i) {
        const engine::table::Field& f = t.fields()[i];
        // System fields are bookkeeping of the table format and not columns of data, so they get
        // neither a spec nor a name.
        if (f.system()) continue;
        engine::table::FieldSpec s;
        s.type = f.type;
        s.width = f.width;
        s.decimals = f.decimals;
        s.nullable = f.nullable();
        s.binary = f.binary();
        specs.push_back(s);
        // long_names is indexed by the field's position in the table, not by its place in the
        // output. Where it is short or blank, the DBF's own name is used in lower case.
        names.push_back(i < long_names.size() && !long_names[i].empty() ? long_names[i]
                                                                        : text::lower(f.name));
    }
}

// Fills cur_tipo_cambio with every row of `t`.
runtime::Area& fill_cursor(runtime::Runtime& rt, engine::table::Table& t,
                           const std::vector<std::string>& long_names) {
    std::vector<engine::table::FieldSpec> specs;
    std::vector<std::string> names;
    layout_of(t, long_names, specs, names);
    runtime::Area& c = rt.create_cursor(kCursor, specs, names);
    // Reads by record number and does not look at deletion marks, so rows marked deleted are
    // copied as well.
    for (std::uint32_t r = 1; r <= t.record_count(); ++r) {
        std::vector<std::pair<int, engine::Value>> row;
        // The index counts the columns kept by layout_of but is used on all the table's fields, so
        // the two agree only while system fields stand after the ordinary ones.
        for (std::size_t i = 0; i < names.size(); ++i)
            row.emplace_back(static_cast<int>(i), t.get(r, t.field_index(t.fields()[i].name)));
        c.insert(row);
    }
    return c;
}

// Writes the cursor to DATA/.tipo_cambio.kept: built in a folder of another name, renamed
// into place once complete.
void write_kept(runtime::Runtime& rt, runtime::Area& cursor) {
    const std::string data = data_folder(rt);
    // The unique part keeps this attempt apart from the remains of an earlier one.
    const std::string partial = path::join(data, ".tipo_cambio." + unique_name() + ".partial");
    files::make_dirs(partial);
    try {
        std::vector<engine::table::FieldSpec> specs;
        std::vector<std::string> names;
        // No long names are passed because only the specs are wanted; the names come from
        // cursor.columns on the next line.
        layout_of(cursor.table(), {}, specs, names);
        runtime::shorten_names(specs, cursor.columns);
        {
            // The inner block ends the table's life before its files are synced and the folder is
            // renamed.
            auto t = engine::table::Table::create(path::join(partial, kKeptTable), specs);
            for (std::uint32_t r = 1; r <= cursor.table().record_count(); ++r) {
                // Records are copied as raw images, which is right only because the new table is
                // created from the cursor's own field layout, in the same order.
                std::string image = cursor.table().read_record(r);
                t.append_record(image.data(), false);
            }
            t.close();
        }
        std::string list;
        // One name a line, in field order. The DBF holds only the shortened names, and
        // keep_exchange_rates matches these lines to its fields by position.
        for (const std::string& n : cursor.columns) list += n + "\n";
        files::write(path::join(partial, kKeptColumns), list);
        // The contents must be on disk before the folder gets its final name. Otherwise a crash
        // could leave a folder that looks complete and holds damaged files.
        for (const path::Entry& e : path::files_in(partial)) files::sync(e.path);
        files::rename(partial, path::join(data, kKept));
        // Makes the rename itself durable before the caller goes on to drop the table the rows
        // came from.
        files::sync(data);
    } catch (...) {
        // Takes away the half-built folder and passes the error on, so the step does not count as
        // done.
        files::deltree(partial);
        throw;
    }
}

void remove_kept(runtime::Runtime& rt) {
    const std::string data = data_folder(rt);
    const std::string kept = path::join(data, kKept);
    // There is nothing to remove when no rows were kept, as with an old table that was empty.
    if (!path::is_dir(kept)) return;
    // Renamed away first: a half-removed folder is never read as kept rows.
    const std::string gone = path::join(data, ".tipo_cambio." + unique_name() + ".removed");
    files::rename(kept, gone);
    files::deltree(gone);
}

// Leftovers of interrupted writes and removals of the kept rows.
void remove_leftovers(runtime::Runtime& rt) {
    const std::string data = data_folder(rt);
    // data_folder may give a path that does not exist, and then there is nothing to list.
    if (!path::is_dir(data)) return;
    path::ListOptions o;
    o.kind = path::Kind::Folders;
    // The mask also matches the kept folder; the test on the ending below is what spares it.
    o.mask = ".tipo_cambio.*";
    for (const path::Entry& e : path::list(data, o))
        if (path::match_mask("*.partial", e.name) || path::match_mask("*.removed", e.name))
            files::deltree(e.path);
}

// Identifies a rate by organismo and day. "01  " with 5 January 2006 gives "01", the separator and
// "20060105"; a date-time on that day gives the same key, since its time is left out. Without the
// separator, organismo "0120060105" with no date would yield that key as well.
std::string key_of(const engine::Value& organismo, const engine::Value& fecha) {
    std::string k = organismo.is_text() ? std::string(text::rtrim(organismo.text())) : "";
    k += '\x01';
    if (fecha.type() == engine::Type::Date) k += engine::dtos(fecha.as_date());
    if (fecha.type() == engine::Type::DateTime)
        k += engine::dtos(engine::Date{fecha.as_datetime().jdn});
    return k;
}

// A value for a field of type `type` from a text or a whole number.
engine::Value value_for(char type, std::string_view text, double number) {
    // The field's type picks which argument counts: the number for numeric, integer and logical
    // fields, the text for the rest. A caller unsure of the type passes both, as loaddataini does
    // with "1" and 1 for cestado.
    switch (type) {
        case 'N':
        case 'F':
        case 'B':
        case 'Y':
            return engine::Value::numeric(number);
        case 'I':
            return engine::Value::integer(static_cast<std::int32_t>(number));
        case 'L':
            return engine::Value::logical(number != 0);
        default:
            return engine::Value::character(std::string(text));
    }
}

}  // namespace

// Step 1 of droptableexception: cur_tipo_cambio holds the rows of the old tipo_cambio (the
// kept ones of an interrupted run first); they are made durable when the table is to go.
void ZorpRutina::keep_exchange_rates() {
    // Only .partial and .removed folders go here, so a complete kept folder from an interrupted
    // run is still there for the test below.
    remove_leftovers(rt_);
    const std::string kept = path::join(data_folder(rt_), kKept);
    // Kept rows win over the table in the database, which may by now be the new one without them.
    if (path::is_file(path::join(kept, kKeptTable))) {
        std::vector<std::string> names;
        const std::string list = files::read(path::join(kept, kKeptColumns));
        // For "a\nbc\n" the loop takes "a" from 0 to 1, "bc" from 2 to 4, and stops at 5. If the
        // last line has no line break, find gives npos and min brings it down to the end of the
        // text.
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = std::min(list.find('\n', at), list.size());
            if (end > at) names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        auto t = engine::table::Table::open(path::join(kept, kKeptTable));
        fill_cursor(rt_, t, names);
        // These rows are already on disk, so they are not written again.
        return;
    }
    std::string file;
    std::vector<std::string> long_names;
    engine::dbc::Database* db = rt_.database();
    // The database's member is preferred, with its long column names. A tipo_cambio.dbf lying free
    // in DATA is the fallback, and its columns go by their DBF names.
    if (const auto member = db ? db->table("tipo_cambio") : std::nullopt) {
        file = db->table_file(*member);
        for (const engine::dbc::FieldMeta& f : db->fields(member->name))
            long_names.push_back(f.name);
    } else if (const auto free = path::find(data_folder(rt_), "tipo_cambio.dbf")) {
        file = *free;
    }
    // Without a source no cursor is made, and synchronizestable then finds nothing to carry over.
    if (file.empty() || !path::is_file(file)) return;
    engine::session::UseOptions o;
    o.alias = "tipo_cambio";
    // Exclusive use keeps others from changing the rates while they are copied.
    o.mode = engine::session::OpenMode::Exclusive;
    runtime::Area& source = rt_.open(file, o);
    runtime::Area* cursor = nullptr;
    try {
        cursor = &fill_cursor(rt_, source.table(), long_names);
    } catch (...) {
        // Closes the table on failure too, so it is not left open and held exclusively.
        rt_.close("tipo_cambio");
        throw;
    }
    rt_.close("tipo_cambio");
    // organismo is the same sign of the old structure that droptableexception tests before the
    // drop, so rows are written out just when that table is to go. An empty table has nothing to
    // preserve, and a dry run writes nothing.
    if (!preview && cursor->column("organismo") >= 0 && cursor->table().record_count() > 0)
        write_kept(rt_, *cursor);
}

void ZorpRutina::synchronizestable() {
    ProcedureScope scope("synchronizestable");
    Statements run = statements();
    runtime::Area* rates = rt_.area(kCursor);
    // A cursor without organismo came from a tipo_cambio that already has the new structure; its
    // rows stay where they are.
    if (!rates || rates->column("organismo") < 0) return;
    if (preview) {
        preview->statements.push_back("USE Tipo_Cambio_Mep EXCLUSIVE");
        preview->statements.push_back("INDEX ON organismo+DTOS(fecha) TAG INX1");
        // Recorded as a remark and not a statement: the real run inserts rows directly, so there
        // is no statement text to show. The number is the cursor's total, before known keys are
        // left out.
        preview->statements.push_back("* the " + std::to_string(rates->table().record_count()) +
                                      " rows of " + kCursor +
                                      " whose organismo and fecha are new are inserted");
        preview->statements.push_back("USE");
        return;
    }
    run("USE DATA\\Tipo_Cambio_Mep EXCLUSIVE", [&] {
        // An area already open is used as it is; opentable is called only when there is none.
        if (!rt_.area("Tipo_Cambio_Mep") && !opentable("Tipo_Cambio_Mep"))
            throw zorp::Error(err::kFileNotFound, "Table Tipo_Cambio_Mep is not in the database",
                              "Tipo_Cambio_Mep");
    });
    runtime::Area* mep = rt_.area("Tipo_Cambio_Mep");
    if (!mep) return;
    const bool indexed = run("INDEX ON organismo+DTOS(fecha) TAG INX1", [&] {
        // INDEX ON names no table and works on the area in use, so this one is selected first.
        rt_.session().select(mep->alias);
        schema::run_statement(rt_, nullptr, "INDEX ON organismo+DTOS(fecha) TAG INX1");
    });
    // Looked up again after the statement, so that the insert does not rest on a pointer taken
    // before it.
    mep = rt_.area("Tipo_Cambio_Mep");
    // Without the index no rows are inserted, `stored` stays false, and the kept rows remain for
    // another run.
    const bool stored =
        indexed && run("INSERT INTO Tipo_Cambio_Mep", [&] {
            const int m_org = mep->column("organismo"), m_fecha = mep->column("fecha");
            const int c_org = rates->column("organismo"), c_fecha = rates->column("fecha");
            // Keys already in Tipo_Cambio_Mep, from records marked deleted as well. They let the
            // step be repeated without doubling rows.
            std::set<std::string> present;
            for (std::uint32_t r = 1; r <= mep->table().record_count(); ++r)
                present.insert(key_of(mep->table().get(r, m_org), m_fecha >= 0
                                                                      ? mep->table().get(r, m_fecha)
                                                                      : engine::Value()));
            // Columns matched by name.
            std::vector<std::pair<int, int>> pairs;
            // A column with no namesake in Tipo_Cambio_Mep is left out, so its values are not
            // carried over.
            for (int f = 0; f < rates->column_count(); ++f)
                if (const int t = mep->column(rates->column_name(f)); t >= 0)
                    pairs.emplace_back(f, t);
            // All rows go in or none do. The kept folder is removed on the strength of this
            // commit, so a partial insert must not count as stored.
            rt_.session().begin_transaction();
            try {
                for (std::uint32_t r = 1; r <= rates->table().record_count(); ++r) {
                    const std::string k =
                        key_of(rates->table().get(r, c_org),
                               c_fecha >= 0 ? rates->table().get(r, c_fecha) : engine::Value());
                    // One call both tests and records the key: a second cursor row with the same
                    // organismo and day is skipped as well, and the first one wins.
                    if (!present.insert(k).second) continue;
                    std::vector<std::pair<int, engine::Value>> row;
                    for (const auto& [f, t] : pairs) row.emplace_back(t, rates->table().get(r, f));
                    mep->insert(row);
                }
                rt_.session().end_transaction();
            } catch (...) {
                rt_.session().rollback();
                throw;
            }
        });
    rt_.close("Tipo_Cambio_Mep");
    // Only after the commit, because until then the kept folder may be the sole copy of the rows
    // that outlives this run.
    if (stored) run("ERASE kept rows", [&] { remove_kept(rt_); });
}

std::optional<std::string> ZorpRutina::initial_admin_password() {
    const std::optional<std::string> v =
        rt_.environment(zpcorreo::kDefaultUsers[0].password_setting);
    // An empty setting counts as not set, so an empty text is never handed on as a password.
    if (!v || v->empty()) return std::nullopt;
    return v;
}

void ZorpRutina::loaddataini() {
    ProcedureScope scope("loaddataini");
    Statements run = statements();
    if (preview) {
        preview->statements.push_back(
            "* Par_Ope gets the row 2006/01 when it holds no record; Users gets the "
            "administrator GXDRCNRU when it has no such user");
        return;
    }
    // Adds one column to the row under construction. A column the table lacks is passed over
    // silently, so the row holds whatever subset the table's structure has.
    auto put = [](runtime::Area& a, std::vector<std::pair<int, engine::Value>>& row,
                  std::string_view column, std::string_view text, double number = 0) {
        const int f = a.column(column);
        if (f < 0) return;
        row.emplace_back(
            f, value_for(a.table().fields()[static_cast<std::size_t>(f)].type, text, number));
    };
    rt_.ui().status("optimizando archivo par_ope...");
    run("USE Par_Ope EXCLUSIVE", [&] {
        if (!opentable("Par_Ope")) return;
        // The area can be dereferenced without a test because opentable has just succeeded for
        // this table.
        runtime::Area& a = *rt_.area("Par_Ope");
        if (a.table().record_count() == 0) {  // deleted records count too
            std::vector<std::pair<int, engine::Value>> row;
            put(a, row, "ano_proceso", "2006");
            put(a, row, "mes_proceso", "01");
            a.insert(row);
        }
        rt_.close("Par_Ope");
    });
    rt_.ui().status("optimizando archivo users...");
    run("USE Users EXCLUSIVE", [&] {
        if (!opentable("Users")) return;
        runtime::Area& a = *rt_.area("Users");
        const int id = a.column("cuser_id");
        bool found = false;
        // Follows SET DELETED as DictionaryRows does: with it on, an administrator row marked
        // deleted does not count and a new one is added.
        const bool skip_deleted = rt_.session().settings().deleted;
        for (std::uint32_t r = 1; id >= 0 && r <= a.table().record_count() && !found; ++r) {
            if (skip_deleted && a.table().is_deleted(r)) continue;
            const engine::Value v = a.table().get(r, id);
            // Padding is trimmed but letter case counts, and the loop ends at the first match.
            found = v.is_text() && text::trim(v.text()) == "GXDRCNRU";
        }
        if (!found) {
            // The password is asked for only when the user is missing, so an installation that
            // already has the administrator needs no setting.
            const std::optional<std::string> password = admin_password();
            const std::string setting(zpcorreo::kDefaultUsers[0].password_setting);
            if (!password)
                throw zorp::Error(err::kGeneric,
                                  "The initial administrator password is not set (setting " +
                                      setting + "); user GXDRCNRU was not created",
                                  setting);
            // Only the hashed form goes into the row; the password itself is not stored.
            const std::string stored = crypto::hash_password(*password);
            if (const int f = a.column("cpassword"); f >= 0) {
                const engine::table::Field& field = a.table().fields()[static_cast<std::size_t>(f)];
                // A hash cut to the field's width would no longer match its password. A stored
                // text of 60 characters and a field of 40, for instance, stop here with an error
                // before any row is inserted.
                if (field.type == 'C' && static_cast<std::size_t>(field.width) < stored.size())
                    throw zorp::Error(err::kGeneric,
                                      "Field Users.cpassword (" + std::to_string(field.width) +
                                          " characters) is too narrow for a stored password (" +
                                          std::to_string(stored.size()) + ")",
                                      "cpassword");
            }
            std::vector<std::pair<int, engine::Value>> row;
            put(a, row, "cuser_id", "GXDRCNRU");
            put(a, row, "cuserlname", "administrador");
            put(a, row, "cpassword", stored);
            put(a, row, "tipo_ue", "01");
            // The administrator is tied to the unit this installation runs for, taken from the
            // globals, while the other values are fixed.
            put(a, row, "sec_ejec", rt_.globals.gcsec_ejec);
            put(a, row, "cmenu_id", "00");
            // Passed as text and as number, so the state comes out as 1 whether the field is
            // character or numeric.
            put(a, row, "cestado", "1", 1);
            a.insert(row);
        }
        rt_.close("Users");
    });
}

}  // namespace zorp::zprutina
