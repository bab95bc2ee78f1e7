// The folder that stands for the Windows system folder (docs/architecture.md), used by the
// installer's SystemDirectory (the welcome screen writes the package's libraries there) and the
// maintenance object's install_xml. One rule for every program: the setting `system_dir` when
// given, else the environment variable ZORP_SYSTEM_DIR, else $XDG_DATA_HOME/zorp/system, else
// $HOME/.local/share/zorp/system. The environment is passed in (the Runtime owns it), so tests
// fix it. The result has no trailing separator (as `lpbuffer` has none).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorp {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's real environment (getenv); empty values count as unset.
EnvLookup process_environment();

std::string system_directory(const std::optional<std::string>& setting, const EnvLookup& env);

}  // namespace zorp
