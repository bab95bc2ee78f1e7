// Benchmark of the schema maintenance (zorpmnt "1" with the all filter) over the large
// reference installation (tools/refinst), measured side by side with the operating system's
// `cp` of the files of the tables its column changes touch, in the same run. Each round
// starts from a fresh copy of the installation (not timed); the figure is the ratio of the
// medians (ours / cp), wall time, with our CPU time beside it.
// The maintenance makes every change durable (each rewritten file is synced before it is renamed
// in place), so the peer is timed twice: the bare `cp`, and `cp` followed by `sync` of the
// copies, the durable copy; both ratios are printed.
// Usage: bench_zorpmnt [--rounds R] [--dir FOLDER] [--keep] [--installation MADE] [--steps]
// (--installation takes a large installation made before, e.g. kept by --keep, as the pristine
// copy instead of making one; --steps prints the longest steps of each round.)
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

// The scripted screen, with the moment each status line was shown: the time between two lines
// is the step the first one announces.
class TimedUi final : public ui::Ui {
  public:
    explicit TimedUi(ui::ScriptedUi& inner) : inner_(inner) {}
    ui::Answer message(const ui::Message& m) override { return inner_.message(m); }
    using Ui::message;
    void status(std::string_view text, ui::Wait wait, std::chrono::milliseconds timeout) override {
        steps.emplace_back(std::chrono::steady_clock::now(), std::string(text));
        inner_.status(text, wait, timeout);
    }
    void clear_status() override { inner_.clear_status(); }
    std::optional<std::string> pick_folder(std::string_view text, std::string_view title,
                                           std::string_view start) override {
        return inner_.pick_folder(text, title, start);
    }
    void pause(std::chrono::milliseconds d, bool key_ends) override { inner_.pause(d, key_ends); }
    void clear_screen() override { inner_.clear_screen(); }

    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> steps;

  private:
    ui::ScriptedUi& inner_;
};

// Prints the `n` longest steps.
void print_steps(const TimedUi& ui, std::chrono::steady_clock::time_point end, std::size_t n) {
    std::vector<std::pair<double, std::string>> d;
    for (std::size_t i = 0; i < ui.steps.size(); ++i) {
        const auto next = i + 1 < ui.steps.size() ? ui.steps[i + 1].first : end;
        d.emplace_back(std::chrono::duration<double>(next - ui.steps[i].first).count(),
                       text::utf8(ui.steps[i].second));
    }
    std::sort(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < d.size() && i < n; ++i)
        std::printf("  %.3f s  %s\n", d[i].first, d[i].second.c_str());
}

// Runs the maintenance over the installation; the number of error reports it showed.
std::size_t maintain(const std::string& installation, bool steps) {
    FixedClock clock(LocalDateTime{{2026, 12, 21}, 8, 0, 0, 0});
    ui::ScriptedUi scripted(&clock);
    scripted.allow_ok_messages();
    TimedUi ui(scripted);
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
    if (steps) print_steps(ui, std::chrono::steady_clock::now(), 12);
    return scripted.messages().size() - 1;  // the closing message
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string parent;
    bool keep = false;
    std::string made_before;
    bool steps = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--dir" && i + 1 < argc) {
            parent = argv[++i];
        } else if (a == "--installation" && i + 1 < argc) {
            made_before = argv[++i];
        } else if (a == "--steps") {
            steps = true;
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::cout << "usage: bench_zorpmnt [--rounds R] [--dir FOLDER] [--keep] "
                         "[--installation MADE] [--steps]\n";
            return a == "--help" ? 0 : 2;
        }
    }
    bench::ScratchDir scratch("bench_zorpmnt", parent);
    if (keep) scratch.keep();
    const std::string pristine = made_before.empty() ? scratch.str() + "/pristine" : made_before;
    refinst::Options options;
    options.size = refinst::Size::Large;
    if (made_before.empty()) {
        const auto made_at = std::chrono::steady_clock::now();
        const refinst::Installation made = refinst::make_installation(pristine, options);
        std::cout << "large reference installation: " << made.rows << " rows in "
                  << made.tables.size() << " tables, made in " << seconds_since(made_at) << " s\n";
    }
    const std::string data = path::concat(pristine, "Data");

    // The tables the column changes touch (the peer copies their files).
    std::set<std::string> changed;
    for (const refinst::ColumnChange& c : refinst::all_news(options).columns)
        changed.insert(text::lower(c.table.substr(c.table.rfind('\\') + 1)));
    std::string files;
    std::string copied;
    std::set<std::string> present;
    for (const path::Entry& e : path::files_in(data)) {
        const std::string stem = text::lower(path::stem(e.name));
        if (!changed.count(stem)) continue;
        present.insert(stem);
        files += " '" + e.path + "'";
        copied += " '" + scratch.str() + "/copies/" + e.name + "'";
    }
    std::cout << "tables with column changes:";
    for (const std::string& t : present) std::cout << " " << t;
    std::cout << "\n";

    std::vector<double> ours, ours_cpu, peer, peer_durable;
    for (int r = 0; r < rounds; ++r) {
        const std::string work = scratch.str() + "/work";
        const std::string copies = scratch.str() + "/copies";
        if (shell("rm -rf '" + work + "' '" + copies + "' && cp -r '" + pristine + "' '" + work +
                  "' && mkdir '" + copies + "' && sync") != 0)
            return 1;

        const auto t0 = std::chrono::steady_clock::now();
        if (shell("cp" + files + " '" + copies + "'") != 0) return 1;
        peer.push_back(seconds_since(t0));
        if (shell("sync" + copied) != 0) return 1;
        peer_durable.push_back(seconds_since(t0));

        const double cpu0 = bench::cpu_seconds();
        const auto t1 = std::chrono::steady_clock::now();
        const std::size_t errors = maintain(work, steps);
        ours.push_back(seconds_since(t1));
        ours_cpu.push_back(bench::cpu_seconds() - cpu0);
        if (errors) {
            std::cerr << "the maintenance reported " << errors << " errors\n";
            return 1;
        }
        std::printf("round %d: zorpmnt %.3f s (cpu %.3f s), cp %.3f s, cp + sync %.3f s\n", r + 1,
                    ours.back(), ours_cpu.back(), peer.back(), peer_durable.back());
    }
    const auto min = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    std::printf("min: zorpmnt %.3f s, cp %.3f s, cp + sync %.3f s; ratios %.2f and %.2f\n",
                min(ours), min(peer), min(peer_durable), min(ours) / min(peer),
                min(ours) / min(peer_durable));
    std::printf(
        "median: zorpmnt %.3f s (cpu %.3f s), cp %.3f s, cp + sync %.3f s; ratio to cp %.2f "
        "(target <= 2), to cp + sync %.2f\n",
        median(ours), median(ours_cpu), median(peer), median(peer_durable),
        median(ours) / median(peer), median(ours) / median(peer_durable));
    return 0;
}
