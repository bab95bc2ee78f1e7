// Clock: the one source of the current local date-time and of waiting. Nothing reads the real
// clock behind the Runtime's back (docs/architecture.md): code takes a Clock&. Tests use a
// FixedClock, whose sleep advances its reading instantly, so bounded waits and polling loops
// (for a control file, a pause) run in no time and deterministically.
#pragma once

#include "platform/datetime.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace zorp {

class Clock {
  public:
    virtual ~Clock() = default;
    // Current local date and time (civil fields, with milliseconds).
    virtual LocalDateTime now() = 0;
    // Milliseconds on a monotonic scale (arbitrary origin), for timeouts.
    virtual std::int64_t monotonic_ms() = 0;
    // Waits `d` (the real clock sleeps; the fixed clock advances itself by `d`).
    virtual void sleep_for(std::chrono::milliseconds d) = 0;

    CivilDate today() { return now().date; }
};

// The machine's local time (localtime_r) and steady clock.
class RealClock final : public Clock {
  public:
    LocalDateTime now() override;
    std::int64_t monotonic_ms() override;
    void sleep_for(std::chrono::milliseconds d) override;
};

// The machine's clock, for a program's main and for tables opened outside a session: code that
// is given a Clock uses that one instead.
Clock& real_clock();

// A settable clock for tests. now() returns the set reading; sleep_for and advance move both
// the reading and the monotonic scale forward; nothing really waits.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(LocalDateTime start);
    LocalDateTime now() override { return now_; }
    std::int64_t monotonic_ms() override { return mono_ms_; }
    void sleep_for(std::chrono::milliseconds d) override { advance(d); }

    void set(LocalDateTime t) { now_ = t; }
    void advance(std::chrono::milliseconds d);
    // Total time slept/advanced since construction.
    std::chrono::milliseconds slept() const { return std::chrono::milliseconds(mono_ms_); }

  private:
    LocalDateTime now_;
    std::int64_t mono_ms_ = 0;
};

// Polls `condition` every `poll` on `clock` until it holds or `timeout` has passed (bounded
// waits for a control file written by the update archive). Returns whether it held; checks once
// more at the deadline. Under a FixedClock it returns at once in real time.
bool wait_until(Clock& clock, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(250));

}  // namespace zorp
