// LockWait: how long a refused lock is tried again before the operation gives up. One policy
// for every lock the engine takes between processes (records, the append header, whole tables,
// index and memo files, a container being changed, a journal being committed), set per session
// by SET REPROCESS and by the command line's --lock-timeout (see docs/architecture.md).
//
// The default is a bounded wait of a few seconds: a lock held for one statement is free again
// within milliseconds, a lock held by a user's open transaction is not worth waiting for
// longer. Pauses between tries start at a millisecond and grow to kMaxPause, each drawn at
// random around its nominal length so that waiting processes do not retry in step.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zorp::engine::io {

inline constexpr std::chrono::milliseconds kDefaultLockWait{5000};
inline constexpr std::chrono::milliseconds kMaxPause{16};

struct LockWait {
    enum class Kind {
        Tries,      // `tries` more attempts after the first refusal (SET REPROCESS TO n)
        Timed,      // attempts until `limit` has passed (SET REPROCESS TO n SECONDS)
        Automatic,  // attempts until the lock is granted (SET REPROCESS TO AUTOMATIC)
    };
    Kind kind = Kind::Timed;
    int tries = 0;
    std::chrono::milliseconds limit = kDefaultLockWait;
    // The clock that measures and sleeps; null: the machine's. Tests give a FixedClock.
    Clock* clock = nullptr;

    static LockWait extra_tries(int n);
    static LockWait timed(std::chrono::milliseconds limit);
    static LockWait automatic();

    // "5 seconds", "3 more tries", "until granted": for messages after a wait that failed.
    std::string describe() const;
};

// Calls `attempt` until it returns true or `wait` is over. Returns whether it succeeded; the
// first attempt is made at once, and a timed wait makes one last attempt at its deadline.
bool wait_for_lock(const LockWait& wait, const std::function<bool()>& attempt);

// The policy of code that is given none (the default above).
const LockWait& default_lock_wait();

class File;

// Taking turns. Polling alone is unfair: a process that releases a lock and takes it again
// at once (the next statement, the next transaction) nearly always wins against processes
// that sleep between tries, and they starve. So a process refused a lock of `file` shows that
// it waits by holding a byte of the file's waiting area (kWaitBase, beyond every xBase lock
// byte and the use slots) while it waits; and a process that has released its locks of a file
// gives such waiters a turn (give_waiters_a_turn) before it locks there again.
inline constexpr std::uint64_t kWaitBase = 0x100000000ULL + 1024;
inline constexpr std::uint64_t kWaitSlots = 512;
// A timed wait here counts its limit from the last change it saw of the file's first bytes
// (another user appended, wrote a memo, changed the index: the lock is passing on), up to ten
// times the limit in all, so that under a long queue of writers a waiter keeps its place.
bool wait_for_lock(const LockWait& wait, File& file, const std::function<bool()>& attempt);
// Pauses while another process waits for a lock of `file`, for at most about two of the
// waiters' pauses (they find the lock free in that time); returns at once when nobody waits.
void give_waiters_a_turn(File& file, const LockWait& wait);

}  // namespace zorp::engine::io
