// Benchmark of the streaming scan against hostile interchange files, side by side with reading
// the same bytes and with a bare DOM parse of them, each in a fresh process of its own:
//   - one attribute value of N MB, a comment of N MB, a row of M empty children;
//   - for each: the seconds to read the file's bytes, the scan's seconds to refuse it (and
//     that it did refuse it, delivering no row), the DOM parser's seconds; peak memory of each
//     process over its peak before the work (the file is never held by the scan).
// Reported as seconds beyond reading the bytes and as ratios to the DOM parse.
// Usage: bench_xml_hostile [--mb N] [--children M] [--dir FOLDER]
#include "common/bench_fair.h"
#include "libs/zpcorreo/xml_stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace zorp;

namespace {

struct Measure {
    double seconds = 0;
    long extra_kb = 0;  // peak RSS over the peak before the work
    long ok = 0;        // scan: 1 when refused with no row delivered; others: 1 when done
};

// Runs `work` in a child process and returns what it measured.
template <class Fn>
Measure in_child(Fn work) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long before = bench::peak_rss_kb();
        const auto t0 = std::chrono::steady_clock::now();
        Measure m;
        m.ok = work();
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m.extra_kb = bench::peak_rss_kb() - before;
        if (::write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    Measure m;
    if (::read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.ok = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return m;
}

void write_file(const std::string& path, const std::string& head, std::size_t repeat,
                const std::string& unit, const std::string& tail) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    std::fwrite(head.data(), 1, head.size(), f);
    std::string block;
    for (int i = 0; i < 4096; ++i) block += unit;
    for (std::size_t done = 0; done < repeat; done += 4096)
        std::fwrite(block.data(), 1, unit.size() * std::min<std::size_t>(4096, repeat - done), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
}

long read_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    static char buf[1 << 18];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mb = 128, children = 16'000'000;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mb" && i + 1 < argc)
            mb = std::stoul(argv[++i]);
        else if (a == "--children" && i + 1 < argc)
            children = std::stoul(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::printf("usage: bench_xml_hostile [--mb N] [--children M] [--dir FOLDER]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    bench::ScratchDir scratch("bench_xml_hostile", dir);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<NewDataSet>\n";
    struct Case {
        const char* name;
        std::string head, unit, tail;
        std::size_t repeat;
    } cases[] = {
        {"attribute", decl + "   <c_t a=\"", "x", "\" />\n</NewDataSet>\n", mb << 20},
        {"comment", decl + "<!--", "x", "-->\n</NewDataSet>\n", mb << 20},
        {"children", decl + "   <c_t>", "<a/>", "</c_t>\n</NewDataSet>\n", children},
    };
    std::printf("%-10s %8s %10s %12s %10s %12s %10s %10s\n", "input", "MB", "read s", "refuse s",
                "extra MB", "dom s", "dom MB", "refuse/dom");
    for (const Case& c : cases) {
        const std::string path = scratch.str() + "/" + c.name + ".xml";
        write_file(path, c.head, c.repeat, c.unit, c.tail);
        const double size_mb =
            static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
        const Measure read = in_child([&] { return read_bytes(path); });
        const Measure scan = in_child([&] {
            zpcorreo::ScanOptions o;  // the reader's own limits
            std::uint64_t rows = 0;
            const auto r = zpcorreo::scan_rows(path, o, [&](const zpcorreo::XmlRow&) { ++rows; });
            return static_cast<long>(!r.parsed && rows == 0);
        });
        const Measure dom = in_child([&] {
            pugi::xml_document doc;
            return static_cast<long>(doc.load_file(path.c_str()) ? 1 : 0);
        });
        std::printf("%-10s %8.1f %10.3f %12.3f %10.1f %12.3f %10.1f %10.2f%s\n", c.name, size_mb,
                    read.seconds, scan.seconds - read.seconds,
                    static_cast<double>(scan.extra_kb) / 1024.0, dom.seconds,
                    static_cast<double>(dom.extra_kb) / 1024.0,
                    dom.seconds > 0 ? scan.seconds / dom.seconds : 0.0,
                    scan.ok == 1 ? "" : "  (NOT REFUSED)");
        std::filesystem::remove(path);
    }
    return 0;
}
