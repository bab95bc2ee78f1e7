// The placement rules of sys_empaquetados: which files of `temp` a rule moves, where to, and
// how many it counts for the progress total. Pure functions over a listing of `temp`.
//
// Rule fields are compared without case after trimming ("*.EXE" is the "*.exe" rule).
#pragma once

#include "installer/package.h"

#include <string>
#include <vector>

namespace zorp::installer {

struct RulePlan {
    std::vector<std::string> files;  // names in temp, in listing order
    bool to_installation = false;    // the zorp*.exe rule: destination is the installation folder
    std::string destino;             // as in the rule (trimmed), "" for the installation folder
};

// `temp_files`: names of the regular files lying directly in temp, in listing order.
RulePlan plan_rule(const PlacementRule& rule, const std::vector<std::string>& temp_files,
                   std::string_view sec_ejec, std::string_view tipo_ue);
// How many files the rule counts toward the total T (at least as many as it moves).
long count_rule(const PlacementRule& rule, const std::vector<std::string>& temp_files,
                std::string_view sec_ejec, std::string_view tipo_ue);

// The destination folder of a rule below the installation folder: `destino` (with '\' or '/')
// joined to `installation`, found without case. A destination that is absolute or leads out of
// the installation folder is refused with zorp::Error 1705 naming the rule.
std::string destination_folder(const std::string& installation, std::string_view destino);

}  // namespace zorp::installer
