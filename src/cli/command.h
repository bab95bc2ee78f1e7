// Sub-commands of the program `zorp`. Each command family lives in its own file and registers
// itself with ZORP_CLI_COMMANDS, so families are added without touching main.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace zorp::cli {

// Registers sub-commands on the application. The callback an added sub-command installs
// must set `exit_code` (0 success, 1 failure, 2 refused) before returning.
using Registrar = std::function<void(CLI::App& app, int& exit_code)>;

std::vector<Registrar>& registrars();

// The sub-command `name` of `parent`, created on first use, so several families can add
// commands under one group (for example `zorp db info` and `zorp db exec`).
inline CLI::App& group(CLI::App& parent, const std::string& name, const std::string& help) {
    for (CLI::App* sub : parent.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == name) return *sub;
    CLI::App& sub = *parent.add_subcommand(name, help);
    sub.require_subcommand(1);
    return sub;
}

struct AutoRegister {
    explicit AutoRegister(Registrar r) { registrars().push_back(std::move(r)); }
};

}  // namespace zorp::cli

#define ZORP_CLI_CONCAT2(a, b) a##b
#define ZORP_CLI_CONCAT(a, b) ZORP_CLI_CONCAT2(a, b)
#define ZORP_CLI_COMMANDS(fn)                                                   \
    static ::zorp::cli::AutoRegister ZORP_CLI_CONCAT(zorp_cli_reg_, __LINE__) { \
        fn                                                                      \
    }
