// A small database for the regeneration tests: Padre (codigo, nombre) and Hijo (id, codigo)
// with older tags, Suelto with a tag the dictionary does not describe, Perdida whose file is
// gone, and a free table in Data; plus the dictionary cursors c_Sys_File, c_Sys_Indi and
// c_Sys_Rela in the layout the dictionary files give them.
#pragma once

#include "engine/dbc/database.h"
#include "engine/dbc/tags.h"
#include "engine/statements/executor.h"
#include "engine/statements/parser.h"
#include "libs/runtime/runtime.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zorp::zprutina::testing {

// Leaves everything on disk and closed, so a test opens the installation afterwards through its
// own runtime. The script runs first, then files are removed and Libre is detached, because both
// steps need the finished tables.
inline void make_database(const std::string& installation) {
    const std::string data = installation + "/Data";
    files::make_dirs(data);
    engine::session::Session session;
    auto db = engine::dbc::Database::create(data + "/ZORP.DBC");
    {
        engine::statements::Executor x(session, &db, "", {true});
        // The tags differ on purpose from default_indexes(): Padre's primary key is pk_vieja where
        // the dictionary wants codigo, and viejo and otro have only inactive rows there. A1 has
        // two children, B2 one and C3 none, so a restricting delete must refuse A1 and accept C3.
        // INDEX ON works on the table the preceding USE opened.
        const char* script =
            "CREATE TABLE Padre (codigo C(4) NOT NULL, nombre C(20) NOT NULL)\n"
            "CREATE TABLE Hijo (id N(4) NOT NULL, codigo C(4) NOT NULL)\n"
            "CREATE TABLE Suelto (codigo C(4) NOT NULL)\n"
            "CREATE TABLE Perdida (codigo C(4) NOT NULL)\n"
            "ALTER TABLE Padre ADD PRIMARY KEY codigo TAG pk_vieja\n"
            "ALTER TABLE Perdida ADD PRIMARY KEY codigo TAG codigo\n"
            "CREATE TRIGGER ON Padre FOR INSERT AS __RI_INSERT_Padre()\n"
            "INSERT INTO Padre (codigo, nombre) VALUES ('A1', 'uno')\n"
            "INSERT INTO Padre (codigo, nombre) VALUES ('B2', 'dos')\n"
            "INSERT INTO Padre (codigo, nombre) VALUES ('C3', 'tres')\n"
            "INSERT INTO Hijo (id, codigo) VALUES (1, 'A1')\n"
            "INSERT INTO Hijo (id, codigo) VALUES (2, 'A1')\n"
            "INSERT INTO Hijo (id, codigo) VALUES (3, 'B2')\n"
            "INSERT INTO Suelto (codigo) VALUES ('S1')\n"
            "USE Padre\n"
            "INDEX ON nombre TAG viejo\n"
            "USE Hijo\n"
            "INDEX ON id TAG otro\n"
            "USE Suelto\n"
            "INDEX ON codigo TAG suelto\n"
            "USE\n"
            "CREATE TABLE Libre (codigo C(4) NOT NULL, nota M NULL)\n";
        for (const auto& line : engine::statements::split_script(script)) x.run(line.text);
        // The session's tables are closed before the container they belong to, and both before any
        // file is removed.
        session.close_all();
    }
    db.close();
    // Only the files go; the container still lists Perdida, which makes it a member without a
    // table file.
    files::remove(data + "/perdida.dbf");
    files::remove(data + "/perdida.cdx");
    // Libre becomes a table of Data outside the database.
    {
        auto db2 = engine::dbc::Database::open(data + "/ZORP.DBC");
        // The DBF and the memo file of Libre stay in Data; the memo field nota is there so that a
        // second file exists beside the DBF.
        db2.remove_table("Libre");
    }
}

// yyyymmdd as a date-time value of the dictionary.
inline engine::Value when(int y, int m, int d) {
    // The second member is the time of day, so each value falls at midnight.
    return engine::Value::datetime(engine::DateTime{to_jdn(CivilDate{y, m, d}), 0});
}
// A date the incremental rebuild counts as news; rows dated old() are skipped by it, though the
// full rebuild still takes them.
inline engine::Value fresh() {
    return when(2006, 10, 15);
}
inline engine::Value old() {
    return when(2005, 3, 15);
}

// One row of c_Sys_Indi. Here orden "D" means descending, tipo "P" primary, and estado "A" active
// or "I" inactive. Rows are written as positional braces, so the order of the members matters.
struct IndexRow {
    std::string table, tag, key, orden, tipo, estado;
    engine::Value fecha = fresh();
};
// One row of c_Sys_Rela; a row of three values is active and dated fresh().
struct RelationRow {
    std::string child, parent, tag, estado = "A";
    engine::Value fecha = fresh();
};

inline void fill(runtime::Area& a, const std::vector<std::pair<std::string, engine::Value>>& row) {
    std::vector<std::pair<int, engine::Value>> fields;
    // Columns are found by name, so a row may list them in any order or leave some out.
    for (const auto& [name, v] : row) fields.emplace_back(a.column(name), v);
    a.insert(fields);
}
inline engine::Value c(const std::string& s) {
    return engine::Value::character(s);
}

// A full rebuild takes the active rows whatever their date, so Padre gets antiguo, codigo and
// nombre. The incremental one skips antiguo for its date, and drops viejo but keeps otro, both
// inactive, because only otro is old. The Hijo rows start at index 4, where a test inserts one
// more.
inline std::vector<IndexRow> default_indexes() {
    return {
        {"Padre.DBF", "codigo", "codigo", "", "P", "A"},
        {"Padre.DBF", "nombre", "nombre", "D", "", "A"},
        {"Padre.DBF", "viejo", "nombre", "", "", "I"},
        {"Padre.DBF", "antiguo", "nombre+codigo", "", "", "A", old()},
        {"Hijo.DBF", "codigo", "codigo", "", "", "A"},
        {"Hijo.DBF", "id", "id", "", "", "A"},
        {"Hijo.DBF", "sinpadre", "STR(id)", "", "", "A"},
        {"Hijo.DBF", "otro", "id", "", "", "I", old()},
    };
}
// Only the first row meets every condition; each of the others breaks a different one, so exactly
// one relation is expected.
inline std::vector<RelationRow> default_relations() {
    return {
        {"Hijo.DBF", "Padre.DBF", "codigo"},
        {"Hijo.DBF", "Padre.DBF", "sinpadre"},  // Padre has no such tag
        {"Hijo.DBF", "Padre.DBF", "notag"},     // no index row describes it
        {"Hijo.DBF", "Perdida.DBF", "codigo"},  // the parent's file is gone
        {"Hijo.DBF", "Padre.DBF", "id", "I"},   // inactive
    };
}

// The dictionary cursors, as lee_sys leaves them.
inline void make_dictionary(runtime::Runtime& rt,
                            const std::vector<IndexRow>& indexes = default_indexes(),
                            const std::vector<RelationRow>& relations = default_relations()) {
    using engine::table::FieldSpec;
    // The one-letter field names are paired by position with the column names in the second list,
    // which fill() looks up; both lists must keep the same order and length. Inside this function
    // the variable hides the files namespace.
    auto& files = rt.create_cursor(
        "c_Sys_File",
        {FieldSpec{"a", 'C', 40}, FieldSpec{"b", 'C', 1}, FieldSpec{"c", 'T'},
         FieldSpec{"d", 'N', 1}, FieldSpec{"e", 'N', 1}, FieldSpec{"f", 'L'}},
        {"table_name", "estado", "fecha_creacion", "ind_insert", "ind_update", "ind_delete"});
    for (const char* t : {"Padre.DBF", "Hijo.DBF", "Suelto.DBF", "Perdida.DBF"})
        fill(files, {{"table_name", c(t)}, {"estado", c("A")}, {"fecha_creacion", old()}});
    // Libre is inactive and gets no creation date.
    fill(files, {{"table_name", c("Libre.DBF")}, {"estado", c("I")}});

    auto& indi =
        rt.create_cursor("c_Sys_Indi",
                         {FieldSpec{"a", 'C', 40}, FieldSpec{"b", 'C', 10},
                          FieldSpec{"c", 'C', 120}, FieldSpec{"d", 'C', 1}, FieldSpec{"e", 'C', 1},
                          FieldSpec{"f", 'C', 1}, FieldSpec{"g", 'T'}},
                         {"table_name", "tag_name", "key_flds", "tag_orden", "tag_tipo", "estado",
                          "fecha_creacion"});
    for (const IndexRow& r : indexes)
        fill(indi, {{"table_name", c(r.table)},
                    {"tag_name", c(r.tag)},
                    {"key_flds", c(r.key)},
                    {"tag_orden", c(r.orden)},
                    {"tag_tipo", c(r.tipo)},
                    {"estado", c(r.estado)},
                    {"fecha_creacion", r.fecha}});

    // table_name holds the child and table_refe the parent.
    auto& rela =
        rt.create_cursor("c_Sys_Rela",
                         {FieldSpec{"a", 'C', 40}, FieldSpec{"b", 'C', 40}, FieldSpec{"c", 'C', 10},
                          FieldSpec{"d", 'C', 1}, FieldSpec{"e", 'T'}},
                         {"table_name", "table_refe", "tag_name", "estado", "fecha_creacion"});
    for (const RelationRow& r : relations)
        fill(rela, {{"table_name", c(r.child)},
                    {"table_refe", c(r.parent)},
                    {"tag_name", c(r.tag)},
                    {"estado", c(r.estado)},
                    {"fecha_creacion", r.fecha}});
}

// The trigger package file: 86 unused bytes, the procedure source padded to its 1,299,933
// bytes, then the compiled part.
inline std::string trigger_package(const std::string& source, const std::string& object) {
    std::string bytes(86, '#');
    bytes += source;
    // 86 + 1,299,933 = 1,300,019, so the compiled part starts at that offset whatever the length
    // of the source. A longer source would be cut here.
    bytes.resize(1'300'019, ' ');
    return bytes + object;
}

// "name key [D][P]" per tag of a member table in name order, read from its files; the
// primary key from the container.
inline std::string tags_of(const std::string& installation, const std::string& table) {
    // Opens the files on its own, so callers close the runtime's database first.
    auto db = engine::dbc::Database::open(installation + "/Data/ZORP.DBC",
                                          engine::dbc::OpenDatabaseOptions{false, true});
    const auto member = db.table(table);
    // A text instead of a failure, so a comparison shows what went wrong.
    if (!member) return "(not a member)";
    engine::table::OpenOptions o;
    o.mode = engine::io::OpenMode::ReadOnly;
    auto t = engine::table::Table::open(db.table_file(*member), o);
    std::vector<std::string> each;
    for (const auto& tag : engine::dbc::tags::list(t)) {
        each.push_back(text::lower(tag.name) + " " + tag.key);
        if (tag.descending) each.back() += " D";
        // The name is compared without regard to case, since the container and the index file may
        // spell it differently.
        if (text::iequal(tag.name, member->primary_tag)) each.back() += " P";
    }
    // Sorting makes the result independent of the order in which the tags were built.
    std::sort(each.begin(), each.end());
    std::string out;
    // The separator goes before every entry but the first, as in "codigo codigo P, nombre nombre
    // D"; a table without tags gives an empty string.
    for (const std::string& e : each) out += (out.empty() ? "" : ", ") + e;
    return out;
}

}  // namespace zorp::zprutina::testing
