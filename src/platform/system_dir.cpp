// The configured system folder (see system_dir.h).
#include "platform/system_dir.h"

#include <cstdlib>

namespace zorp {
namespace {

// Keeps at least one character, so "/" stays "/" while "/data/x//" becomes "/data/x".
std::string strip_trailing(std::string p) {
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    return p;
}

}  // namespace

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The name is copied because getenv needs a terminating null, which a string_view does not
        // promise.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };
}

std::string system_directory(const std::optional<std::string>& setting, const EnvLookup& env) {
    if (setting && !setting->empty()) return strip_trailing(*setting);
    auto get = [&](std::string_view n) -> std::optional<std::string> {
        // An empty EnvLookup makes each variable count as unset, so without a setting the result
        // is the /tmp folder.
        if (!env) return std::nullopt;
        auto v = env(n);
        if (v && v->empty()) return std::nullopt;
        return v;
    };
    if (auto v = get("ZORP_SYSTEM_DIR")) return strip_trailing(*v);
    if (auto v = get("XDG_DATA_HOME")) return strip_trailing(*v) + "/zorp/system";
    if (auto v = get("HOME")) return strip_trailing(*v) + "/.local/share/zorp/system";
    return "/tmp/zorp/system";
}

}  // namespace zorp
