// Real and fixed clocks (see clock.h).
#include "platform/clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace zorp {

LocalDateTime RealClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    LocalDateTime t;
    // tm_year counts from 1900 and tm_mon from 0.
    t.date = CivilDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
    t.millisecond = static_cast<int>(ts.tv_nsec / 1'000'000);
    return t;
}

std::int64_t RealClock::monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::sleep_for(std::chrono::milliseconds d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

FixedClock::FixedClock(LocalDateTime start) : now_(start) {}

void FixedClock::advance(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    mono_ms_ += d.count();
    // An empty reading stays empty, but the monotonic scale has already moved, so timeouts still
    // run out.
    if (!now_.empty()) now_ = add_ms(now_, d.count());
}

bool wait_until(Clock& clock, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
    // With a poll of 0 a FixedClock would never advance, and a condition that stays false would
    // loop for ever.
    if (poll.count() <= 0) poll = std::chrono::milliseconds(1);
    const std::int64_t deadline = clock.monotonic_ms() + timeout.count();
    for (;;) {
        if (condition()) return true;
        const std::int64_t left = deadline - clock.monotonic_ms();
        if (left <= 0) return false;
        // The last sleep is cut to the time left, so the condition is tested once more at the
        // deadline: with a timeout of 600 and a poll of 250, a FixedClock sleeps 250, 250 and 100,
        // and tests four times.
        clock.sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, poll.count())));
    }
}

}  // namespace zorp
