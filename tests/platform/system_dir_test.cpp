/*
 * Checks the order in which system_directory tries its sources, using a lookup built from a map so
 * that the machine's own environment plays no part until the last check.
 */
#include "platform/system_dir.h"

#include <map>

#include <gtest/gtest.h>

namespace zorp {
namespace {

// The returned function holds its own copy of the map, so it outlives this call. A variable set to
// nothing yields an empty string, an absent one nullopt.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](std::string_view n) -> std::optional<std::string> {
        auto it = vars.find(std::string(n));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(SystemDirectory, SettingThenEnvironmentThenXdgThenHome) {
    const auto all =
        env_of({{"ZORP_SYSTEM_DIR", "/env/sys/"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}});
    EXPECT_EQ(system_directory(std::string("/set/sys\\"), all), "/set/sys");
    EXPECT_EQ(system_directory(std::nullopt, all), "/env/sys");
    // An empty setting counts as no setting.
    EXPECT_EQ(system_directory(std::string(), all), "/env/sys");
    EXPECT_EQ(system_directory(std::nullopt, env_of({{"XDG_DATA_HOME", "/xdg/"}, {"HOME", "/h"}})),
              "/xdg/zorp/system");
    EXPECT_EQ(system_directory(std::nullopt, env_of({{"ZORP_SYSTEM_DIR", ""}, {"HOME", "/h"}})),
              "/h/.local/share/zorp/system");
    // The real value depends on the machine, so only its presence can be checked.
    EXPECT_FALSE(system_directory(std::nullopt, process_environment()).empty());
}

}  // namespace
}  // namespace zorp
