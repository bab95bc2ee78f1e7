// Start-up and shut-down, the table catalogue and the working set, and the housekeeping of the
// received and output cursors.
#include "libs/zpcorreo/catalogue_lists.h"
#include "libs/zpcorreo/xml.h"

#include "engine/dbc/tags.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/statements.h"
#include "platform/text.h"

#include <span>

namespace zorp::zpcorreo {

using engine::Value;
using engine::table::FieldSpec;

// Kind "02" only creates the zip and unzip components; kind "01" prepares the table work, and
// other kinds do nothing. The result of open_dbc is not checked here, so a missing database does
// not stop start-up: abre_tablas asks for it again and skips each table while there is none.
void Xml::inicia(std::string_view kind) {
    ProcedureScope scope("inicia");
    if (kind == "02") {
        rt_.oZip = std::make_unique<runtime::ZipComponent>(rt_.zip_routines);
        rt_.oUnZip = std::make_unique<runtime::UnZipComponent>(rt_.zip_routines);
        return;
    }
    if (kind != "01") return;
    rt_.session().settings().deleted = true;
    open_dbc();
    // Starts from empty lists because arma_arreglo only appends to them.
    rt_.lists = runtime::TableLists{true, {}, {}, {}};
    create_equivalences();
    rt_.work.start(rt_.globals.gcrutacli);
}

// Builds the cursor c_caracter, whose three character columns are 1, 30 and 30 wide.
// append_equivalence in xml_format.cpp works from its own fixed cases and does not read this
// cursor, so a row added here changes nothing there.
void Xml::create_equivalences() {
    auto c = [](int width) {
        FieldSpec s;
        s.type = 'C';
        s.width = width;
        return s;
    };
    // A second start would otherwise meet the cursor left by the first.
    rt_.close("c_caracter");
    runtime::Area& eq =
        rt_.create_cursor("c_caracter", {c(1), c(30), c(30)}, {"tipo", "caracter", "equivalencia"});
    struct Row {
        const char *tipo, *caracter, *equivalencia;
    };
    // Rows of type 1 hold the character as the text of an expression, such as CHR(10), not as the
    // byte itself; rows of type 2 hold the literal character.
    static constexpr Row kRows[] = {{"1", "CHR(10)", ""}, {"1", "CHR(13)", ""},
                                    {"2", "&", "&amp;"},  {"2", "<", "&lt;"},
                                    {"2", ">", "&gt;"},   {"2", "\"", "&quot;"}};
    for (const Row& r : kRows) {
        // Each row starts from a fresh blank image, so no field carries over from the row before.
        std::string image = eq.table().blank_record();
        eq.table().put(image.data(), 0, Value::character(r.tipo));
        eq.table().put(image.data(), 1, Value::character(r.caracter));
        eq.table().put(image.data(), 2, Value::character(r.equivalencia));
        eq.table().append_record(image.data());
    }
}

// Mirrors inicia for the same kind. For "01" the lists are emptied, and cierra_dbf walks lists to
// know what to close, so it has to run before this.
void Xml::destruye(std::string_view kind) {
    ProcedureScope scope("destruye");
    if (kind == "02") {
        rt_.oUnZip.reset();
        rt_.oZip.reset();
        return;
    }
    if (kind != "01") return;
    rt_.lists = runtime::TableLists{};
    rt_.close("c_caracter");
    rt_.work.release();
}

// Adds the module's table names to a list; the code is trimmed and upper-cased, so " cs " counts
// as "CS". Calls accumulate, since nothing here clears the lists. "DM" fills the master list
// alone; other codes fill the working list, and an unknown code leaves just Control_Transmision
// added.
void Xml::arma_arreglo(std::string_view module) {
    ProcedureScope scope("arma_arreglo");
    using namespace catalogue;
    const std::string code = text::upper(text::trim(module));
    auto append = [](runtime::NameList& list, std::span<const std::string_view> names) {
        for (std::string_view n : names) list.emplace_back(n);
    };
    if (code == "DM") {
        append(rt_.lists.oCollectionMaster, kDM);
        return;
    }
    runtime::NameList& list = rt_.lists.oCollectionTable;
    list.emplace_back("Control_Transmision");
    if (code == "CS" || code == "PC") append(list, kCS);
    if (code == "PL") append(list, kPL);
    if (code == "DP") append(list, kDP);
    if (code == "FP") {
        if (text::trim(rt_.globals.gctipo_unidad) == "M")
            append(list, kFPMunicipal);
        else
            append(list, kFPOther);
    }
    if (code == "EF") append(list, kEF);
    if (code == "PN") append(list, kPN);
    if (code == "PS") append(list, kPS);
    if (code == "ZP") append(list, kZP);
}

// Opens the tables of a named list for writing. An unknown list name, a missing database or a name
// the database does not hold is passed over without an error.
void Xml::abre_tablas(std::string_view list) {
    ProcedureScope scope("abre_tablas");
    runtime::NameList* tables = rt_.list(list);
    if (!tables) return;
    const bool master = text::iequal(list, "oCollectionMaster");
    for (const std::string& t : *tables) {
        if (master && text::iequal(t, "Control_Transmision")) continue;
        // Unless glindicador_ovr is set, Sys_Cont is filled from the first matching XML file in
        // the SYS folder and not opened from the database, even when no such file exists.
        if (text::iequal(t, "Sys_Cont") && !rt_.globals.glindicador_ovr) {
            const auto files =
                path::files_in(path::join(rt_.current_folder, "SYS"), "Sys_Cont*.XML");
            if (!files.empty()) {
                // A temporary one-name collection limits the load to Sys_Cont; it is removed again
                // so that it lives only for this call.
                rt_.collections["__sys_cont"] = {"Sys_Cont"};
                msxml_loadxml("02", files.front().path, "__sys_cont", true);
                rt_.collections.erase("__sys_cont");
            }
            continue;
        }
        engine::dbc::Database* db = open_dbc();
        if (!db) continue;
        const auto member = db->table(t);
        if (!member) continue;  // not a table of the database: nothing to open, no message
        open_member(t, *member, false);
    }
}

// Returns the database already open, or opens it on first need. Null means the file was not found
// under the current folder, and a later call will look again.
engine::dbc::Database* Xml::open_dbc() {
    if (rt_.database()) return rt_.database();
    const auto dbc = path::find(rt_.current_folder, "DATA/ZORP.DBC");
    if (!dbc) return nullptr;
    return &rt_.open_database(*dbc);
}

runtime::Area& Xml::open_member(const std::string& alias, const engine::dbc::MemberTable& member,
                                bool read_only) {
    // The database must already be open, as it is dereferenced unchecked; abre_tablas makes sure
    // through open_dbc.
    engine::dbc::Database& db = *rt_.database();
    engine::session::UseOptions o;
    o.alias = alias;
    o.mode = engine::session::OpenMode::Shared;
    o.read_only = read_only;
    // The working set's changes stay pending until a commit of the whole table.
    if (!read_only) o.buffering = engine::session::Buffering::TableOptimistic;
    runtime::Area& a = rt_.open(db.table_file(member), o);
    engine::table::Table& table = a.table();
    for (const auto& f : db.fields(member.name)) a.columns.push_back(f.name);
    // Column names go by position, so they are kept only when there is exactly one for each field
    // of the table.
    if (static_cast<int>(a.columns.size()) != table.field_count()) a.columns.clear();
    // Its order: a few tables by name, else the first of its first 15 tags that is the
    // primary key.
    std::string order, key;
    const auto tags = engine::dbc::tags::list(table);
    // The result points into tags, which must therefore outlive it.
    auto tag_named = [&](std::string_view n) -> const engine::table::TagInfo* {
        for (std::size_t i = 0; i < tags.size() && i < 15; ++i)
            if (text::iequal(tags[i].name, n)) return &tags[i];
        return nullptr;
    };
    const engine::table::TagInfo* chosen = nullptr;
    // A table with a fixed order gets no fallback: if its named tag is absent, no order is set,
    // even where a primary tag exists.
    if (text::iequal(alias, "Expediente_Enlace")) {
        chosen = tag_named("exp_enlace");
    } else if (text::iequal(alias, "Tmp_Ht_Ev_Ingreso") || text::iequal(alias, "Tmp_Ht_Ev_Gasto") ||
               text::iequal(alias, "Tmp_Ht_Ev_Meta")) {
        chosen = tag_named("semestre");
    } else if (!member.primary_tag.empty()) {
        chosen = tag_named(member.primary_tag);
    }
    if (chosen) a.set_order(chosen->name);
    // Recorded apart from the order: Expediente_Enlace may be ordered by exp_enlace and still
    // carry its primary tag and key here.
    if (!member.primary_tag.empty())
        if (const auto* p = tag_named(member.primary_tag)) {
            a.primary_tag = p->name;
            a.primary_key = p->key;
        }
    return a;
}

// Action "01" closes the received cursors, named "c_" plus the table name; any other action closes
// the tables themselves.
void Xml::cierra_dbf(std::string_view action, std::string_view list) {
    ProcedureScope scope("cierra_dbf");
    runtime::NameList* tables = rt_.list(list);
    if (action == "01") {
        if (tables)
            for (const std::string& t : *tables) rt_.close("c_" + t);
        // These four belong to no list, so they are closed even when the list name is unknown.
        for (const char* c : {"cDeleted01", "cUpdate01", "cur_Pp_Formulacion_Pliego_Cab_Tap",
                              "cur_Pp_Formulacion_Pliego_Det_Tap"})
            rt_.close(c);
        return;
    }
    if (tables)
        for (const std::string& t : *tables) rt_.close(t);
}

bool Xml::zap_cursor(std::string_view list) {
    ProcedureScope scope("zap_cursor");
    std::string current;  // the cursor being emptied, named in the report
    return !guarded(
        [&] {
            // control_xml is emptied first, whatever the list; cursors that are not open are
            // skipped.
            if (runtime::Area* a = rt_.area("control_xml")) {
                current = a->alias;
                a->table().zap();
            }
            if (runtime::NameList* tables = rt_.list(list))
                for (const std::string& t : *tables)
                    if (runtime::Area* a = rt_.area("c_" + t)) {
                        current = a->alias;
                        a->table().zap();
                        a->go(0);
                    }
        },
        [&](const Error& e) { report_guarded(e, current); });
}

}  // namespace zorp::zpcorreo
