// Class `xml` (the object oCorreoXML): the interchange XML engine. It keeps no state of its
// own: everything lives in the Runtime (lists, work variables, open tables and cursors).
//
//   inicia / destruye            start-up and shut-down (kinds "01" and "02")
//   arma_arreglo, abre_tablas,   the table catalogue and its working set; housekeeping of
//   cierra_dbf, zap_cursor,      received and output cursors
//   select_cursor
//   msxml_loadxml, obtienetexto, the reader: a file into received cursors c_ + table, and the
//   crea_cursor_entry,           registration of a data file in Control_Transmision
//   dbc_loadxml
//   crea_cursor_exit,            the writer: output cursors into a file built as .TXT and
//   msxml_toxml, dbc_toxml,      renamed when complete
//   dbc_struct_toxml,
//   equivalencia, down_data
//   dbc_loadxml_normal,          the record load primitives every merge goes through
//   dbc_replace_campo
//   dbc_loadxml_menu             the merge of the menu and user catalogue (menu_load.h)
//   dbc_loadxml_master           the merge of a reference file into the master tables
//   asigna_variables             the system globals from the configuration cursor c_Sys_Cont
//
// Texts are cp1252 bytes; paths are OS paths (UTF-8). Tables and cursors are addressed by
// alias through the Runtime.
#pragma once

#include "engine/value/value.h"
#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/load_result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::zpcorreo {

class Xml {
  public:
    explicit Xml(runtime::Runtime& rt) : rt_(rt) {}

    // --- Catalogue and working set ---
    void inicia(std::string_view kind);
    void destruye(std::string_view kind);
    // The equivalence table c_caracter with its six rows (made anew when it exists).
    void create_equivalences();
    void arma_arreglo(std::string_view module);
    void abre_tablas(std::string_view list);
    void cierra_dbf(std::string_view action, std::string_view list);
    bool zap_cursor(std::string_view list);  // true when an error occurred (reported and logged)
    void select_cursor(std::string_view table, std::string_view cursor, std::string_view tag,
                       std::string_view key);

    // --- Reader ---
    // Reads `path` into the received cursors of the tables of `list` ("" oCollectionTable);
    // layout "01" element, "02" attribute. A data file (not `structure`) is registered
    // afterwards, also when it did not parse.
    void msxml_loadxml(std::string_view layout, const std::string& path, std::string_view list,
                       bool structure);
    engine::Value obtienetexto(std::string_view table, std::string_view cursor,
                               std::string_view column, std::string_view text);
    void crea_cursor_entry(std::string_view columns, std::string_view table,
                           std::string_view cursor);
    void dbc_loadxml(std::string_view file_name44);

    // --- Writer ---
    void crea_cursor_exit(std::string_view list);
    // These three return the described error flag: true when writing failed (reported and
    // logged; msxml_toxml leaves no file behind).
    bool msxml_toxml(std::string_view layout, std::string_view list, int kind, bool structure);
    bool dbc_toxml(std::string_view cursor, std::string_view element, std::string_view layout,
                   const std::string& tmp_path, bool structure);
    bool dbc_struct_toxml(std::string_view cursor, std::string_view element,
                          std::string_view layout);
    std::string equivalencia(std::string_view text);
    void down_data(int handle, std::string_view text);

    // --- Record load primitives ---
    bool dbc_loadxml_normal(std::string_view source, std::string_view target,
                            std::string_view action);
    void dbc_replace_campo(std::string_view item, std::string_view tablenew,
                           std::string_view campo);

    // --- Menu and user catalogue ---
    // Stores the received rows of the catalogue `file` (its name without folder) into the
    // tables of `list`, one transaction per pending registration of the file (registry rows
    // "0" of module TM whose arc_envio is the name, case ignored), and marks each merged
    // registration "1" with arc_envio ending .XMQ. A failure rolls its registration back,
    // leaving it "0"; it is shown, and a failed commit goes to oCorreoUE's error handler.
    LoadResult dbc_loadxml_menu(std::string_view file, std::string_view list);

    // --- Master table merge (master_merge.h) ---
    // Stores the received rows of the reference file `file` (its name without folder) into the
    // tables of oCollectionMaster, one transaction per pending registration of the file, by
    // the merge's rules; each merged registration is marked "1" with arc_envio ending .XMQ.
    // Loaded when every pending registration was merged (or none was pending), Rejected when
    // one failed (rolled back, left pending, shown and logged), Locked when a record was in
    // use by another user.
    LoadResult dbc_loadxml_master(std::string_view file);

    // --- Configuration ---
    // Sets the system globals from the first row of the open cursor c_Sys_Cont (its columns
    // character or numeric as the file describes them). Throws when the cursor is not open or
    // lacks a column the globals are set from.
    void asigna_variables();

    // The guarded-block failure: the report shown under the system error title and appended
    // to the run log WCpathCor + WCLogError; `current` names the table or cursor the failing
    // statement worked on.
    void report_guarded(const Error& e, std::string_view current);

    // The current database, opened from DATA/ZORP.DBC of the installation when none is
    // (nullptr when the installation has none).
    engine::dbc::Database* open_dbc();
    // Opens a member table shared under `alias` with its long column names, its order and
    // its primary key expression.
    runtime::Area& open_member(const std::string& alias, const engine::dbc::MemberTable& member,
                               bool read_only);

  private:
    void register_rows(const std::string& name, runtime::Area& cursor, runtime::Area& registry,
                       const std::string& key_expr);

    runtime::Runtime& rt_;
};

// Indexes a cursor on `key` (columns joined by '+', long names allowed) under `tag`.
void add_cursor_tag(runtime::Area& cursor, std::string_view tag, std::string_view key);

// Rows per chunk of the writer (a flush whenever a row begins a new block of this many).
inline constexpr std::uint32_t kWriterChunkRows = 2000;

}  // namespace zorp::zpcorreo
