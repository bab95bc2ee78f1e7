// demokit: writes the demo installation and the demo package source.
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tools/demokit/demokit.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{
        "demokit: writes a demo ZORP installation and a demo package source.\n"
        "  demokit installation DIR   Data (ZORP.DBC, USERS with GXDRCNRU, ejecutora with the\n"
        "                             unit for the current year), Bitmaps, Dll, Reports, Sys,\n"
        "                             ZORP*.exe\n"
        "  demokit package-source DIR files and rules.txt for `zorp package build`"};
    app.require_subcommand(1);
    std::string inst_dir, src_dir, defaultdir, sec = "000123";
    auto* inst = app.add_subcommand("installation", "write a demo installation");
    inst->add_option("DIR", inst_dir, "folder to create (must not exist)")->required();
    inst->add_option("--sec-ejec", sec, "unit code of user GXDRCNRU");
    auto* pkg = app.add_subcommand("package-source", "write a demo package source");
    pkg->add_option("DIR", src_dir, "folder to write")->required();
    pkg->add_option("--default-dir", defaultdir, "installation folder the package proposes");
    pkg->add_option("--sec-ejec", sec, "unit the package's unit files are for");
    CLI11_PARSE(app, argc, argv);
    try {
        if (*inst) {
            zorp::demokit::DemoInstallation demo;
            demo.sec_ejec = sec;
            demo.year = zorp::RealClock().today().year;
            zorp::demokit::make_installation(inst_dir, demo);
            std::cout << "demo installation written to " << inst_dir << "\n";
        } else {
            zorp::demokit::DemoPackage demo;
            demo.sec_ejec = sec;
            demo.defaultdir = defaultdir;
            zorp::demokit::make_package_source(src_dir, demo);
            std::cout << "demo package source written to " << src_dir << "\n";
        }
    } catch (const zorp::Error& e) {
        std::cerr << "demokit: " << zorp::utf8(e.message());
        if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
        std::cerr << "\n";
        return 1;
    }
    return 0;
}
