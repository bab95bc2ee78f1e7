// The waiting policy of refused locks (lock_wait.h).
#include "engine/io/lock_wait.h"

#include "engine/io/file.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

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

namespace {

// After this long a waiter that takes turns polls briskly again: of the processes waiting
// for one lock, the one that has waited longest tries most often and so most likely gets it.
constexpr std::chrono::milliseconds kAgedAfter{8 * kMaxPause};
constexpr std::chrono::milliseconds kAgedPause{2};

// A timed wait that sees others get on is extended, up to this many times its limit.
constexpr int kMostExtended = 10;

// The refused first attempt made, tries again as `wait` says, pauses from `first` growing.
// `moved` (may be empty) says whether the holders have changed what the lock guards since it
// was last asked: a timed wait then counts its limit from there, for a waiter must not give
// up while the lock passes from one user to the next (its turn is coming).
bool keep_trying(const LockWait& wait, const std::function<bool()>& attempt,
                 std::chrono::milliseconds first, bool ages,
                 const std::function<bool()>& moved = {}) {
    Clock& clock = wait.clock != nullptr ? *wait.clock : real_clock();
    const std::int64_t start = clock.monotonic_ms();
    std::int64_t deadline = start + wait.limit.count();
    const std::int64_t last_deadline = start + kMostExtended * wait.limit.count();
    auto pause = first;
    for (int tries = 0;; ++tries) {
        if (wait.kind == LockWait::Kind::Tries && tries >= wait.tries) return false;
        auto next = jittered(pause);
        if (wait.kind == LockWait::Kind::Timed) {
            if (moved && moved())
                deadline = std::min(last_deadline, clock.monotonic_ms() + wait.limit.count());
            const std::int64_t left = deadline - clock.monotonic_ms();
            if (left <= 0) return false;
            next = std::min(next, std::chrono::milliseconds(left));
        }
        clock.sleep_for(next);
        pause = std::min(pause * 2, kMaxPause);
        if (ages && clock.monotonic_ms() - start >= kAgedAfter.count()) pause = kAgedPause;
        if (attempt()) return true;
    }
}

}  // namespace

bool wait_for_lock(const LockWait& wait, const std::function<bool()>& attempt) {
    if (attempt()) return true;
    return keep_trying(wait, attempt, std::chrono::milliseconds(1), false);
}

bool wait_for_lock(const LockWait& wait, File& file, const std::function<bool()>& attempt) {
    if (attempt()) return true;
    // A slot drawn from the pid, so that waiters seldom probe past each other.
    const std::uint64_t start = static_cast<std::uint64_t>(::getpid()) % kWaitSlots;
    std::uint64_t slot = 0;
    for (std::uint64_t i = 0; i < kWaitSlots && slot == 0; ++i) {
        const std::uint64_t at = kWaitBase + (start + i) % kWaitSlots;
        if (file.try_lock(at, 1)) slot = at;
    }
    struct Leave {
        File& file;
        std::uint64_t slot;
        ~Leave() {
            try {
                if (slot != 0) file.unlock(slot, 1);
            } catch (...) {
                // closing the file drops it anyway
            }
        }
    } leave{file, slot};
    // Others waiting already: join them at their pace rather than overtake them with short
    // first pauses. (Testing the whole area drops our own slot too: it is taken again.)
    bool others = false;
    if (slot != 0) {
        others = !file.try_lock(kWaitBase, kWaitSlots);
        if (!others) file.unlock(kWaitBase, kWaitSlots);
        if (!file.try_lock(slot, 1)) leave.slot = 0;
    }
    // Progress shows in the file's first bytes: a table's record count and date, a memo
    // file's next free block, an index file's change counter.
    std::string seen(32, '\0'), now(32, '\0');
    auto read_head = [&](std::string& into) {
        try {
            into.resize(file.read_at(0, into.data(), 32));
        } catch (...) {
            into.clear();
        }
    };
    read_head(seen);
    auto moved = [&] {
        now.resize(32);
        read_head(now);
        if (now == seen) return false;
        seen.swap(now);
        return true;
    };
    return keep_trying(wait, attempt, others ? kMaxPause : std::chrono::milliseconds(1), true,
                       moved);
}

void give_waiters_a_turn(File& file, const LockWait& wait) {
    Clock& clock = wait.clock != nullptr ? *wait.clock : real_clock();
    const std::int64_t until = clock.monotonic_ms() + 2 * kMaxPause.count();
    while (!file.try_lock(kWaitBase, kWaitSlots)) {
        if (clock.monotonic_ms() >= until) return;
        clock.sleep_for(std::chrono::milliseconds(1));
    }
    file.unlock(kWaitBase, kWaitSlots);
}

const LockWait& default_lock_wait() {
    static const LockWait wait;
    return wait;
}

}  // namespace zorp::engine::io
