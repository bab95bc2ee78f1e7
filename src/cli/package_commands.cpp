// zorp package build: makes an installer package from a folder of files and a rules file.
#include "cli/command.h"
#include "installer/package_builder.h"
#include "platform/error.h"
#include "platform/text.h"

#include <iostream>

namespace {

// Only declares the command and its options; the work is in the callback, which CLI11 runs while
// main parses the command line. The result travels back through `exit_code`, main's own variable,
// which main returns once parsing is done.
void add_package_commands(CLI::App& app, int& exit_code) {
    CLI::App& package = zorp::cli::group(app, "package", "installer packages");
    CLI::App* build = package.add_subcommand(
        "build",
        "Build an installer package: OUT/sys holds the package tables (sys_install,\n"
        "sys_archivos_comunes, sys_xue, sys_empaquetados; files stored in their memos) and\n"
        "OUT/bitmaps the pictures. The rules file names the files (taken from --from), their\n"
        "categories, unit types and units, and the placement rules. Format, one statement a\n"
        "line (# comments, \"quoted values\"):\n"
        "  install appname=TEXT appvername=TEXT defaultdir=FOLDER\n"
        "  bitmaps dir=FOLDER\n"
        "  common  file=PATH [name=NAME] [type=T|M|R|E|O] [category=EXT]\n"
        "  unit    file=PATH (sec_ejec=CODE | type=T) [name=NAME]\n"
        "  place   mask=MASK [destino=FOLDER] [tipo_arch=TEXT] [flag_xml=1|2|3|4]");
    // CLI11 keeps references to these strings and fills them during parsing, after this function
    // has returned. They therefore live on the heap, and the callback's copies of the shared
    // pointers keep them alive until then.
    auto from = std::make_shared<std::string>();
    auto rules = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    build->add_option("--from", *from, "folder holding the files the rules name")->required();
    build->add_option("--rules", *rules, "the rules file")->required();
    build->add_option("--out", *out, "the package folder to write")->required();
    build->callback([from, rules, out, &exit_code] {
        try {
            auto r = zorp::installer::read_package_rules(*rules);
            // The lambda prints each line the builder reports, indented by two blanks, so progress
            // comes out ahead of the summary below.
            auto report = zorp::installer::build_package(
                *from, r, *out, [](const std::string& line) { std::cout << "  " << line << "\n"; });
            std::cout << "package written to " << report.sys_folder << ": " << report.common
                      << " common files, " << report.units << " unit files, " << report.rules
                      << " placement rules, " << report.bitmaps << " pictures\n";
            exit_code = 0;
        } catch (const zorp::Error& e) {
            // Handled here so that the message names the command. Parsing then ends normally and
            // main returns the 1 set below; exceptions of other types go on to run_guarded.
            std::cerr << "zorp package build: " << zorp::utf8(e.message());
            if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
            std::cerr << "\n";
            exit_code = 1;
        }
    });
}

}  // namespace

ZORP_CLI_COMMANDS(add_package_commands);
