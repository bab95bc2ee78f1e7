#include "engine/io/lock_wait.h"

#include "engine/io/file.h"

#include <gtest/gtest.h>

namespace io = zorp::engine::io;
using std::chrono::milliseconds;

namespace {

zorp::FixedClock fresh_clock() {
    return zorp::FixedClock(zorp::LocalDateTime{});
}

// Counts attempts; grants the lock at attempt `granted_at` (0: never).
struct Holder {
    int granted_at = 0;
    int attempts = 0;
    bool operator()() { return ++attempts == granted_at; }
};

}  // namespace

TEST(LockWait, EachPolicyTriesAsLongAsItSays) {
    struct Case {
        const char* name;
        io::LockWait wait;
        int granted_at;
        bool granted;
        int attempts;  // -1: not checked
    };
    const Case cases[] = {
        {"no retry, refused", io::LockWait::extra_tries(0), 2, false, 1},
        {"three retries, granted on the last", io::LockWait::extra_tries(3), 4, true, 4},
        {"three retries, granted too late", io::LockWait::extra_tries(3), 5, false, 4},
        {"automatic, granted late", io::LockWait::automatic(), 500, true, 500},
        {"timed, granted in time", io::LockWait::timed(milliseconds(1000)), 20, true, 20},
        {"timed, never granted", io::LockWait::timed(milliseconds(1000)), 0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorp::FixedClock clock = fresh_clock();
        io::LockWait wait = c.wait;
        wait.clock = &clock;
        Holder h{c.granted_at};
        EXPECT_EQ(io::wait_for_lock(wait, std::ref(h)), c.granted);
        if (c.attempts >= 0) {
            EXPECT_EQ(h.attempts, c.attempts);
        }
    }
}

TEST(LockWait, TimedWaitEndsAtItsDeadlineWithShortGrowingPauses) {
    zorp::FixedClock clock = fresh_clock();
    io::LockWait wait = io::LockWait::timed(milliseconds(2000));
    wait.clock = &clock;
    std::vector<std::int64_t> at;
    EXPECT_FALSE(io::wait_for_lock(wait, [&] {
        at.push_back(clock.monotonic_ms());
        return false;
    }));
    ASSERT_GE(at.size(), 100u);  // pauses stay short: many tries within the wait
    EXPECT_EQ(at.front(), 0);
    EXPECT_EQ(at.back(), 2000);  // the last try is made at the deadline, not after it
    for (std::size_t i = 1; i < at.size(); ++i)
        EXPECT_LE(at[i] - at[i - 1], (io::kMaxPause * 3 / 2).count());
    EXPECT_LT(at[3] - at[0], 20);  // the first pauses are a few milliseconds
}

// A waiter whose lock passes from one user to the next (the file it waits for changes) keeps
// waiting past its limit, up to ten times it; one that sees nothing move gives up at it.
TEST(LockWait, ATimedWaitLastsWhileOthersGetOn) {
    struct Case {
        const char* name;
        bool others_write;
        std::int64_t granted_after_ms;  // -1: never
        bool granted;
        std::int64_t gave_up_by_ms;  // the clock when the wait ended unsuccessfully
    };
    const Case cases[] = {
        {"others get on, granted after 3 limits", true, 3000, true, 0},
        {"nothing moves, refused at the limit", false, 3000, false, 1000},
        {"others get on forever, refused at ten limits", true, -1, false, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorp::FixedClock clock = fresh_clock();
        io::LockWait wait = io::LockWait::timed(milliseconds(1000));
        wait.clock = &clock;
        auto file = io::memory_file("t.fpt");
        file->write_at(0, "\0\0\0\0", 4);
        const std::int64_t start = clock.monotonic_ms();
        std::uint32_t next_free = 0;
        const bool granted = io::wait_for_lock(wait, *file, [&] {
            const std::int64_t waited = clock.monotonic_ms() - start;
            if (c.others_write) {
                ++next_free;  // another user's memo went in
                file->write_at(0, &next_free, sizeof next_free);
            }
            return c.granted_after_ms >= 0 && waited >= c.granted_after_ms;
        });
        EXPECT_EQ(granted, c.granted);
        if (!c.granted) {
            EXPECT_LE(clock.monotonic_ms() - start, c.gave_up_by_ms);
            EXPECT_GE(clock.monotonic_ms() - start, c.gave_up_by_ms - 20);
        }
    }
}
