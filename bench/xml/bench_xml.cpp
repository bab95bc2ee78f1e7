// Benchmark of the interchange XML engine, measured side by side with a bare DOM parse of the
// same files in the same run:
//   - the writer: N rows of an output cursor into a file in its 2000-row chunks (MB/s);
//   - the reader: the whole read of that file into its received cursor, in the attribute and
//     the element layout, against the DOM parser's load of the file alone; wall time, CPU time
//     (every thread) and peak memory of each, every measurement in a fresh process of its own,
//     with all cores and pinned to one core. Both sides' row counts and a column's sum are
//     checked against what was written.
// The data is generated here (not committed).
// Usage: bench_xml [--rows N] [--dir FOLDER] [--keep] [--write-only]
#include "common/bench_fair.h"
#include "libs/zpcorreo/xml.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ui/scripted.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace zorp;
using engine::Value;
using engine::table::FieldSpec;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using bench::cpu_seconds;
using bench::peak_rss_kb;

FieldSpec field(char type, int width = 0, int decimals = 0) {
    FieldSpec s;
    s.type = type;
    s.width = width;
    s.decimals = decimals;
    return s;
}

// The reference table: about 240 bytes per row in the attribute layout.
void open_reference_table(runtime::Runtime& rt) {
    rt.create_cursor(
        "Meta",
        {field('C', 4), field('C', 6), field('C', 4), field('C', 2), field('C', 3), field('C', 4),
         field('C', 7), field('C', 7), field('C', 7), field('C', 60), field('N', 18, 2), field('D'),
         field('L'), field('N', 12, 0)},
        {"ano_eje", "sec_ejec", "sec_func", "funcion", "programa", "sub_programa", "act_proy",
         "componente", "finalidad", "nombre", "monto", "fecha", "activo", "cantidad"});
}

struct Env {
    FixedClock clock{LocalDateTime{{2026, 12, 20}, 10, 0, 0, 0}};
    ui::ScriptedUi ui{&clock};
    runtime::Runtime rt;
    zpcorreo::Xml xml{rt};
    explicit Env(const std::string& dir) : rt(clock, ui, dir) {
        xml.inicia("01");
        rt.globals.gcsec_ejec = "005000";
        rt.work.WCPathSnd = dir + "/";
        rt.lists.oCollectionTable = {"Meta"};
        open_reference_table(rt);
    }
};

// Phase "write": fills the output cursor and writes both layouts; prints the writer's figures.
int phase_write(const std::string& dir, std::uint32_t rows) {
    Env env(dir);
    env.xml.crea_cursor_exit("");
    runtime::Area& out = *env.rt.area("c_Meta");
    const std::string blank = out.table().blank_record();
    std::string image;
    char name[64];
    for (std::uint32_t i = 0; i < rows; ++i) {
        image = blank;
        std::snprintf(name, sizeof name, "Meta %u & <%u>", i, i % 97);
        const Value v[] = {Value::character("2026"),
                           Value::character("005000"),
                           Value::character(std::to_string(1000 + i % 9000)),
                           Value::character("03"),
                           Value::character("006"),
                           Value::character("0010"),
                           Value::character("3000001"),
                           Value::character("3000010"),
                           Value::character(std::to_string(1000000 + i % 999999)),
                           Value::character(name),
                           Value::numeric(i * 1.25, 18, 2),
                           Value::date({2460000 + static_cast<std::int32_t>(i % 3000)}),
                           Value::logical(i % 2 == 0),
                           Value::numeric(i % 1000, 12, 0)};
        for (int f = 0; f < 14; ++f) out.table().put(image.data(), f, v[f]);
        out.table().append_record(image.data());
    }
    for (const char* layout : {"02", "01"}) {
        env.rt.work.WCFileTrn = std::string("FTTNS005000ZP0000000000000000000000") + layout + "M";
        const auto t0 = std::chrono::steady_clock::now();
        if (env.xml.msxml_toxml(layout, "", 6, false)) {
            std::cerr << "writing failed\n";
            return 1;
        }
        const double s = seconds_since(t0);
        const std::string file = dir + "/" + env.rt.work.WCFileTrn + ".XM2";
        const double mb = static_cast<double>(files::size(file)) / 1e6;
        std::filesystem::rename(file, dir + "/layout" + layout + ".xml");
        std::printf("write layout %s: %u rows, %.1f MB in %.3f s = %.0f MB/s\n", layout, rows, mb,
                    s, mb / s);
    }
    return 0;
}

// Phase "read": the whole read of a file into its received cursor.
int phase_read(const std::string& dir, const std::string& file, const char* layout) {
    const long base = peak_rss_kb();
    Env env(dir);
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    env.xml.msxml_loadxml(layout, file, "", false);
    const double s = seconds_since(t0), cpu = cpu_seconds() - cpu0;
    runtime::Area* c = env.rt.area("c_Meta");
    const std::uint64_t rows = c ? c->table().record_count() : 0;
    const double cursor_mb = c ? static_cast<double>(rows) * c->table().record_length() / 1e6 : 0;
    unsigned long long sum = 0;  // of cantidad, checked against the writer's
    if (c) {
        const int f = c->table().field("cantidad");
        for (std::uint32_t r = 1; r <= rows; ++r)
            sum += static_cast<unsigned long long>(c->table().get(r, f).as_number());
    }
    std::printf("%.4f %.4f %ld %ld %llu %.1f %llu\n", s, cpu, peak_rss_kb(), base,
                static_cast<unsigned long long>(rows), cursor_mb, sum);
    return 0;
}

// Phase "cursor": the received cursor's shape filled with as many blank rows, nothing more:
// what the cursor alone costs in memory, to set against the reader's peak.
int phase_cursor(const std::string& dir, std::uint64_t rows) {
    const long base = peak_rss_kb();
    Env env(dir);
    env.xml.crea_cursor_entry(
        "ano_eje,sec_ejec,sec_func,funcion,programa,sub_programa,act_proy,"
        "componente,finalidad,nombre,monto,fecha,activo,cantidad",
        "Meta", "c_Meta");
    auto& t = env.rt.area("c_Meta")->table();
    std::string image = t.blank_record();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < rows; ++i) t.append_record(image.data());
    std::printf("%.4f 0 %ld %ld %llu %.1f 0\n", seconds_since(t0), peak_rss_kb(), base,
                static_cast<unsigned long long>(rows),
                static_cast<double>(rows) * t.record_length() / 1e6);
    return 0;
}

// Phase "dom": the DOM parser's load of the file, nothing more.
int phase_dom(const std::string& file) {
    const long base = peak_rss_kb();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    const bool ok = doc.load_file(file.c_str());
    const double s = seconds_since(t0), cpu = cpu_seconds() - cpu0;
    // Afterwards, untimed: the rows it holds and the sum of cantidad, in either layout.
    unsigned long long rows = 0, sum = 0;
    for (pugi::xml_node row : doc.document_element().children()) {
        if (row.type() != pugi::node_element) continue;
        ++rows;
        pugi::xml_attribute a = row.attribute("cantidad");
        sum += a ? a.as_ullong() : row.child("cantidad").text().as_ullong();
    }
    std::printf("%.4f %.4f %ld %ld %llu 0 %llu\n", s, cpu, peak_rss_kb(), base, ok ? rows : 0, sum);
    return 0;
}

struct Figures {
    double seconds = 0, cpu = 0;
    long peak_kb = 0, base_kb = 0;
    unsigned long long rows = 0;
    double cursor_mb = 0;
    unsigned long long sum = 0;
};

Figures run_child(const std::string& self, const std::vector<std::string>& args, bool one_core) {
    std::string cmd = "'" + self + "'" + (one_core ? " --one-core" : "");
    for (const auto& a : args) cmd += " '" + a + "'";
    Figures f;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p || std::fscanf(p, "%lf %lf %ld %ld %llu %lf %llu", &f.seconds, &f.cpu, &f.peak_kb,
                          &f.base_kb, &f.rows, &f.cursor_mb, &f.sum) != 7) {
        std::cerr << "phase failed: " << cmd << "\n";
        std::exit(1);
    }
    ::pclose(p);
    return f;
}

// Min and median of a list of figures.
std::string spread(std::vector<double> v, const char* format) {
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, format, v.front(), v[v.size() / 2]);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--one-core") {
        bench::pin_to_one_core();
        args.erase(args.begin());
    }
    if (args.size() >= 4 && args[0] == "--phase-read")
        return phase_read(args[1], args[2], args[3].c_str());
    if (args.size() >= 2 && args[0] == "--phase-dom") return phase_dom(args[1]);
    if (args.size() >= 3 && args[0] == "--phase-cursor")
        return phase_cursor(args[1], std::stoull(args[2]));
    std::uint32_t rows = 1000000;
    std::string parent;
    bool keep = false;
    int rounds = 3;
    for (const auto& a : args) keep = keep || a == "--keep";
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--rows") rows = static_cast<std::uint32_t>(std::stoul(args[i + 1]));
        if (args[i] == "--dir") parent = args[i + 1];
        if (args[i] == "--rounds") rounds = std::max(1, std::stoi(args[i + 1]));
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << "bench_xml [--rows N] [--rounds R] [--dir FOLDER] [--keep] [--write-only]:\n"
                     "the interchange writer's MB/s and the reader's whole read against a bare\n"
                     "DOM parse of the same files: wall and CPU time (min and median of R rounds,\n"
                     "default 3) with all cores and on one core, and peak memory, each in a fresh\n"
                     "process. Files go to a new folder under FOLDER (default the temporary\n"
                     "folder), removed after unless --keep.\n";
        return 0;
    }
    bench::ScratchDir scratch("zorp_bench_xml", parent);
    if (keep) scratch.keep();
    const std::string dir = scratch.str();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (phase_write(dir, rows) != 0) return 1;
    for (const auto& a : args)
        if (a == "--write-only") {
            std::printf("files in %s\n", dir.c_str());
            return 0;
        }
    unsigned long long expected_sum = 0;  // cantidad is i % 1000
    for (std::uint32_t i = 0; i < rows; ++i) expected_sum += i % 1000;
    for (const char* layout : {"02", "01"}) {
        const std::string file = dir + "/layout" + std::string(layout) + ".xml";
        const double mb = static_cast<double>(files::size(file)) / 1e6;
        std::printf("read layout %s (%.1f MB, %u rows)\n", layout, mb, rows);
        for (bool one_core : {false, true}) {
            // Rounds alternate the two sides, so a busy machine slows them alike.
            std::vector<double> wall, cpu, dom_wall, dom_cpu, wall_ratio, cpu_ratio;
            Figures read;
            for (int round = 0; round < rounds; ++round) {
                const Figures d = run_child(self, {"--phase-dom", file}, one_core);
                const Figures r = run_child(self, {"--phase-read", dir, file, layout}, one_core);
                for (const auto& [who, f] : {std::pair{"reader", r}, std::pair{"DOM parse", d}})
                    if (f.rows != rows || f.sum != expected_sum) {
                        std::fprintf(stderr,
                                     "%s of layout %s: %llu rows, sum %llu (expected %u, %llu)\n",
                                     who, layout, f.rows, f.sum, rows, expected_sum);
                        return 1;
                    }
                wall.push_back(r.seconds);
                cpu.push_back(r.cpu);
                dom_wall.push_back(d.seconds);
                dom_cpu.push_back(d.cpu);
                wall_ratio.push_back(r.seconds / d.seconds);
                cpu_ratio.push_back(r.cpu / d.cpu);
                if (round == 0 || r.peak_kb < read.peak_kb) read = r;
            }
            std::printf("  %s: reader wall %s cpu %s; DOM wall %s cpu %s\n",
                        one_core ? "one core " : "all cores", spread(wall, "%.3f/%.3f s").c_str(),
                        spread(cpu, "%.3f/%.3f s").c_str(), spread(dom_wall, "%.3f/%.3f s").c_str(),
                        spread(dom_cpu, "%.3f/%.3f s").c_str());
            std::printf("             ratio reader/DOM wall %s, cpu %s (min/median)\n",
                        spread(wall_ratio, "%.2f/%.2f").c_str(),
                        spread(cpu_ratio, "%.2f/%.2f").c_str());
            if (one_core) continue;
            const Figures cursor =
                run_child(self, {"--phase-cursor", dir, std::to_string(read.rows)}, false);
            std::printf(
                "             reader peak %.0f MB (cursor data %.0f MB; the cursor alone peaks at "
                "%.0f MB, so the reader adds %.0f MB)\n",
                read.peak_kb / 1024.0, read.cursor_mb, cursor.peak_kb / 1024.0,
                (read.peak_kb - cursor.peak_kb) / 1024.0);
        }
    }
    return 0;
}
