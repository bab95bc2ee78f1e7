// The package builder behind `zorp package build --from DIR --rules FILE --out DIR`: reads a
// rules file, takes the files it names from DIR, and writes the installer's package into
// OUT: OUT/sys/ with the four package tables (memos holding the files) and OUT/bitmaps/.
//
// Rules file: UTF-8 text, one statement a line, `#` starts a comment. A statement is a kind
// followed by key=value pairs; a value with blanks is written in double quotes (inside them,
// \" is a quote and \\ a backslash). Kinds and keys:
//
//   install appname=TEXT appvername=TEXT defaultdir=FOLDER      (exactly once: sys_install)
//   bitmaps dir=FOLDER          the files lying directly in FOLDER become OUT/bitmaps
//   common  file=PATH [name=NAME] [type=T|M|R|E|O] [category=EXT]
//           a row of sys_archivos_comunes; type defaults to T (every unit), category to the
//           file's extension in lower case ("dll" marks a library for the system folder)
//   unit    file=PATH (sec_ejec=CODE | type=T) [name=NAME]
//           a row of sys_xue: for the unit CODE (six digits), or with type=T for every unit
//   place   mask=MASK [destino=FOLDER] [tipo_arch=TEXT] [flag_xml=1|2|3|4]
//           a placement rule of sys_empaquetados, in file order; destino is relative to the
//           installation folder (written with '\' at the end, as the rules store it)
//
// PATH and FOLDER are relative to DIR (or absolute). NAME defaults to PATH's file name and
// must be a plain file name. Errors name the rules file and line, or the file, and leave OUT
// as it was: the tables are written aside and put in place at the end.
#pragma once

#include <string>
#include <vector>

namespace zorp::installer {

struct PackageRules {
    struct Install {
        std::string appname, appvername, defaultdir;  // UTF-8
    } install;
    std::string bitmaps_dir;  // "" none
    struct Common {
        std::string file, name, type, category;
    };
    struct Unit {
        std::string file, name, type, sec_ejec;
    };
    struct Place {
        std::string mask, destino, tipo_arch, flag_xml;
    };
    std::vector<Common> common;
    std::vector<Unit> units;
    std::vector<Place> places;
};

// Parses a rules file (see above). Throws zorp::Error naming the file and the line.
PackageRules parse_package_rules(const std::string& text, const std::string& file_name);
PackageRules read_package_rules(const std::string& rules_file);

struct BuildReport {
    int common = 0, units = 0, rules = 0, bitmaps = 0;
    std::string sys_folder;
};

// Builds the package (see above); `progress` receives a line per file taken (may be null).
BuildReport build_package(const std::string& from_dir, const PackageRules& rules,
                          const std::string& out_dir,
                          void (*progress)(const std::string&) = nullptr);

}  // namespace zorp::installer
