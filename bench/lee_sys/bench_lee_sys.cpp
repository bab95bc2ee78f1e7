// Benchmark of reading the dictionary (lee_sys mode 44: Sys_Dbf of the unit's type into
// c_Sys_File, c_Sys_Flds and c_Sys_Indi), measured side by side with a bare DOM parse of the
// same file in the same run. The dictionary is the large reference installation's
// (tools/refinst), written here into a scratch folder. Each round runs both sides in turn on
// a warm file; the figure is the ratio of the medians (ours / peer), wall and CPU time. Both
// sides' row counts are checked against each other. The parser beneath ours is timed alone as
// well, so that what is ours shows apart from what is the parser's.
// Usage: bench_lee_sys [--rounds R] [--repeat K] [--one-core] [--dir FOLDER] [--keep]
#include "common/bench_fair.h"
#include "libs/zpcorreo/correoue.h"
#include "libs/zpcorreo/xml.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tools/refinst/catalogue.h"
#include "tools/refinst/refinst.h"
#include "tools/refinst/sys_files.h"
#include "ui/scripted.h"

#include <expat.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace zorp;

namespace {

struct Sample {
    double wall = 0, cpu = 0;
    unsigned long long rows = 0;
};

template <class F>
Sample timed(F&& body) {
    const double cpu0 = bench::cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    Sample s;
    s.rows = body();
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.cpu = bench::cpu_seconds() - cpu0;
    return s;
}

// Ours: the whole mode 44 over the installation, K times, each into fresh cursors.
unsigned long long read_ours(const std::string& installation, int repeat, const char* unit = "M") {
    unsigned long long rows = 0;
    for (int k = 0; k < repeat; ++k) {
        FixedClock clock(LocalDateTime{{2026, 12, 21}, 8, 0, 0, 0});
        ui::ScriptedUi ui(&clock);
        runtime::Runtime rt(clock, ui, installation);
        zpcorreo::Xml xml(rt);
        zpcorreo::CorreoUE correoue(rt);
        rt.oCorreoXML = &xml;
        rt.globals.gctipo_unidad = unit;
        correoue.lee_sys("44");
        for (const char* c : {"c_Sys_File", "c_Sys_Flds", "c_Sys_Indi"})
            if (runtime::Area* a = rt.area(c)) rows += a->table().record_count();
    }
    return rows;
}

// The peer: the DOM parser's load of the same file, K times; its row elements counted
// (a description element per table is not a row).
unsigned long long read_peer(const std::string& file, int repeat) {
    unsigned long long rows = 0;
    for (int k = 0; k < repeat; ++k) {
        pugi::xml_document doc;
        if (!doc.load_file(file.c_str())) {
            std::cerr << "the DOM parser refused " << file << "\n";
            std::exit(1);
        }
        unsigned long long elements = 0, tables = 0;
        std::string last;
        for (pugi::xml_node row : doc.document_element().children()) {
            if (row.type() != pugi::node_element) continue;
            ++elements;
            if (row.name() != last) ++tables, last = row.name();
        }
        rows += elements - tables;
    }
    return rows;
}

// The parser beneath ours, alone: the file's bytes through it with a handler that only counts
// the root's children as the peer does. What ours costs beyond this is its own.
unsigned long long read_parser_alone(const std::string& file, int repeat) {
    struct Count {
        int depth = 0;
        unsigned long long elements = 0, tables = 0;
        std::string last;
    };
    unsigned long long rows = 0;
    for (int k = 0; k < repeat; ++k) {
        const std::string bytes = files::read(file);
        Count c;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &c);
        XML_SetElementHandler(
            parser,
            [](void* data, const XML_Char* name, const XML_Char**) {
                auto& c = *static_cast<Count*>(data);
                if (++c.depth == 2) {
                    ++c.elements;
                    if (c.last != name) ++c.tables, c.last = name;
                }
            },
            [](void* data, const XML_Char*) { --static_cast<Count*>(data)->depth; });
        const bool ok =
            XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!ok) {
            std::cerr << "the parser refused " << file << "\n";
            std::exit(1);
        }
        rows += c.elements - c.tables;
    }
    return rows;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int rounds = 7, repeat = 5;
    std::string parent;
    bool keep = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << "bench_lee_sys [--rounds R] [--repeat K] [--one-core] [--dir FOLDER] "
                         "[--keep]:\nlee_sys mode 44 over the large reference dictionary against "
                         "a bare DOM parse of the\nsame file: min and median wall and CPU time "
                         "of R rounds (default 7) of K reads\n(default 5), and their ratio.\n";
            return 0;
        }
        if (args[i] == "--one-core") bench::pin_to_one_core();
        if (args[i] == "--keep") keep = true;
        if (args[i] == "--rounds" && has_value) rounds = std::max(1, std::stoi(args[++i]));
        if (args[i] == "--repeat" && has_value) repeat = std::max(1, std::stoi(args[++i]));
        if (args[i] == "--dir" && has_value) parent = args[++i];
    }

    bench::ScratchDir scratch("zorp_bench_lee_sys", parent);
    if (keep) scratch.keep();
    const std::string installation = scratch.str();
    std::filesystem::create_directories(scratch.path() / "SYS");
    std::string file;
    {
        // Only the dictionary of the large installation: its tables need not be written.
        refinst::Options o;
        o.size = refinst::Size::Large;
        FixedClock clock(LocalDateTime{{2026, 12, 21}, 8, 0, 0, 0});
        ui::ScriptedUi ui(&clock);
        runtime::Runtime rt(clock, ui, installation);
        const auto written = refinst::write_dictionary(
            rt, o, "M", refinst::all_tables(o), refinst::all_relations(o), refinst::all_news(o));
        for (const std::string& p : written)
            if (std::filesystem::path(p).filename().string().rfind("Sys_Dbf", 0) == 0) file = p;
    }
    if (file.empty()) {
        std::cerr << "no Sys_Dbf file was written\n";
        return 1;
    }
    std::printf("dictionary %s: %.2f MB\n", std::filesystem::path(file).filename().c_str(),
                static_cast<double>(files::size(file)) / 1e6);

    read_ours(installation, 1);  // warm the file and the code on both sides
    read_peer(file, 1);
    std::vector<double> ours_wall, ours_cpu, peer_wall, peer_cpu, fixed_wall, alone_cpu;
    unsigned long long ours_rows = 0, peer_rows = 0;
    for (int r = 0; r < rounds; ++r) {
        const Sample o = timed([&] { return read_ours(installation, repeat); });
        const Sample p = timed([&] { return read_peer(file, repeat); });
        // The part that does not depend on the file: the objects and the search of SYS (a
        // unit type without a dictionary finds nothing).
        const Sample f = timed([&] { return read_ours(installation, repeat, "Z"); });
        const Sample a = timed([&] { return read_parser_alone(file, repeat); });
        if (a.rows != p.rows) {
            std::cerr << "row counts differ: parser alone " << a.rows << ", peer " << p.rows
                      << "\n";
            return 1;
        }
        alone_cpu.push_back(a.cpu / repeat);
        fixed_wall.push_back(f.wall / repeat);
        ours_wall.push_back(o.wall / repeat);
        ours_cpu.push_back(o.cpu / repeat);
        peer_wall.push_back(p.wall / repeat);
        peer_cpu.push_back(p.cpu / repeat);
        ours_rows = o.rows / static_cast<unsigned long long>(repeat);
        peer_rows = p.rows / static_cast<unsigned long long>(repeat);
    }
    if (ours_rows != peer_rows) {
        std::cerr << "row counts differ: ours " << ours_rows << ", peer " << peer_rows << "\n";
        return 1;
    }
    auto ms = [](double s) { return s * 1e3; };
    std::printf("rows per read: %llu\n", ours_rows);
    std::printf("ours (lee_sys 44): wall min %.2f ms median %.2f ms, cpu median %.2f ms\n",
                ms(*std::min_element(ours_wall.begin(), ours_wall.end())), ms(median(ours_wall)),
                ms(median(ours_cpu)));
    std::printf("peer (DOM parse):  wall min %.2f ms median %.2f ms, cpu median %.2f ms\n",
                ms(*std::min_element(peer_wall.begin(), peer_wall.end())), ms(median(peer_wall)),
                ms(median(peer_cpu)));
    std::printf("ours, objects and search alone (no file read): wall median %.2f ms\n",
                ms(median(fixed_wall)));
    std::printf("the parser beneath ours, alone: cpu median %.2f ms (%.2f of the peer)\n",
                ms(median(alone_cpu)), median(alone_cpu) / median(peer_cpu));
    std::printf("ratio ours/peer: wall %.2f, cpu %.2f (target at most 1.5)\n",
                median(ours_wall) / median(peer_wall), median(ours_cpu) / median(peer_cpu));
    return 0;
}
