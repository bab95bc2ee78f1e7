// Class ZorpRutina (the object oZorpRutina): the maintenance library. Like the other shared
// objects it keeps no state of its own: the system globals, the open database, tables and
// cursors live in the Runtime, and it reaches the other objects through the Runtime's slots.
//
//   varmain, releasevarmain       the system globals (docs/architecture.md, "Runtime")
//   opendbc, opentable,           the database and table primitives
//   closetable
//   copyfile, checkspace          file and free-space primitives
//   install_xml                   the XML parser check (linked in: always present here)
//   updateversion, upd_files      the version update (update_version.cpp)
//   Error                         the object's error handler, through statements()
//
// Every operation runs its statements through statements(), so an error in any of them goes
// to Error: OK continues with the next statement, Cancel rolls back every open transaction and
// ends the program (ProgramEnd, exit status 2).
#pragma once

#include "libs/runtime/runtime.h"
#include "platform/disk.h"
#include "platform/statements.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::zprutina {

// What varmain keeps as the "old" settings (the values in effect when it runs), so that they
// can be restored. Our platform has no command feedback, Escape-key or class-library setting,
// nor a main window: the caller says what it has; the defaults say "none".
struct OldSettings {
    std::string talk, escape, classlib, caption, icon;
};

struct DateFilter;
struct SchemaPreview;
struct RegenerationPlan;

// The free space checkspace requires: 10 MB exactly is enough.
inline constexpr std::uint64_t kMinimumFreeSpace = 10ull * 1024 * 1024;

class ZorpRutina {
  public:
    // `disk` gives checkspace its figure (tests fix it); the Runtime must outlive the object.
    explicit ZorpRutina(runtime::Runtime& rt, Disk& disk = real_disk());

    // --- System globals ---
    void varmain(const OldSettings& old = {});
    // Releases every global except gdfecha_creacion_ini, gctipo_ue, gctipo_ue_bak and
    // gctipo_pliego (released ones read empty, false or zero).
    void releasevarmain();

    // --- Database and tables ---
    // "0" opens DATA/ZORP.DBC when no database is current (exclusive: the maintenance mode),
    // "1" opens it for exclusive use, "2" opens the container file itself as a table under the
    // alias ZORP; any other mode does nothing.
    void opendbc(std::string_view mode);
    // Opens a table of the current database (order: `tag`, else its primary tag among the
    // first 15) or, for any other name, the override file SYS/name.OVR under "c_" + name
    // (SYS_CONT written in capitals keeps its name). True when something was opened; it becomes
    // the current work area. `reopen` non-empty allows a second opening under another alias.
    bool opentable(std::string_view name, std::string_view alias = {}, std::string_view tag = {},
                   std::string_view reopen = {}, std::string_view mode = "EXCLUSIVE",
                   int buffering = 1);
    // Closes every table and cursor; the database stays open.
    void closetable();

    // --- Files and space ---
    // When `from` exists: `to` is replaced by it and `from` removed; else nothing happens.
    void copyfile(const std::string& from, const std::string& to);
    // Below 10 MB free on the installation's file system: the message, every global released,
    // every table closed, and the program ends (ProgramEnd). Otherwise nothing.
    void checkspace();

    // --- The XML parser component ---
    // The parser is linked into our programs, so it is present and this returns true at once.
    // `parser_present` lets a caller (a test) take the other branch: the warning, then a
    // component delivered in MSXML_2 (msxml2.msi and msxml2.bat) started without waiting and
    // waited for while msxml2.txt exists, at most `component_wait`; then a 15 s pause.
    bool install_xml();
    std::function<bool()> parser_present = [] { return true; };
    std::chrono::seconds component_wait{300};

    // --- Version update (update_version.cpp) ---
    // Runs the update archives of the installation's `transfer` folder (ZORPDATA.EXE, then the
    // further ZORPDATA*.EXE in name order), each only when its signature verifies with the key
    // of `update_key_file`; places the delivered executables ZORP*.EX* by their names; then
    // opens the database exclusively and runs the schema maintenance with `mode` ("1" all,
    // "2" news only). Waits for an archive's control file at most `archive_wait`.
    void updateversion(std::string_view mode);
    // Replaces target_folder + name by source_folder + name (kind "EX_": the target's extension
    // becomes EXE) and removes the source; a failed copy leaves the source in place and shows
    // "Error al grabar el archivo : " + its path. Folders end with a separator.
    void upd_files(std::string_view kind, const std::string& name, const std::string& source_folder,
                   const std::string& target_folder);
    // The installation setting that holds the public key update archives are checked with
    // (a key file of `zorp archive keygen`), relative to the installation folder.
    std::string update_key_file = "zorp_update.pub";
    // How long an archive may run before its control file appears; then it is stopped.
    std::chrono::seconds archive_wait{600};
    // The schema maintenance the update ends with (zorpmnt "1" with the mode).
    std::function<void(std::string_view mode)> schema_maintenance = [this](std::string_view m) {
        zorpmnt("1", m);
    };

    // --- Schema maintenance (zorpmnt*.cpp) ---
    // Action "1" brings the database in line with the dictionary (filter mode "1" every row,
    // "2" the rows created on or after gdfecha_creacion_ini, other: the question "Creando
    // Estructuras..." decides); "0" shows what the about screen can show; any other action
    // shows the user's profile.
    void zorpmnt(std::string_view action, std::string_view filter_mode);
    // Drops the tables the cursor lists with estado "A" (CREDITO only when it has cod_credito;
    // otherwise it just loses its tags).
    void droptable(std::string_view cursor);
    // Keeps the rows of tipo_cambio in cur_tipo_cambio and drops the old tipo_cambio and
    // Proveedor_Servicio (with Pago_Servicio, Expediente_Pago_Servicio) by their columns.
    void droptableexception();
    // Creates the missing tables of c_Sys_File that pass the filter, from c_Sys_Flds.
    void createtable(const DateFilter& filter);
    // Applies the c_Sys_Modi rows of kind "ADD", "ALT" or "DRP" that pass the filter.
    void modifytable(std::string_view kind, const DateFilter& filter);
    // Carries the kept exchange-rate rows into Tipo_Cambio_Mep, each organismo and date once.
    void synchronizestable();
    // The initial rows of Par_Ope and Users.
    void loaddataini();
    // Loads the dictionary cursors of the maintenance (c_Sys_File, c_Sys_Flds, c_Sys_Indi,
    // c_Sys_Drop, c_Sys_Modi): oCorreoUE's lee_sys "44" and "46". Empty: the cursors are
    // expected to be open already.
    std::function<void()> load_dictionary = [this] { read_schema_dictionary(); };
    // The initial administrator password: by default the administrator's setting in the
    // Runtime's environment (ZORP_ADMIN_PASSWORD, as the default users take it); none: the
    // administrator row cannot be made and loaddataini says so.
    std::function<std::optional<std::string>()> admin_password = [this] {
        return initial_admin_password();
    };
    // When set, a dry run: every statement the maintenance would run is recorded there in
    // order, later steps see the database as those statements would leave it, and nothing
    // is changed.
    SchemaPreview* preview = nullptr;

    // --- Index, relation and trigger regeneration, validation (regenerate.h) ---
    // Action "1" rebuilds the tags from c_Sys_Indi, then the relations and triggers; "5" the
    // tags alone; "2" reindexes, "3" packs every table of c_Sys_File. Filter mode "1": every
    // dictionary row and a full rebuild; "2": rows dated on or after gdfecha_creacion_ini and
    // an incremental rebuild; other: asked ("Creando Estructuras...") under action "1", else
    // every row, incremental.
    void regeneratedata(std::string_view action, std::string_view filter_mode);
    // The relations of c_Sys_Rela (estado "A", passing the filter) through foreingkey.
    void createrelation(const DateFilter& filter);
    // The child's foreign key on `key` under `tag` to the parent's primary key, when both
    // tables are members with their files and the parent has a tag named `tag`.
    void foreingkey(std::string_view child, std::string_view key, std::string_view tag,
                    std::string_view parent);
    // The package Correo/zorp.trg loaded into the stored procedures (and deleted), the tables'
    // referential triggers by the procedure text, every relation's rules "RRR   ".
    void createtrigger();
    // Tables without files removed from the container, foreign DBFs of Data moved to TEMP.
    void validatedbc();
    // Reads the dictionary files (lee_sys with the mode "44" or "45"). Empty: lee_sys of
    // oCorreoUE; without that object the dictionary cursors are expected open, and closing
    // the databases leaves them open.
    std::function<void(std::string_view mode)> read_dictionary;
    // When set, a dry run of regeneratedata: the changes are recorded there, none is made.
    RegenerationPlan* regeneration_plan = nullptr;

    // --- Common data (procesarxml.cpp) ---
    // Loads the reference files of the receive folder into the master tables with the
    // registry Control_Transmision locked for the run (zpcorreo/procesarxml.h). A registry in
    // use by another workstation shows "Espere un momento por favor" and loads nothing.
    void procesarxml();

    // --- TXT updates (txt_update*.cpp) ---
    // Runs a waiting update archive of `transfer` (with the TXT masks), then applies every
    // *.TXT file there in ascending name order through upd_txt.
    void catch_txt();
    // Kind "TXT": applies the file `name` of `folder` to the table its first eleven characters
    // select (txt_update.h), with txt_to_dbf; another kind or an unknown prefix does nothing.
    void upd_txt(std::string_view kind, const std::string& name, const std::string& folder,
                 const std::string& data_folder);
    // Applies one TXT file (`file`, its full path) to `table` ordered by `tag` through the
    // staging cursor `staging`: the whole file checked first, then one transaction with the
    // table buffered (mode 4); the file is deleted only when that transaction committed.
    // `array` names the caller's work array (unused: the lines go into the staging cursor).
    void txt_to_dbf(std::string_view array, const std::string& data_folder, std::string_view table,
                    std::string_view tag, std::string_view staging, const std::string& file);
    // Copies into `target`'s current row every column of `fields_of` from the column of the
    // same name of `staging`'s current row.
    void copyreg(std::string_view staging, std::string_view target, std::string_view fields_of);
    // Rebuilds OPERACION_TEMP for `year` (four characters) in one transaction.
    void update_oper_temp(std::string_view year);

    // --- Unit data refresh (refresh*.cpp) ---
    // Closes everything, opens the database exclusively and runs utility for each refresh
    // action in order; "1" ends with the confirmation message, other values silently.
    void upd_severalprocesses(std::string_view parm);
    // Shows `warning` + "..." and runs the action named exactly `action` (an unknown name
    // only shows the caption). Actions this build does not carry say so in the status window
    // and are listed in not_built_actions.
    void utility(std::string_view action, std::string_view warning);
    std::vector<std::string> not_built_actions;

    // --- Error handler ---
    // The 13-line report under the system error title (OK and Cancel, information icon); on
    // Cancel every transaction is rolled back, innermost first, and the screen cleared.
    Resolution Error(const FailedStep& failed);
    // A statement runner whose failures go to Error (Cancel ends the program).
    Statements statements();

    runtime::Runtime& runtime() { return rt_; }

  private:
    static Disk& real_disk();
    void keep_exchange_rates();     // droptableexception's first step (zorpmnt_data.cpp)
    void read_schema_dictionary();  // lee_sys "44" and "46" of oCorreoUE (zorpmnt.cpp)
    std::optional<std::string> initial_admin_password();  // (zorpmnt_data.cpp)
    // Runs the update archive `file` of the installation's transfer folder with `arguments`
    // and gives it a spent-archive name formed from `when` (update_version.cpp).
    void run_update_archive(Statements& run, const std::string& installation,
                            const std::string& file, const std::vector<std::string>& arguments,
                            const LocalDateTime& when);
    runtime::Runtime& rt_;
    Disk& disk_;
};

}  // namespace zorp::zprutina
