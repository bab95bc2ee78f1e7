// The installation's interchange files, written with the XML writer: the configuration and
// the dictionary (structure files in SYS) and the menu catalogue (a data file, attribute
// layout, in the receive folder).
#pragma once

#include "libs/runtime/runtime.h"
#include "tools/refinst/catalogue.h"

#include <string>
#include <vector>

namespace zorp::refinst {

// One cursor of a file: its table, columns ("name type, ...") and rows (value_of texts).
struct CursorRows {
    std::string table, columns;
    std::vector<std::vector<std::string>> rows;
};

// SYS/<base>.XML, a structure file of the given cursors (rt.current_folder is the
// installation). Returns its path.
std::string write_structure_file(runtime::Runtime& rt, const std::string& base,
                                 const std::vector<CursorRows>& cursors);

// The configuration file; returns its path.
std::string write_configuration(runtime::Runtime& rt, const Options& o);

// The dictionary set (Sys_Dbf, Sys_Rela, Sys_Modi) of unit type `tipo`; returns the paths.
std::vector<std::string> write_dictionary(runtime::Runtime& rt, const Options& o,
                                          const std::string& tipo,
                                          const std::vector<TableDef>& tables,
                                          const std::vector<RelationDef>& relations,
                                          const DictionaryNews& news);

// The menu catalogue in `folder`; returns its path.
std::string write_menu_catalogue(runtime::Runtime& rt, const Options& o, const std::string& folder,
                                 const std::vector<TableDef>& tables);

}  // namespace zorp::refinst
