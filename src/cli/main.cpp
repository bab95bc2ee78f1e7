// zorp: command-line tool over the engine and the libraries (database inspection and
// statements, interchange files, packages and archives).
#include "cli/command.h"
#include "platform/error.h"
#include "platform/text.h"

#include <exception>
#include <iostream>
#include <new>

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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const zorp::ProgramEnd& e) {
        return e.exit_code();
    } catch (const zorp::Unwind& e) {
        std::cerr << "zorp: " << e.what() << "\n";
        return 1;
    } catch (const zorp::Error& e) {
        // Messages are code-page text; the console speaks UTF-8.
        std::cerr << "zorp: " << zorp::utf8(e.message());
        if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
        std::cerr << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "zorp: not enough memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zorp: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "zorp: stopped by an unexpected failure\n";
        return 1;
    }
    return exit_code;
}
