// Benchmark of the schema maintenance (zorpmnt "1" with the all filter) over the large
// reference installation (tools/refinst), measured side by side with the operating system's
// `cp` of the files of the tables its column changes touch, in the same run. Each round
// starts from a fresh copy of the installation (not timed); the figure is the ratio of the
// medians (ours / cp), wall time, with our CPU time beside it.
// Usage: bench_zorpmnt [--rounds R] [--dir FOLDER] [--keep]
#include "common/bench_fair.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zprutina/zorpmnt.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"
#include "ui/scripted.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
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

// Runs the maintenance over the installation; the number of error reports it showed.
std::size_t maintain(const std::string& installation) {
    FixedClock clock(LocalDateTime{{2026, 12, 21}, 8, 0, 0, 0});
    ui::ScriptedUi ui(&clock);
    ui.allow_ok_messages();
    runtime::Runtime rt(clock, ui, installation);
    zprutina::ZorpRutina rutina(rt);
    zpcorreo::CorreoUE correoue(rt);
    rt.oZorpRutina = &rutina;
    rt.oCorreoUE = &correoue;
    correoue.load_configuration();
    rutina.admin_password = [] { return std::string("inicial"); };
    rutina.opendbc("1");
    rutina.zorpmnt("1", "1");
    rutina.closetable();
    rt.close_database();
    return ui.messages().size() - 1;  // the closing message
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string parent;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::cout << "usage: bench_zorpmnt [--rounds R] [--dir FOLDER] [--keep]\n";
            return a == "--help" ? 0 : 2;
        }
    }
    bench::ScratchDir scratch("bench_zorpmnt", parent);
    if (keep) scratch.keep();
    const std::string pristine = scratch.str() + "/pristine";
    refinst::Options options;
    options.size = refinst::Size::Large;
    const auto made_at = std::chrono::steady_clock::now();
    const refinst::Installation made = refinst::make_installation(pristine, options);
    std::cout << "large reference installation: " << made.rows << " rows in " << made.tables.size()
              << " tables, made in " << seconds_since(made_at) << " s\n";

    // The tables the column changes touch (the peer copies their files).
    std::set<std::string> changed;
    for (const refinst::ColumnChange& c : refinst::all_news(options).columns) {
        std::string t = c.table.substr(c.table.rfind('\\') + 1);
        if (std::find_if(made.tables.begin(), made.tables.end(), [&](const std::string& n) {
                return text::iequal(n, t);
            }) != made.tables.end())
            changed.insert(text::lower(t));
    }
    std::string files;
    for (const path::Entry& e : path::files_in(made.data)) {
        const std::string stem = text::lower(path::stem(e.name));
        if (changed.count(stem)) files += " '" + e.path + "'";
    }
    std::cout << "tables with column changes:";
    for (const std::string& t : changed) std::cout << " " << t;
    std::cout << "\n";

    std::vector<double> ours, ours_cpu, peer;
    for (int r = 0; r < rounds; ++r) {
        const std::string work = scratch.str() + "/work";
        const std::string copies = scratch.str() + "/copies";
        if (shell("rm -rf '" + work + "' '" + copies + "' && cp -r '" + pristine + "' '" + work +
                  "' && mkdir '" + copies + "' && sync") != 0)
            return 1;

        const auto t0 = std::chrono::steady_clock::now();
        if (shell("cp" + files + " '" + copies + "'") != 0) return 1;
        peer.push_back(seconds_since(t0));

        const double cpu0 = bench::cpu_seconds();
        const auto t1 = std::chrono::steady_clock::now();
        const std::size_t errors = maintain(work);
        ours.push_back(seconds_since(t1));
        ours_cpu.push_back(bench::cpu_seconds() - cpu0);
        if (errors) {
            std::cerr << "the maintenance reported " << errors << " errors\n";
            return 1;
        }
        std::printf("round %d: zorpmnt %.3f s (cpu %.3f s), cp %.3f s\n", r + 1, ours.back(),
                    ours_cpu.back(), peer.back());
    }
    std::printf("median: zorpmnt %.3f s (cpu %.3f s), cp %.3f s, ratio %.2f (target <= 2)\n",
                median(ours), median(ours_cpu), median(peer), median(ours) / median(peer));
    return 0;
}
