// demokit: writes the demo installation and the demo package source.
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tools/demokit/demokit.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Parses one subcommand, copies its options into a demo description and passes that to the demokit
// library, which does the writing. Returns 0 on success and 1 when a zorp::Error is caught; the
// parser picks the code for bad arguments.
int main(int argc, char** argv) {
    CLI::App app{
        "demokit: writes a demo ZORP installation and a demo package source.\n"
        "  demokit installation DIR   Data (ZORP.DBC, USERS with GXDRCNRU, ejecutora with the\n"
        "                             unit for the current year), Bitmaps, Dll, Reports, Sys,\n"
        "                             ZORP*.exe\n"
        "  demokit package-source DIR files and rules.txt for `zorp package build`\n"
        "  demokit update-archives DIR --installation INST --keys KEYS\n"
        "                             a demo key pair in KEYS (INST gets the public key as\n"
        "                             its setting zorp_update.pub) and, in the package source\n"
        "                             DIR, signed update archives placed into Transfer"};
    // Exactly one subcommand must be given. The final else further down relies on this: when
    // neither of the other two was parsed, it has to be package-source.
    app.require_subcommand(1);
    // sec is bound to --sec-ejec of both installation and package-source, so the two agree on the
    // unit by default. When another unit is passed to one, pass it to the other as well.
    std::string inst_dir, src_dir, defaultdir, sec = "000123";
    auto* inst = app.add_subcommand("installation", "write a demo installation");
    inst->add_option("DIR", inst_dir, "folder to create (must not exist)")->required();
    inst->add_option("--sec-ejec", sec, "unit code of user GXDRCNRU");
    auto* pkg = app.add_subcommand("package-source", "write a demo package source");
    pkg->add_option("DIR", src_dir, "folder to write")->required();
    pkg->add_option("--default-dir", defaultdir, "installation folder the package proposes");
    pkg->add_option("--sec-ejec", sec, "unit the package's unit files are for");
    std::string upgrade_of;
    pkg->add_option("--upgrade-of", upgrade_of,
                    "the installation the package upgrades: it carries that installation's "
                    "configuration, dictionary and reference files");
    // The stub path starts as a macro set by the build and stays so unless --stub replaces it.
    std::string archives_dir, archives_inst, keys_dir, stub = ZORP_EXTRACT_BUILT;
    auto* archives = app.add_subcommand("update-archives", "add signed update archives");
    archives->add_option("DIR", archives_dir, "the package source (demokit package-source)")
        ->required();
    archives->add_option("--installation", archives_inst, "the installation to give the key")
        ->required();
    archives->add_option("--keys", keys_dir, "folder for the demo key pair")->required();
    archives->add_option("--stub", stub, "the archive program (default: zorp_extract as built)");
    // On bad arguments or --help this macro prints and returns from main, so nothing has been
    // written by then.
    CLI11_PARSE(app, argc, argv);
    try {
        // A subcommand converts to true only if it appeared on the command line.
        if (*inst) {
            zorp::demokit::DemoInstallation demo;
            demo.sec_ejec = sec;
            // Taken from the real clock, so the same command gives a different installation in
            // another year.
            demo.year = zorp::RealClock().today().year;
            zorp::demokit::make_installation(inst_dir, demo);
            std::cout << "demo installation written to " << inst_dir << "\n";
        } else if (*archives) {
            // The result holds the paths of the keys, which are printed so the user can find them.
            const auto made =
                zorp::demokit::add_update_archives(archives_dir, archives_inst, stub, keys_dir);
            std::cout << "update archives added to " << archives_dir << ", signed with "
                      << made.secret_key << "; public key in " << made.installation_key << "\n";
        } else {
            zorp::demokit::DemoPackage demo;
            demo.sec_ejec = sec;
            demo.defaultdir = defaultdir;
            demo.upgrade_of = upgrade_of;
            zorp::demokit::make_package_source(src_dir, demo);
            std::cout << "demo package source written to " << src_dir << "\n";
        }
    } catch (const zorp::Error& e) {
        // Error texts are carried in cp1252, hence the conversion before printing.
        std::cerr << "demokit: " << zorp::utf8(e.message());
        if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
        std::cerr << "\n";
        return 1;
    }
    return 0;
}
