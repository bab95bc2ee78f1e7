// zorp: command-line tool over the engine and the libraries (database inspection and
// statements, interchange files, packages and archives).
#include "cli/command.h"
#include "cli/guarded.h"

#include <iostream>

namespace zorp::cli {
std::vector<Registrar>& registrars() {
    static std::vector<Registrar> all;
    return all;
}
}  // namespace zorp::cli

int main(int argc, char** argv) {
    CLI::App app{"zorp - database, interchange and package tool of the ZORP installer"};
    app.require_subcommand(1);
    int exit_code = 0;
    for (auto& reg : zorp::cli::registrars()) reg(app, exit_code);
    return zorp::cli::run_guarded(std::cerr, [&] {
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            return app.exit(e);
        }
        return exit_code;
    });
}
