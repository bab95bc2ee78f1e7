// createtable: the tables of c_Sys_File that are missing, each from its c_Sys_Flds rows as one
// CREATE TABLE statement.
#include "libs/zprutina/zorpmnt.h"

#include "engine/statements/parser.h"
#include "platform/procedure.h"
#include "platform/text.h"

#include <map>

namespace zorp::zprutina {

namespace {

// Goes through an integer because std::to_string of a double would write 10 as "10.000000", which
// is no width for a column.
std::string whole(double n) {
    return std::to_string(static_cast<long long>(n));
}

// CREATE TABLE file (name type(len[,dec]) NULL|NOT NULL [DEFAULT expr],...) from the rows, and
// the column names and defaults it must parse into.
struct CreateStatement {
    std::string text;
    // In the order of the text, since check compares them with the parsed columns position by
    // position.
    std::vector<std::pair<std::string, std::string>> columns;  // name, default
};

// A row with name COD, type n, length 10, decimals 2, field_null 0 and default 0 becomes COD
// N(10,2) NOT NULL DEFAULT 0. The texts are pasted as the dictionary gives them; check must pass
// before the statement is used.
CreateStatement create_statement(const std::string& file, schema::DictionaryRows& fields,
                                 const std::vector<std::uint32_t>& rows) {
    CreateStatement s{"CREATE TABLE " + file + " (", {}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t r = rows[i];
        const std::string name = fields.text(r, "field_name");
        const std::string type = text::upper(fields.text(r, "field_type"));
        const std::string defa = fields.text(r, "field_defa");
        std::string col = name + " " + type;
        // T and D take no width. The other types do, and only N adds its decimals.
        if (type != "T" && type != "D") {
            col += "(" + whole(fields.number(r, "field_len"));
            if (type == "N") col += "," + whole(fields.number(r, "field_dec"));
            col += ")";
        }
        // Only the number 1 allows nulls; an absent or non-numeric field_null reads as 0 and gives
        // NOT NULL.
        col += fields.number(r, "field_null") == 1 ? " NULL" : " NOT NULL";
        if (!defa.empty()) col += " DEFAULT " + defa;
        s.text += (i ? "," : "") + col;
        s.columns.emplace_back(name, defa);
    }
    s.text += ")";
    return s;
}

// Refuses a statement that is not exactly the rows' columns, with their names and defaults.
void check(const std::string& file, const CreateStatement& s) {
    schema::require_word(schema::table_of_file(file), "table");
    for (const auto& [name, defa] : s.columns) schema::require_word(name, "column of " + file);
    // A default of "0, OTRO C(5)" would parse as a second column, giving two where the rows gave
    // one, and the count below refuses it.
    const engine::statements::Statement parsed = engine::statements::parse(s.text);
    const auto* create = std::get_if<engine::statements::CreateTable>(&parsed);
    // get_if gives null when the text parsed as another kind of statement; `same` is then false
    // and the loop never reads through the pointer.
    bool same = create && create->columns.size() == s.columns.size();
    for (std::size_t i = 0; same && i < s.columns.size(); ++i)
        same = text::iequal(create->columns[i].name, s.columns[i].first) &&
               text::trim(create->columns[i].default_expr) == s.columns[i].second;
    if (!same)
        throw zorp::Error(err::kInvalidExpression,
                          "The dictionary's columns of " + file +
                              " do not make one column definition each (a type or default "
                              "holds more than that)",
                          file);
}

}  // namespace

void ZorpRutina::createtable(const DateFilter& filter) {
    ProcedureScope scope("createtable");
    Statements run = statements();
    std::optional<schema::DictionaryRows> files, fields;
    if (!run("SELECT c_Sys_File, c_Sys_Flds", [&] {
            files.emplace(rt_, "c_Sys_File");
            fields.emplace(rt_, "c_Sys_Flds");
        }))
        return;
    // Grouped once, so each table finds its rows without another scan of c_Sys_Flds. The key is
    // the trimmed table_name as written, so both cursors must spell it alike, letter case
    // included.
    std::map<std::string, std::vector<std::uint32_t>> columns_of;  // by file name, in row order
    for (std::uint32_t r : fields->rows()) columns_of[fields->text(r, "table_name")].push_back(r);
    const schema::SchemaView view(rt_, preview);
    run.each("SCAN c_Sys_File", files->rows(), [&](std::uint32_t r) {
        if (files->text(r, "estado") != "A" || !filter.passes(files->value(r, "fecha_creacion")))
            return;
        const std::string file = files->text(r, "table_name");
        const std::string name = schema::table_of_file(file);
        // Asks for membership and not for the file: a member whose DBF is missing is not created
        // again.
        if (name.empty() || view.belongs(name)) return;
        rt_.ui().status("Creando la tabla " + file);
        const auto it = columns_of.find(file);
        // A table with no field rows has no columns to define and is passed over.
        if (it == columns_of.end()) return;
        const CreateStatement statement = create_statement(file, *fields, it->second);
        // The whole statement serves as the step's name, so an error in it is reported with its
        // text.
        run(statement.text, [&] {
            // Must come first: past this point the text is run or recorded as it stands.
            check(file, statement);
            schema::run_statement(rt_, preview, statement.text);
            if (!preview) return;
            // Later steps of the dry run ask SchemaView about this table, which exists only here,
            // so its columns are noted in upper case, the form SchemaView looks up.
            std::set<std::string>& cols = preview->created[text::upper(name)];
            for (std::uint32_t c : it->second)
                cols.insert(text::upper(fields->text(c, "field_name")));
            preview->dropped.erase(text::upper(name));
        });
    });
}

}  // namespace zorp::zprutina
