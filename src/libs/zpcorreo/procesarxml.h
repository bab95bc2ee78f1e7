// The common-data driver: after an installation or update, the reference files the package
// placed in the receive folder are read and merged into the master tables (procesarxml), the
// common files first, then the unit's own (CorreoUE::actualiza_maestros), each renamed by its
// result. The run's log is Correo/DM_<unit><type>_<date><time>_<version>.LOG.
#pragma once

#include "libs/runtime/runtime.h"
#include "platform/statements.h"

#include <string>

namespace zorp::zpcorreo {

class Xml;
class CorreoUE;

// The module code of the run, and the registry-lock message shown when the registry is in use
// by another workstation.
inline constexpr std::string_view kCommonDataModule = "DM";
inline constexpr std::string_view kRegistryBusyText = "Espere un momento por favor";
inline constexpr std::string_view kRegistryBusyTitle = "Transmitir Transacciones";

// The whole run (procesarxml's steps); each step runs through `run`, the statement runner of
// the calling object. Leaves no table or cursor of the run open and the engine shut down.
void process_common_data(runtime::Runtime& rt, Xml& xml, CorreoUE& correoue, Statements& run);

// The receive folder of the transmission type gctipo_transmision (with a trailing separator).
std::string receive_folder(const runtime::Runtime& rt);

// The run log's file name for a run started at `moment`.
std::string common_data_log_name(const runtime::Runtime& rt, const LocalDateTime& moment);

}  // namespace zorp::zpcorreo
