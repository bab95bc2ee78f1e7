// Fault injection (fault.h).
#include "engine/io/fault.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace zorp::engine::io::fault {
namespace {

// Counts disk operations by kind and makes one chosen call fail, and separately keeps an ordered
// list of changes. arm() picks the call and inject() counts and decides, using atomics alone; the
// list is guarded by a mutex. kOps must equal the number of Op values, which index counts.
constexpr int kOps = 5;
std::atomic<long> counts[kOps];
std::atomic<int> armed_op{-1};
std::atomic<long> armed_nth{0};
std::atomic<int> armed_error{0};
std::atomic<bool> recording_on{false};
std::mutex recorded_mutex;
std::vector<Change> recorded;

}  // namespace

void arm(Op op, long nth, int error) {
    reset();
    armed_nth = nth;
    armed_error = error;
    // Set last, after reset() disarmed the old fault, so inject() does not match the operation
    // before its number and error are in place.
    armed_op = static_cast<int>(op);
}

void reset() {
    armed_op = -1;
    for (auto& c : counts) c = 0;
}

long count(Op op) {
    return counts[static_cast<int>(op)].load();
}

int inject(Op op) {
    const long n = counts[static_cast<int>(op)].fetch_add(1, std::memory_order_relaxed) + 1;
    if (armed_op.load(std::memory_order_relaxed) != static_cast<int>(op)) return 0;
    // Only the call with exactly this number fails; later ones succeed again.
    if (n != armed_nth.load()) return 0;
    const int error = armed_error.load();
    // _Exit runs no destructors or exit handlers, as with a kill.
    if (error == kKill) std::_Exit(kKilledStatus);
    return error;
}

void start_recording() {
    std::lock_guard<std::mutex> hold(recorded_mutex);
    recorded.clear();
    recording_on = true;
}

std::vector<Change> stop_recording() {
    std::lock_guard<std::mutex> hold(recorded_mutex);
    recording_on = false;
    return std::move(recorded);
}

bool recording() {
    return recording_on.load(std::memory_order_relaxed);
}

void note(Change change) {
    std::lock_guard<std::mutex> hold(recorded_mutex);
    // Checked again under the lock, since recording may have stopped after the caller asked
    // recording().
    if (recording_on) recorded.push_back(std::move(change));
}

}  // namespace zorp::engine::io::fault
