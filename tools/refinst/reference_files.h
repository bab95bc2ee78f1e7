// The reference files of the common-data load: interchange data files in the receive folder
// for both passes (common files FTDMA005000..., the unit's own FTDMA<unit>...) and every rule
// of the master merge, with the rows of the master tables the rules are seen against.
#pragma once

#include "libs/runtime/runtime.h"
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
    std::string full_sync;   // common, MAS, attribute layout
    std::string ordinary;    // common, no submodule (TUL), element layout
    std::string broken;      // common, not well-formed XML
    std::string other_type;  // common, for unit type R (or M when the unit is R)
    std::string failing;     // the unit's, fails in the merge
    std::string ceilings;    // the unit's, NOV
};
ReferenceFileNames reference_file_names(const Options& o);

// Writes the files into kReferenceReceiveFolder and the rows they are merged against into the
// master tables (the database must hold every table: Tables::All). Returns the paths.
std::vector<std::string> write_reference_files(runtime::Runtime& rt, const Installation& made,
                                               const Options& o);

}  // namespace zorp::refinst
