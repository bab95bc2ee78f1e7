// Benchmark of the whole unattended upgrade (zorpinstall --unattended: backup, unpacking and
// placement, the six maintenance steps) over the large reference installation, side by side
// with `cp -a` of the installation folder in the same run (the floor of any backup). The
// package is the demo package for that installation (its configuration and dictionary, signed
// update archives). Each round starts from a fresh copy (not timed); the figure is the ratio
// of the medians (ours / cp -a), wall time. The program's exit status is checked.
// Usage: bench_upgrade [--rounds R] [--dir FOLDER] [--keep] [--installation DIR]
// (--installation: a large reference installation made earlier, zorp-refinst --size large,
// copied rather than made again; it is not changed.)
#include "common/bench_fair.h"
#include "platform/path.h"
#include "tools/demokit/demokit.h"
#include "tools/refinst/refinst.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace zorp;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::cerr << "failed (" << status << "): " << command << "\n";
    return status;
}

std::string q(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string parent, given;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--installation" && i + 1 < argc) {
            given = argv[++i];
        } else {
            std::cout << "usage: bench_upgrade [--rounds R] [--dir FOLDER] [--keep] "
                         "[--installation DIR]\n";
            return a == "--help" ? 0 : 2;
        }
    }
    bench::ScratchDir scratch("bench_upgrade", parent);
    if (keep) scratch.keep();
    const std::string pristine = scratch.str() + "/pristine";
    if (!given.empty()) {
        if (shell("cp -a " + q(given) + " " + q(pristine)) != 0) return 1;
        std::cout << "large reference installation: a copy of " << given << "\n";
    } else {
        refinst::Options options;
        options.size = refinst::Size::Large;
        const auto made_at = std::chrono::steady_clock::now();
        const refinst::Installation made = refinst::make_installation(pristine, options);
        std::cout << "large reference installation: " << made.rows << " rows in "
                  << made.tables.size() << " tables, made in " << seconds_since(made_at) << " s"
                  << std::endl;
    }
    const std::string src = scratch.str() + "/src", package = scratch.str() + "/package";
    demokit::DemoPackage demo;
    demo.defaultdir = pristine;
    demo.upgrade_of = pristine;
    demokit::make_package_source(src, demo);
    demokit::add_update_archives(src, pristine, ZORP_EXTRACT, scratch.str() + "/keys");
    if (shell(std::string(ZORP_TOOL) + " package build --from " + q(src) + " --rules " +
              q(src + "/rules.txt") + " --out " + q(package) + " >/dev/null") != 0)
        return 1;

    std::vector<double> ours, peer;
    const std::string work = scratch.str() + "/work", copy = scratch.str() + "/copy";
    for (int r = 0; r < rounds; ++r) {
        if (shell("rm -rf " + q(work) + " " + q(copy) + " && cp -a " + q(pristine) + " " + q(work) +
                  " && sync") != 0)
            return 1;
        const auto t0 = std::chrono::steady_clock::now();
        if (shell("cp -a " + q(pristine) + " " + q(copy)) != 0) return 1;
        peer.push_back(seconds_since(t0));

        const auto t1 = std::chrono::steady_clock::now();
        const int status =
            shell(std::string(ZORPINSTALL) + " --unattended --press-key --quiet " + "--package " +
                  q(package) + " --system-dir " + q(scratch.str() + "/system") + " --target " +
                  q(work) + " >" + q(scratch.str() + "/output.txt"));
        ours.push_back(seconds_since(t1));
        if (status != 0) {
            std::cerr << "zorpinstall failed; its output is " << scratch.str() << "/output.txt\n";
            scratch.keep();
            return 1;
        }
        std::printf("round %d: zorpinstall %.3f s, cp -a %.3f s\n", r + 1, ours.back(),
                    peer.back());
        std::fflush(stdout);
    }
    std::printf("median: zorpinstall %.3f s, cp -a %.3f s, ratio %.2f (target <= 4)\n",
                median(ours), median(peer), median(ours) / median(peer));
    return 0;
}
