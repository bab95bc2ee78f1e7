// The reference files of the common-data load: interchange data files in the receive folder
// for both passes (common files FTDMA005000..., the unit's own FTDMA<unit>...) and every rule
// of the master merge, with the rows of the master tables the rules are seen against.
#pragma once

#include "libs/runtime/runtime.h"
#include "libs/zpcorreo/xml.h"
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/sys_files.h"

#include <string>
#include <vector>

namespace zorp::refinst {

// Where the common-data load takes the files from: the configuration's transmission type is
// 2 (FTP), whose receive folder is Receive under Ftp.
inline constexpr const char* kReferenceReceiveFolder = "Ftp/Receive";

// A received data file `folder`/`name` (40 characters, a point, the extension) of the cursors,
// with the NewDataSet root, written as .TXT and renamed when complete; `layout` "01" elements,
// "02" attributes. Returns its path.
std::string write_data_file(runtime::Runtime& rt, const std::string& folder,
                            const std::string& name, const std::vector<CursorRows>& cursors,
                            const std::string& layout);

// The file names, in the order the load takes them (the other unit type's and the broken file
// where their names sort).
struct ReferenceFileNames {
    std::string full_sync;    // common, MAS, attribute layout
    std::string ordinary;     // common, no submodule (TUL), element layout
    std::string broken;       // common, not well-formed XML
    std::string other_type;   // common, for unit type R (or M when the unit is R)
    std::string failing;      // the unit's, fails in the merge
    std::string ceilings;     // the unit's, NOV (ceilings and functional chains)
    std::string formulation;  // the unit's, RAF: goals, expense and income lines, ceilings
    std::string chains;       // the unit's, CFF: functional chains
};
ReferenceFileNames reference_file_names(const Options& o);

// The helpers of the files: the execution year as four digits; a file's one registration
// (the row tag links the data rows, whose archivo the reader fills); the columns of a table's
// received rows (the table's and archivo).
std::string year_of(const Options& o);
CursorRows registration(const Options& o, const std::string& name, const std::string& unit,
                        const std::string& submodulo, const std::string& tipo);
std::string columns_of(const std::vector<TableDef>& tables, const std::string& table);

// A table of the open database opened for writing rows straight away (no buffering).
runtime::Area& open_reference_table(runtime::Runtime& rt, zpcorreo::Xml& xml,
                                    const std::string& name);

// The formulation's share (reference_formulation.cpp). The rows its files meet, written into
// the open database: the names of projects, components and purposes, an earlier formulation
// stage, a deleted chain, the previous stage's project and result sheets.
void write_formulation_rows(runtime::Runtime& rt, zpcorreo::Xml& xml, const Options& o);
// The RAF and CFF files into `folder`; their paths.
std::vector<std::string> write_formulation_files(runtime::Runtime& rt, const std::string& folder,
                                                 const Options& o);
// The functional chains the NOV file carries besides its ceilings.
CursorRows ceiling_file_chains(const Options& o);

// Writes the files into kReferenceReceiveFolder and the rows they are merged against into the
// master tables (the database must hold every table: Tables::All). Returns the paths.
std::vector<std::string> write_reference_files(runtime::Runtime& rt, const Installation& made,
                                               const Options& o);

}  // namespace zorp::refinst
