// Class correoue (the object oCorreoUE): the unit side of the transmission. Like the other
// shared objects it keeps no state of its own; it works on the Runtime's globals, lists and
// open cursors.
//
//   lee_sys          the configuration and dictionary files of SYS into their cursors
//   actualiza_maestros  the reference files of the receive folder merged, in order
//   registralog      appends a message to a run log
//   Error            the object's error handler: the report, OK returns it, Cancel rolls back
//                    every open transaction and ends the program
#pragma once

#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/registry.h"
#include "platform/error_report.h"
#include "platform/statements.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace zorp::zpcorreo {

class CorreoUE {
  public:
    explicit CorreoUE(runtime::Runtime& rt) : rt_(rt) {}

    // Reads the first file (ascending name order) of the mode's search in SYS as a structure
    // file, through a fresh list loCollection, and leaves its cursors open:
    //   "42" Sys_Cont*.XML                         c_Sys_Cont
    //   "43" as 42, then the globals are set from it and c_Sys_Cont closed; then the menu and
    //        user catalogue
    //   "44" Sys_Dbf*<gctipo_unidad>.XML           c_Sys_File, c_Sys_Flds, c_Sys_Indi
    //   "45" Sys_Rela*<gctipo_unidad>.XML          c_Sys_Rela
    //   "46" Sys_Modi*<gctipo_unidad>.XML          c_Sys_Drop, c_Sys_Modi
    // Any other mode does nothing; no matching file reads nothing and shows nothing. A
    // dictionary mode without a unit type reads nothing and reports that to the handler. A
    // cursor still open receives the file's rows a second time.
    void lee_sys(std::string_view mode);

    // Mode 43's first step, also the set-up of `zorp call`: the configuration read as mode 42
    // reads it, the globals set from it (asigna_variables) when a file was read, c_Sys_Cont
    // closed. True when a configuration file was read.
    bool load_configuration();

    // The reference files of the receive folder WCPathRec read and merged into the master
    // tables: first the common files (FTDMA005000*<unit type>.XML), then the unit's own
    // (FTDMA<gcsec_ejec>*<unit type>.XML), each set in ascending name order; characters 34 to
    // 36 of a name choose the layout (000 elements, else attributes). Each file is renamed by
    // its result (.XMQ loaded, .ERR rejected, left when a record was locked). True when a file
    // was loaded. procesarxml runs it with the registry locked (procesarxml.h).
    bool actualiza_maestros();

    // The loaders a committed formulation file starts (formulation_loaders.cpp), each through
    // second instances of its tables in a transaction of its own. A failed commit shows
    // "ERROR AL GRABAR en la Tabla : <instance>" (waiting for a key) and rolls the loader
    // back; an error goes to Error() after the same. Both are appended to the run log.
    //
    // acumula_mfp: the ceilings of the stage `lpkey` (ano_eje+sec_ejec+tipo_presupuesto) in
    // Pp_Formulacion and Pp_Formulacion_Tap get as distributed amounts the sums of the stage's
    // expense lines (Tap by the project type of the line's goal) and income lines. Only that
    // stage's ceilings are reset: the installation's current stage may be unset, or another.
    void acumula_mfp(std::string_view lpkey);
    // carga_fichas: the sheets of `lpkey` (ano_eje+tipo_ue+sec_ejec+tipo_presupuesto) copied
    // under the next stage (the type plus 10) where that stage has none with their key yet;
    // the unit's project sheets only when the next stage has a goal for their project.
    void carga_fichas(std::string_view lpkey);

    void registralog(std::string_view message, const std::string& path) {
        zpcorreo::registralog(message, path);
    }

    // The error handler, called directly by a loader after a failed commit: `procedure` is the
    // error's message text there, `line` 0. Shows the thirteen-line report under the system
    // error title (OK and Cancel, information icon, OK the default). OK returns the report
    // (cp1252) and leaves transactions as they are; Cancel rolls back every open transaction,
    // innermost first, clears the screen and ends the program (ProgramEnd).
    std::string Error(const zorp::Error& last, std::string_view procedure, int line);
    // A statement runner whose failures go to the handler (the procedure is the operation the
    // error arose in); OK continues with the next statement.
    Statements statements();

  private:
    // The handler's dialogue; on Cancel the rollback and the cleared screen are done.
    Resolution handle(ReportFields fields, std::string* report);
    // One search of SYS read into the tables' cursors; true when a file was found.
    bool read_first(std::string_view prefix, bool unit_letter,
                    std::initializer_list<std::string_view> tables);

    runtime::Runtime& rt_;
};

// The configuration columns and system globals that hold the transmission channel's keys:
// never printed or logged in clear.
bool is_transmission_key(std::string_view column_or_global);

}  // namespace zorp::zpcorreo
