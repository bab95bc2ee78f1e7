// A temporary installation and package with the scripted front-end, a fixed clock and fixed
// free space, for the screen models' tests.
#pragma once

#include "installer/package_builder.h"
#include "installer/startup.h"
#include "installer/state.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/path.h"
#include "tools/demokit/demokit.h"
#include "ui/scripted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zorp::installer::testing {

class InstallerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zorp_installer_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        inst = root + "/inst";
        pkg = root + "/pkg";
        sysdir = root + "/system";
        src = root + "/src";
        ctx.package_dir = pkg;
        ctx.system_dir = sysdir;
    }
    void TearDown() override { files::deltree(root); }

    // The demo installation for the clock's year (its fields may be changed first).
    void make_installation(demokit::DemoInstallation demo = {}) {
        if (demo.year == 0) demo.year = clock.today().year;
        demokit::make_installation(inst, demo);
    }
    // The demo package, or one from `rules` over the demo package's source files.
    void make_package(const std::string& rules = {}) {
        demokit::DemoPackage demo;
        demo.defaultdir = inst;
        demokit::make_package_source(src, demo);
        std::string text = rules.empty() ? files::read(src + "/rules.txt") : rules;
        build_package(src, parse_package_rules(text, "rules.txt"), pkg);
    }
    void start() { ASSERT_TRUE(start_up(ctx)); }
    std::string at(const std::string& rel) const { return path::join(inst, rel); }
    bool has(const std::string& rel) const { return path::is_file(at(rel)); }

    std::string root, inst, pkg, sysdir, src;
    FixedClock clock{LocalDateTime{{2026, 3, 14}, 9, 5, 0, 0}};
    FixedDisk disk{std::uint64_t{1} << 40};
    ui::ScriptedUi ui{&clock};
    std::unique_ptr<TableAccess> tables = engine_tables();
    InstallerState g;
    Context ctx{g, ui, clock, disk, *tables, pkg, sysdir, ""};
};

}  // namespace zorp::installer::testing
