// modifytable: the column changes of c_Sys_Modi of one kind ("ADD", "ALT", "DRP"), each as
// one ALTER TABLE statement; a column to drop first loses the tags whose keys use it.
#include "libs/zprutina/zorpmnt.h"

#include "engine/dbc/tags.h"
#include "engine/statements/parser.h"
#include "platform/path.h"
#include "platform/procedure.h"
#include "platform/text.h"

namespace zorp::zprutina {

namespace {

namespace st = engine::statements;

// Whether a part of `key`, split at each "+", is the column (whole parts only: sec is not
// sec_ejec, nor DTOS(fecha) fecha).
bool key_uses(std::string_view key, std::string_view column) {
    // Each part runs from at to the next "+", or to the end of the key when none is left.
    // "sec+DTOS(fecha)" is 15 long: the parts are 0 to 3 and 4 to 15, then at becomes 16 and the
    // loop ends. The <= lets an empty key, or the empty part after a last "+", be compared once
    // too.
    std::size_t at = 0;
    while (at <= key.size()) {
        const std::size_t plus = std::min(key.find('+', at), key.size());
        if (text::iequal(text::trim(key.substr(at, plus - at)), text::trim(column))) return true;
        at = plus + 1;
    }
    return false;
}

// ALTER TABLE table ADD COLUMN / ALTER COLUMN / DROP COLUMN.
std::string alter_statement(std::string_view kind, const std::string& table,
                            const std::string& column, const std::string& type) {
    // Column and type go in as they come, unquoted; check() must see the result before it runs.
    std::string s = "ALTER TABLE " + table;
    if (kind == "ADD") s += " ADD COLUMN " + column + " " + type;
    if (kind == "ALT") s += " ALTER COLUMN " + column + " " + type;
    if (kind == "DRP") s += " DROP COLUMN " + column;
    return s;
}

// Refuses a statement that is not exactly one change of the row's column.
void check(const std::string& s, const std::string& table, const std::string& column) {
    schema::require_word(column, "column of " + table);
    // The type is free text from the row, so the finished statement is parsed back and the column
    // it changes is compared with the row's, ignoring case. A statement of another sort matches
    // none of the three forms and leaves same false.
    const st::Statement parsed = st::parse(s);
    bool same = false;
    if (const auto* a = std::get_if<st::AddColumn>(&parsed))
        same = text::iequal(a->column.name, column);
    if (const auto* a = std::get_if<st::AlterColumn>(&parsed))
        same = text::iequal(a->column.name, column);
    if (const auto* a = std::get_if<st::DropColumn>(&parsed))
        same = text::iequal(a->column, column);
    if (!same)
        throw zorp::Error(
            err::kInvalidExpression,
            "The change of " + table + "." + column + " is not one column change: " + s, table);
}

}  // namespace

// Each row passes a chain of tests (kind, date, state, file entry, file, table, column), and the
// first that fails skips the row without an error. A non-null preview means a dry run: tables are
// not opened for the tests, and the changes are noted in the preview's sets, which later rows
// consult.
void ZorpRutina::modifytable(std::string_view kind, const DateFilter& filter) {
    ProcedureScope scope("modifytable");
    Statements run = statements();
    std::optional<schema::DictionaryRows> changes, files;
    // The two optionals are filled inside the step, so nothing below may use them unless run
    // reports success.
    if (!run("SELECT c_Sys_Modi, c_Sys_File", [&] {
            changes.emplace(rt_, "c_Sys_Modi");
            files.emplace(rt_, "c_Sys_File");
        }))
        return;
    // Two sets of field names are accepted for c_Sys_Modi; each name is chosen on its own.
    const char* column_field = changes->has("campo") ? "campo" : "field_name";
    const char* type_field = changes->has("tipo_dato") ? "tipo_dato" : "field_type";
    const schema::SchemaView view(rt_, preview);
    run.each("SCAN c_Sys_Modi", changes->rows(), [&](std::uint32_t r) {
        if (changes->text(r, "tipo") != kind ||
            !filter.passes(changes->value(r, "fecha_creacion")) ||
            changes->text(r, "estado") != "A")
            return;
        const std::string listed = changes->text(r, "table_name");
        rt_.ui().status(cp1252("modificación de estructura del archivo ") + listed + "...");
        // Drops the folder up to the first backslash: "Data\clientes.dbf" becomes "clientes.dbf",
        // and line by line the table below becomes "clientes".
        const std::size_t slash = listed.find('\\');
        const std::string file = slash == std::string::npos ? listed : listed.substr(slash + 1);
        // The file's first row in c_Sys_File must be active, and the file in the Data folder.
        std::optional<std::uint32_t> entry;
        // The search stops at the first row for the file, so a later active duplicate does not
        // make up for an inactive first one.
        for (std::uint32_t f : files->rows())
            if (files->text(f, "table_name") == file) {
                entry = f;
                break;
            }
        if (!entry || files->text(*entry, "estado") != "A") return;
        const std::string table = file.substr(0, file.find('.'));
        // A table that the dry run itself would create has no file yet, so the test for one in
        // Data is waived. The keys of created are upper case.
        const bool planned = preview && preview->created.count(text::upper(table));
        if (!path::is_plain_name(text::utf8(file)) ||
            (!planned && !path::find(rt_.current_folder, "Data/" + text::utf8(file))))
            return;
        if (table.empty() || !view.present(table)) return;
        const std::string column = changes->text(r, column_field);
        const std::string type = changes->text(r, type_field);
        schema::require_word(table, "table");

        // Remembered so that a table opened only to look for the column is closed again, while one
        // already open stays open for now.
        const bool was_open = rt_.is_open(table);
        if (!preview && !was_open && !opentable(table)) return;
        const bool has = view.has_column(table, column);
        if (!was_open) rt_.close(table);
        // ADD needs the column to be absent, ALT and DRP need it present; a row whose ADD or DRP
        // was already carried out is passed over here.
        if ((kind == "ADD") == has) return;

        const std::string statement = alter_statement(kind, table, column, type);
        if (kind == "DRP") {
            // The tags whose keys use the column go first, or the column could not.
            std::vector<std::string> doomed;
            const std::string t = text::upper(table);
            // The column test above closed the table if it had opened it, so a real run opens it
            // again to list its tags.
            if (!preview && !rt_.is_open(table) && !opentable(table)) return;
            std::vector<engine::table::TagInfo> tags;
            if (runtime::Area* a = rt_.area(table)) {
                tags = engine::dbc::tags::list(a->table());
            } else if (!planned && !preview->tags_deleted.count({t, "*"})) {
                // A dry run reads the tags from the files, as they are.
                const auto member = rt_.database()->table(table);
                engine::table::OpenOptions o;
                // Read only, since a dry run must leave the table's files as they are.
                o.mode = engine::io::OpenMode::ReadOnly;
                auto file = engine::table::Table::open(rt_.database()->table_file(*member), o);
                tags = engine::dbc::tags::list(file);
            }
            // The names are gathered before the first deletion, as deleting changes the table's
            // own list. Tags that an earlier row of the dry run already marked as deleted are left
            // out.
            for (std::size_t i = 0; i < tags.size() && i < 30; ++i)
                if (key_uses(tags[i].key, column) &&
                    !(preview && preview->tags_deleted.count({t, text::upper(tags[i].name)})))
                    doomed.push_back(tags[i].name);
            if (preview && !doomed.empty())
                preview->statements.push_back("USE " + table + " EXCLUSIVE");
            for (const std::string& tag : doomed) {
                schema::require_word(tag, "tag of " + table);
                const std::string drop_tag = "DELETE TAG " + tag;
                // DELETE TAG names no table and acts on the selected work area, so the table is
                // selected before each one.
                if (!preview) rt_.session().select(table);
                run(drop_tag, [&] { schema::run_statement(rt_, preview, drop_tag); });
                // Noted in upper case, the form the search above looks up, so another row does not
                // delete the tag twice.
                if (preview) preview->tags_deleted.insert({t, text::upper(tag)});
            }
            if (preview && !doomed.empty()) preview->statements.push_back("USE");
        }
        // ALTER TABLE runs with the table closed, even if it was open when the row began; it is
        // not reopened here.
        rt_.close(table);
        run(statement, [&] {
            // The check comes first in the step: a refused row throws before the statement runs or
            // the preview's sets change.
            check(statement, table, column);
            schema::run_statement(rt_, preview, statement);
            if (!preview) return;
            const std::pair<std::string, std::string> key{text::upper(table), text::upper(column)};
            auto created = preview->created.find(key.first);
            if (kind == "ADD") {
                // A column is kept in at most one of added and removed: after DRP and then ADD of
                // sec, only added holds it. ALT changes neither set.
                preview->removed.erase(key);
                preview->added.insert(key);
                if (created != preview->created.end()) created->second.insert(key.second);
            } else if (kind == "DRP") {
                preview->added.erase(key);
                preview->removed.insert(key);
                if (created != preview->created.end()) created->second.erase(key.second);
            }
        });
    });
}

}  // namespace zorp::zprutina
