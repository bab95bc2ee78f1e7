// The installer's unpacking over damaged package tables: a demo installation and package are
// made once; for each input the package's file tables (sys_xue, sys_archivos_comunes, with
// their memo files, and the placement rules sys_empaquetados) are replaced by the input's
// parts, and the unpacking steps run. Whatever the tables say, nothing may be written outside
// the installation's folders and no symbolic link may appear.
#include "fuzz_support.h"

#include "installer/package.h"
#include "installer/package_builder.h"
#include "installer/startup.h"
#include "installer/state.h"
#include "installer/unpack.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "tools/demokit/demokit.h"
#include "ui/console.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace zorp;
using namespace zorp::installer;
namespace fs = std::filesystem;

namespace {

// The template, made once per process beside the scratch folder.
const fs::path& templates() {
    // The static local runs its initializer on the first call only; later calls return the same
    // path. Whatever an earlier process left there is removed first.
    static const fs::path dir = [] {
        // The suffix is added to the string, not as a path component, which makes a sibling
        // folder. Inside the scratch folder, the walk at the end would report the template as
        // escaped files.
        const fs::path t = fs::path(fuzz::scratch()).string() + "-template";
        fs::remove_all(t);
        demokit::DemoInstallation demo;
        demo.year = 2026;
        demo.with_xml_receive = true;
        demokit::make_installation((t / "inst").string(), demo);
        demokit::DemoPackage pkg;
        pkg.defaultdir = (t / "inst").string();
        demokit::make_package_source((t / "src").string(), pkg);
        build_package(
            (t / "src").string(),
            parse_package_rules(files::read((t / "src" / "rules.txt").string()), "rules.txt"),
            (t / "pkg").string());
        fs::create_directories(t / "system");
        return t;
    }();
    return dir;
}

[[noreturn]] void escaped(const fs::path& p) {
    std::fprintf(stderr, "unpacking wrote %s outside the installation or as a link\n", p.c_str());
    std::abort();
}

}  // namespace

// Each input gets a fresh copy of the template, so nothing one run unpacks reaches the next.
// Errors from the unpacking are tolerated; the verdict comes from the walk over the scratch
// folder, which runs even when start-up or unpacking stops early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& t = templates();
    const auto files = fuzz::parts(data, size, 5);
    fuzz::clear_scratch();
    // The box sits three folders deep so that a path climbing out of it still lands where the walk
    // looks: inst/../../x ends up as a/b/x.
    const fs::path box = fs::path(fuzz::scratch()) / "a" / "b" / "c";
    std::error_code ec;
    fs::create_directories(box, ec);
    // The test of ec before each copy keeps the first error, which the next successful call would
    // otherwise clear.
    for (const char* d : {"inst", "pkg", "system"})
        if (!ec) fs::copy(t / d, box / d, fs::copy_options::recursive, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz harness: cannot copy the template into %s: %s\n", box.c_str(),
                     ec.message().c_str());
        std::abort();
    }
    const fs::path sys = box / "pkg" / "sys";
    // Part numbers follow the order in which the installer seeds join their files. An empty part
    // leaves the template's file in place.
    const std::pair<std::string, int> replaced[] = {{std::string(kSysXue) + ".dbf", 0},
                                                    {std::string(kSysXue) + ".fpt", 1},
                                                    {std::string(kSysArchivosComunes) + ".dbf", 2},
                                                    {std::string(kSysArchivosComunes) + ".fpt", 3},
                                                    {std::string(kSysEmpaquetados) + ".dbf", 4}};
    for (const auto& [name, part] : replaced)
        if (!files[static_cast<std::size_t>(part)].empty())
            fuzz::write_file((sys / name).string(), files[static_cast<std::size_t>(part)]);

    // Fixed time and fixed disk space (2 to the 40th bytes) keep an input's outcome from depending
    // on the machine or the moment.
    FixedClock clock(LocalDateTime{{2026, 3, 14}, 9, 5, 0, 0});
    FixedDisk disk(std::uint64_t{1} << 40);
    std::ostringstream shown;
    ui::ConsoleUi ui(shown, {});
    std::unique_ptr<TableAccess> tables = engine_tables();
    InstallerState g;
    Context ctx{g, ui, clock, disk, *tables, (box / "pkg").string(), (box / "system").string(), ""};
    fuzz::tolerate([&] {
        if (!start_up(ctx)) return;
        // Points at this run's copy, not at the template's inst folder that the package was built
        // with. These fields are set after start_up() and before the screen is made.
        g.gcruta = (box / "inst").string() + "/";
        g.gcsec_ejec = "000123";
        g.gctipo_ue = "M";
        g.gcnombre = "Demo";
        UnpackScreen u(ctx);
        u.open();
        u.run();
    });
    // Directory links are not followed by default, so a link shows up as an entry of its own and
    // is caught by the first test.
    for (fs::recursive_directory_iterator it(fuzz::scratch(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path p = it->path();
        if (it->is_symlink()) escaped(p);
        // Relative to the box, inst/x stays as it is and the box itself is a single dot, while
        // anything outside begins with two dots.
        const fs::path rel = p.lexically_relative(box);
        if (rel.empty() || *rel.begin() == "..") {
            // The folders a and a/b also lie outside the box by that rule, but their paths are
            // leading parts of its path. A stray a/x is not, and is reported.
            if (p.string().size() <= box.string().size() && box.string().rfind(p.string(), 0) == 0)
                continue;  // a folder on the way to the box
            escaped(p);
        }
    }
    // An error also ends the loop, so it must be told apart from a finished walk; otherwise an
    // unread folder would pass as one without escapes.
    if (ec) {
        std::fprintf(stderr, "fuzz harness: cannot walk %s: %s\n", fuzz::scratch().c_str(),
                     ec.message().c_str());
        std::abort();
    }
    return 0;
}
