// The TXT update files of the transfer folder (the TXT updates' input): a common file and the
// unit's own file (_TULUE + unit) for the operation table, files for every other target, and
// one of each fault: a line too short, a line too long, a name no target has, a target table
// without its tag (the tag is removed from that table for it).
#pragma once

#include "libs/runtime/runtime.h"
#include "tools/refinst/refinst.h"

#include <string>
#include <vector>

namespace zorp::refinst {

inline constexpr const char* kTransferFolder = "Transfer";

// The names of the faulty files, for tests to find them.
struct TxtFaultNames {
    std::string too_short, too_long, unknown, missing_tag;
};
TxtFaultNames txt_fault_names();

// Writes the files into kTransferFolder (needs the accounting tables: Tables::Chain or All).
// Returns their paths in name order.
std::vector<std::string> write_txt_updates(runtime::Runtime& rt, const Installation& made,
                                           const Options& o);

}  // namespace zorp::refinst
