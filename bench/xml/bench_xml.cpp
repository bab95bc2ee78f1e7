// Benchmark of the interchange XML engine, measured side by side with a bare DOM parse of the
// same files in the same run:
//   - the writer: N rows of an output cursor into a file in its 2000-row chunks (MB/s);
//   - the reader: the whole read of that file into its received cursor, in the attribute and
//     the element layout, against the DOM parser's load of the file alone; time and peak memory
//     of each, every measurement in a fresh process of its own.
// The data is generated here (not committed).
// Usage: bench_xml [--rows N] [--dir FOLDER] [--keep] [--write-only]
#include "libs/zpcorreo/xml.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ui/scripted.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pugixml.hpp>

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

long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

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
    const auto t0 = std::chrono::steady_clock::now();
    env.xml.msxml_loadxml(layout, file, "", false);
    const double s = seconds_since(t0);
    runtime::Area* c = env.rt.area("c_Meta");
    const std::uint64_t rows = c ? c->table().record_count() : 0;
    const double cursor_mb = c ? static_cast<double>(rows) * c->table().record_length() / 1e6 : 0;
    std::printf("%.4f %ld %ld %llu %.1f\n", s, peak_rss_kb(), base,
                static_cast<unsigned long long>(rows), cursor_mb);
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
    std::printf("%.4f %ld %ld %llu %.1f\n", seconds_since(t0), peak_rss_kb(), base,
                static_cast<unsigned long long>(rows),
                static_cast<double>(rows) * t.record_length() / 1e6);
    return 0;
}

// Phase "dom": the DOM parser's load of the file, nothing more.
int phase_dom(const std::string& file) {
    const long base = peak_rss_kb();
    const auto t0 = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    const bool ok = doc.load_file(file.c_str());
    const double s = seconds_since(t0);
    std::printf("%.4f %ld %ld %d 0\n", s, peak_rss_kb(), base, ok ? 1 : 0);
    return 0;
}

struct Figures {
    double seconds = 0;
    long peak_kb = 0, base_kb = 0;
    unsigned long long rows = 0;
    double cursor_mb = 0;
};

Figures run_child(const std::string& self, const std::vector<std::string>& args) {
    std::string cmd = "'" + self + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    Figures f;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p || std::fscanf(p, "%lf %ld %ld %llu %lf", &f.seconds, &f.peak_kb, &f.base_kb, &f.rows,
                          &f.cursor_mb) != 5)
        std::cerr << "phase failed: " << cmd << "\n";
    if (p) ::pclose(p);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "--phase-read")
        return phase_read(args[1], args[2], args[3].c_str());
    if (args.size() >= 2 && args[0] == "--phase-dom") return phase_dom(args[1]);
    if (args.size() >= 3 && args[0] == "--phase-cursor")
        return phase_cursor(args[1], std::stoull(args[2]));
    std::uint32_t rows = 1000000;
    std::string dir = (std::filesystem::temp_directory_path() / "zorp_bench_xml").string();
    bool keep = false;
    for (const auto& a : args) keep = keep || a == "--keep";
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--rows") rows = static_cast<std::uint32_t>(std::stoul(args[i + 1]));
        if (args[i] == "--dir") dir = args[i + 1];
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << "bench_xml [--rows N] [--dir FOLDER]: the interchange writer's MB/s and the\n"
                     "reader's whole read against a bare DOM parse of the same files (time and\n"
                     "peak memory, each in a fresh process). Files go to FOLDER and are removed.\n";
        return 0;
    }
    std::filesystem::create_directories(dir);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (phase_write(dir, rows) != 0) return 1;
    for (const auto& a : args)
        if (a == "--write-only") return 0;
    for (const char* layout : {"02", "01"}) {
        const std::string file = dir + "/layout" + std::string(layout) + ".xml";
        const double mb = static_cast<double>(files::size(file)) / 1e6;
        // Three rounds each, alternating, the best of each kept (a busy machine's noise).
        Figures dom, read;
        for (int round = 0; round < 3; ++round) {
            const Figures d = run_child(self, {"--phase-dom", file});
            const Figures r = run_child(self, {"--phase-read", dir, file, layout});
            if (round == 0 || d.seconds < dom.seconds) dom = d;
            if (round == 0 || r.seconds < read.seconds) read = r;
        }
        const Figures cursor = run_child(self, {"--phase-cursor", dir, std::to_string(read.rows)});
        std::printf(
            "read layout %s (%.1f MB): reader %.3f s, %llu rows, peak %.0f MB (cursor data %.0f "
            "MB; the cursor alone peaks at %.0f MB, so the reader adds %.0f MB); DOM parse %.3f "
            "s, peak %.0f MB; time ratio reader/DOM %.2f\n",
            layout, mb, read.seconds, read.rows, read.peak_kb / 1024.0, read.cursor_mb,
            cursor.peak_kb / 1024.0, (read.peak_kb - cursor.peak_kb) / 1024.0, dom.seconds,
            dom.peak_kb / 1024.0, read.seconds / dom.seconds);
    }
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
