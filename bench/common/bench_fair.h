// What every benchmark needs to compare fairly with its peer: a scratch folder of its own (two
// runs never share files), the peer's page cache set to the budget ours runs with (and both
// printed), CPU time beside wall time, a run pinned to one core, and a digest of whole keys.
#pragma once

#include "engine/format/cdx_file.h"
#include "engine/session/tx_file.h"

#include "platform/error.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::bench {

// A new folder (mkdtemp) under `parent` (the temporary folder when empty), removed with the
// object unless kept.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& name, std::filesystem::path parent = {}) {
        if (parent.empty()) parent = std::filesystem::temp_directory_path();
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / (name + "_XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            std::perror(("mkdtemp " + pattern).c_str());
            std::exit(1);
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!keep_) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// The cache our side runs with: the index page cache plus the transaction read cache.
inline std::size_t our_cache_bytes() {
    return engine::format::cdx::kDefaultCacheBudget + engine::session::TxFile::kReadCacheBytes;
}

// The statement that gives SQLite the same budget (a negative cache_size is in KiB).
inline std::string peer_cache_pragma() {
    return "PRAGMA cache_size = -" + std::to_string(our_cache_bytes() / 1024);
}

inline void print_cache_note() {
    std::printf(
        "cache: ours %zu MiB (index pages %zu + read cache %zu), sqlite cache_size %zu MiB\n",
        our_cache_bytes() >> 20, engine::format::cdx::kDefaultCacheBudget >> 20,
        engine::session::TxFile::kReadCacheBytes >> 20, our_cache_bytes() >> 20);
}

// User plus system time of this process (every thread), in seconds.
inline double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

inline long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Restricts this process (and the threads it starts afterwards) to the core it runs on.
inline void pin_to_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = ::sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

// FNV-1a over every byte, chained: a key that differs anywhere changes the digest.
inline std::uint64_t digest(std::uint64_t h, std::string_view bytes) {
    if (h == 0) h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return (h ^ bytes.size()) * 1099511628211ull;
}

// Runs `body` in a child process, so that its peak resident memory is its own; returns its wall
// time, its CPU time and that peak. A failing body (an error thrown, a non-zero exit) ends the
// benchmark.
struct Measured {
    double seconds = 0, cpu_seconds = 0;  // wall time; user and system time
    long peak_kb = 0;
};
template <class Body>
Measured in_child(Body&& body) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::exit(1);
    std::fflush(nullptr);  // the child must not print the parent's buffered output again
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        int rc = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            body();
        } catch (const Error& e) {
            std::fprintf(stderr, "error %d: %s %s\n", e.number(), e.message().c_str(),
                         e.details().c_str());
            rc = 1;
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (::write(pipe_fd[1], &s, sizeof s) != sizeof s) rc = 1;
        std::fflush(nullptr);
        ::_exit(rc);
    }
    ::close(pipe_fd[1]);
    Measured m;
    const bool got = ::read(pipe_fd[0], &m.seconds, sizeof m.seconds) == sizeof m.seconds;
    ::close(pipe_fd[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measured step failed\n");
        std::exit(1);
    }
    m.peak_kb = ru.ru_maxrss;
    m.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return m;
}

// This process's peak resident memory in KiB (VmHWM): unlike getrusage's, it starts afresh when
// a program is executed, so a measured step run as a program of its own counts only itself.
inline long own_peak_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Runs this benchmark's own program again with `args` (a mode that does one measured step and
// ends by printing "seconds cpu_seconds peak_kb" on its standard output, see report_step), so
// that the step's memory is its own and none of the parent's; a failing step ends the run.
inline Measured run_self(std::vector<std::string> args) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        ::dup2(pipe_fd[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::perror("execv");
        ::_exit(127);
    }
    ::close(pipe_fd[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measured m;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lf %ld", &m.seconds, &m.cpu_seconds, &m.peak_kb) != 3) {
        std::fprintf(stderr, "a measured step failed\n");
        std::exit(1);
    }
    return m;
}

// What a step run by run_self prints when it is done.
inline void report_step(double seconds) {
    std::printf("%.6f %.6f %ld\n", seconds, cpu_seconds(), own_peak_kb());
}

// Prints the min and median of `v`.
inline void print_row(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-14s min %9.3f  median %9.3f %s\n", what, v.front(), v[v.size() / 2], unit);
}

}  // namespace zorp::bench
