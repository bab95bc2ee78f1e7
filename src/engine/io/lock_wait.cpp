// The waiting policy of refused locks (lock_wait.h).
#include "engine/io/lock_wait.h"

#include <algorithm>
#include <random>

namespace zorp::engine::io {
namespace {

// A pause of about `nominal`: uniformly between half and one and a half of it.
std::chrono::milliseconds jittered(std::chrono::milliseconds nominal) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    const auto n = nominal.count();
    if (n <= 1) return nominal;
    std::uniform_int_distribution<long long> d(n / 2, n + n / 2);
    return std::chrono::milliseconds(d(rng));
}

}  // namespace

LockWait LockWait::extra_tries(int n) {
    LockWait w;
    w.kind = Kind::Tries;
    w.tries = std::max(0, n);
    return w;
}

LockWait LockWait::timed(std::chrono::milliseconds limit) {
    LockWait w;
    w.kind = Kind::Timed;
    w.limit = std::max(std::chrono::milliseconds(0), limit);
    return w;
}

LockWait LockWait::automatic() {
    LockWait w;
    w.kind = Kind::Automatic;
    return w;
}

std::string LockWait::describe() const {
    switch (kind) {
        case Kind::Tries:
            return tries == 0 ? "no retry" : std::to_string(tries) + " more tries";
        case Kind::Timed: {
            const auto ms = limit.count();
            if (ms % 1000 == 0) return "waited " + std::to_string(ms / 1000) + " s";
            return "waited " + std::to_string(ms) + " ms";
        }
        case Kind::Automatic:
            break;
    }
    return "waited until granted";
}

bool wait_for_lock(const LockWait& wait, const std::function<bool()>& attempt) {
    if (attempt()) return true;
    Clock& clock = wait.clock != nullptr ? *wait.clock : real_clock();
    const std::int64_t deadline = clock.monotonic_ms() + wait.limit.count();
    auto pause = std::chrono::milliseconds(1);
    for (int tries = 0;; ++tries) {
        if (wait.kind == LockWait::Kind::Tries && tries >= wait.tries) return false;
        auto next = jittered(pause);
        if (wait.kind == LockWait::Kind::Timed) {
            const std::int64_t left = deadline - clock.monotonic_ms();
            if (left <= 0) return false;
            next = std::min(next, std::chrono::milliseconds(left));
        }
        clock.sleep_for(next);
        pause = std::min(pause * 2, kMaxPause);
        if (attempt()) return true;
    }
}

const LockWait& default_lock_wait() {
    static const LockWait wait;
    return wait;
}

}  // namespace zorp::engine::io
