// The transmission registry Control_Transmision: its columns, and the run log.
// Every interchange file sent or received has a row here; the state codes are the work
// variables WCflag* (runtime/globals.h), compared through them, never as letters.
#pragma once

#include "engine/format/dbf.h"

#include <string>
#include <string_view>
#include <vector>

namespace zorp::zpcorreo {

// `archivo` and `arc_envio` are 45 characters: an outgoing name with its extension is 45, a
// received name 44, a row tag 40 or 41.
inline constexpr int kRegistryNameWidth = 45;
// The primary key of the registry as the dictionary declares it.
inline constexpr std::string_view kRegistryPrimaryKey = "ano_eje+sec_ejec+archivo";

struct ColumnDef {
    std::string name;
    engine::format::FieldSpec field;
};
// The registry's columns in table order (long names; each field carries type and width).
std::vector<ColumnDef> registry_columns();

// registralog: appends `message` unchanged to the log at `path` (creates it when missing).
void registralog(std::string_view message, const std::string& path);

}  // namespace zorp::zpcorreo
