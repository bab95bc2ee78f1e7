// What every benchmark needs to compare fairly with its peer: a scratch folder of its own (two
// runs never share files), the peer's page cache set to the budget ours runs with (and both
// printed), CPU time beside wall time, a run pinned to one core, and a digest of whole keys.
#pragma once

#include "engine/format/cdx_file.h"
#include "engine/session/tx_file.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace zorp::bench
