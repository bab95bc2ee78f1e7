// Seeds of the unpacking target: the file tables and placement rules of the demo package, as
// the package builder writes them.
#include "fuzz_seeds.h"
#include "fuzz_support.h"

#include "installer/package.h"
#include "installer/package_builder.h"
#include "platform/files.h"
#include "tools/demokit/demokit.h"

#include <filesystem>

namespace zorp::fuzz {
namespace {

namespace fs = std::filesystem;

// Builds the demo package in the scratch folder and turns its file tables into two inputs for the
// unpack target. Each input joins five parts in the order the target cuts them: two tables, each
// followed by its memo file, then the placement rules. The order here must match the part numbers
// in the target.
const RegisterSeeds unpack_seeds("unpack", [] {
    const fs::path root = scratch();
    demokit::DemoPackage pkg;
    pkg.defaultdir = (root / "inst").string();
    demokit::make_package_source((root / "src").string(), pkg);
    installer::build_package((root / "src").string(),
                             installer::parse_package_rules(
                                 files::read((root / "src" / "rules.txt").string()), "rules.txt"),
                             (root / "pkg").string());
    // A file the builder did not write becomes an empty part, so the parts after it keep their
    // places.
    auto table = [&](const std::string& name) {
        const fs::path p = root / "pkg" / "sys" / name;
        return fs::exists(p) ? slurp(p.string()) : std::string();
    };
    const std::string xue = installer::kSysXue, common = installer::kSysArchivosComunes;
    // The second seed fills only the fifth part: the target leaves its own copy of the other four
    // files in place and swaps the placement rules alone.
    return std::vector<std::string>{
        join({table(xue + ".dbf"), table(xue + ".fpt"), table(common + ".dbf"),
              table(common + ".fpt"), table(std::string(installer::kSysEmpaquetados) + ".dbf")}),
        join({"", "", "", "", table(std::string(installer::kSysEmpaquetados) + ".dbf")})};
});

}  // namespace
}  // namespace zorp::fuzz
