// zorp-refinst: writes the reference installation into a folder.
#include "platform/error.h"
#include "platform/text.h"
#include "tools/refinst/refinst.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <map>

// Turns the command line into refinst::Options and hands them, with the folder, to
// make_installation. The option variables are bound by reference and filled during CLI11_PARSE, so
// their initial values serve as the defaults. The attached value checks run in that step, before
// anything is written. After it the exit code is 0 on success and 1 on a zorp::Error, whose text
// goes to standard error.
int main(int argc, char** argv) {
    CLI::App app{
        "zorp-refinst: writes a reference ZORP installation of the previous version (Data with\n"
        "ZORP.DBC and its tables, Sys with the configuration and the new version's dictionary\n"
        "for every unit type, Xml/Receive with the menu catalogue, and the program folders).\n"
        "The same options give the same bytes."};
    std::string dir, size = "small", tables = "", sec = "000123", tipo = "M";
    int year = 2026;
    app.add_option("DIR", dir, "folder to write (must not hold an installation)")->required();
    app.add_option("--size", size,
                   "small (a handful of rows a table, for tests) or large "
                   "(about 2,000,000 rows, for benchmarks)")
        ->check(CLI::IsMember({"small", "large"}));
    app.add_option("--tables", tables,
                   "chain (the maintenance chain's tables) or all (the central reference tables "
                   "and the unit's own data as well); default: chain when small, all when large")
        ->check(CLI::IsMember({"chain", "all"}));
    // CLI11 reads an empty string from a check as acceptance and other text as the error message.
    // Both tests are needed: "12A456" has the right length and "123" has only digits, but neither
    // passes. The code stays text, so the leading zeros of "000123" survive.
    app.add_option("--sec-ejec", sec, "the unit's six-digit code")->check([](const std::string& s) {
        return s.size() == 6 && s.find_first_not_of("0123456789") == std::string::npos
                   ? std::string()
                   : std::string("six digits");
    });
    app.add_option("--tipo-unidad", tipo, "the unit's type letter")
        ->check(CLI::IsMember({"M", "R", "E", "O"}));
    // Both bounds are accepted. Year 0, with which core_tables leaves out the current Ejecutora
    // rows, cannot be given here.
    app.add_option("--year", year, "the execution year")->check(CLI::Range(1990, 2100));
    bool reference_files = false;
    app.add_flag("--reference-files", reference_files,
                 "Ftp/Receive holds the reference files of the common-data load (needs "
                 "--tables all)");
    bool pliego = false;
    app.add_flag("--pliego", pliego,
                 "a pliego installation: it keeps its pliego's data, and with --tables all the "
                 "unit's Ejecutora row marks it a pliego closing in month 13");
    // Returns from main on a parse error and also after --help, so the code below sees only
    // checked values.
    CLI11_PARSE(app, argc, argv);
    try {
        zorp::refinst::Options o;
        o.size = size == "large" ? zorp::refinst::Size::Large : zorp::refinst::Size::Small;
        // Without --tables the field keeps its own default, so the choice can still follow the
        // size.
        if (!tables.empty())
            o.tables = tables == "all" ? zorp::refinst::Tables::All : zorp::refinst::Tables::Chain;
        o.sec_ejec = sec;
        o.tipo_unidad = tipo;
        o.year = year;
        o.with_reference_files = reference_files;
        o.pliego = pliego;
        // The steady clock is unaffected by changes of the system time; the span covers the
        // writing, not the parsing.
        const auto start = std::chrono::steady_clock::now();
        const zorp::refinst::Installation made = zorp::refinst::make_installation(dir, o);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << "reference installation written to " << dir << ": " << made.tables.size()
                  << " tables, " << made.rows << " rows, " << made.dictionary.size()
                  << " dictionary files, in " << seconds << " s\n";
    } catch (const zorp::Error& e) {
        std::cerr << "zorp-refinst: " << zorp::utf8(e.message());
        if (!e.details().empty()) std::cerr << " (" << zorp::utf8(e.details()) << ")";
        std::cerr << "\n";
        return 1;
    }
    return 0;
}
