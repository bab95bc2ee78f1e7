// The TXT update files (txt_update*.cpp): which table a file updates, by the first eleven
// characters of its name, with the tag it is applied in, the fields of its key and the extra
// work the file brings (docs/architecture.md, "TXT updates").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorp::zprutina::txt {

enum class Extra {
    None,
    ClearYear,         // the file's years are cleared first in the operation tables
    RebuildTemp,       // OPERACION_TEMP is rebuilt for the file's years afterwards
    CascadeOperation,  // a deleted operation takes its phases, entries and accounts
    CascadeTo,         // a deleted TO row takes its detail rows
    RecomputeTipoCtb,  // tipo_ctb recomputed in every row afterwards
};

struct Target {
    std::string_view prefix;  // "TABLA_nn_nn"
    std::string_view table;
    std::string_view tag;
    std::vector<std::string_view> key;  // the key fields, in key order
    Extra extra = Extra::None;
};

// Every target, in the order of their prefixes.
const std::vector<Target>& targets();
// The target of a file name (compared in capitals by its first eleven characters), or null.
const Target* target_of(std::string_view file_name);

// What the update archive is given when catch_txt runs it, for the unit `sec_ejec`.
std::vector<std::string> archive_arguments(std::string_view sec_ejec);

// The tables a ClearYear file clears, in order, with the tag each is walked in and whether
// its per-row message names the operation.
struct Cleared {
    std::string_view table;
    std::string_view tag;
    bool names_operation;
};
const std::vector<Cleared>& cleared_tables();

}  // namespace zorp::zprutina::txt
