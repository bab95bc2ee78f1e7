// The 10-character unique-name generator (see unique_name.h).
#include "platform/unique_name.h"

#include <chrono>
#include <cstdint>
#include <mutex>

#include <sys/random.h>
#include <unistd.h>

namespace zorp {
namespace {

// The number of possible names, 37 to the power of 10, computed at compile time; it fits easily in
// 64 bits.
constexpr std::uint64_t kSpace = [] {
    std::uint64_t n = 1;
    for (int i = 0; i < kUniqueNameLength; ++i) n *= kUniqueNameAlphabet.size();
    return n;
}();

// Mixes all bits, so nearby inputs such as successive pids give unrelated results. Unsigned
// overflow wraps and is intended.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

struct Generator {
    std::mutex mu;
    pid_t owner = -1;
    std::uint64_t start = 0;
    std::uint64_t counter = 0;

    void reseed(pid_t pid) {
        std::uint64_t h = splitmix(static_cast<std::uint64_t>(pid));
        const auto mono = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
        h = splitmix(h ^ static_cast<std::uint64_t>(mono));
        h = splitmix(h ^ static_cast<std::uint64_t>(wall));
        std::uint64_t rnd = 0;
        // GRND_NONBLOCK returns an error instead of waiting for the random source; the seed then
        // rests on the pid, the clocks and the address below.
        if (::getrandom(&rnd, sizeof rnd, GRND_NONBLOCK) == sizeof rnd) h = splitmix(h ^ rnd);
        h = splitmix(h ^ reinterpret_cast<std::uintptr_t>(&rnd));
        start = h % kSpace;
        counter = 0;
        owner = pid;
    }
};

Generator& generator() {
    static Generator g;
    return g;
}

}  // namespace

std::string unique_name() {
    Generator& g = generator();
    std::uint64_t v;
    {
        std::lock_guard lock(g.mu);
        const pid_t pid = ::getpid();
        // The owner check and the counter step share one lock, so threads cannot reseed twice or
        // draw the same value.
        if (pid != g.owner) g.reseed(pid);  // first use, or a forked child
        v = (g.start + g.counter++) % kSpace;
    }
    std::string out(kUniqueNameLength, '_');
    const auto base = kUniqueNameAlphabet.size();
    // Writes v in base 37 from the last character backwards, with '_' as digit zero: 38 is 1 * 37
    // + 1 and gives "________00".
    for (int i = kUniqueNameLength - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kUniqueNameAlphabet[v % base];
        v /= base;
    }
    return out;
}

}  // namespace zorp
