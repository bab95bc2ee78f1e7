// Fault injection for the disk layer: tests make the Nth write, sync, rename, unlink or
// truncate of the process fail with an errno of their choice (EIO, ENOSPC), and sweep N over
// every call of a workload. Every disk operation of the engine (DiskFile, the folder helpers
// below, the commit journal) asks inject() first; with nothing armed that is one atomic load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::engine::io::fault {

enum class Op { Write, Sync, Rename, Unlink, Truncate };

// The error that ends the process at the armed call instead, before the call runs, as a kill
// would (exit status kKilledStatus): crash tests rerun the work over what it left.
inline constexpr int kKill = -1;
inline constexpr int kKilledStatus = 137;

// From now on, the `nth` call (1-based) of `op` fails with `error`; calls are counted from
// zero again. Only one fault is armed at a time.
void arm(Op op, long nth, int error);
// Nothing fails any more; the counts start again from zero.
void reset();
// Calls of `op` since the last arm() or reset().
long count(Op op);
// Called by each disk operation before it runs: 0, or the errno it must fail with.
int inject(Op op);

// Recording: while on, every disk change this process makes is noted in order once it has
// succeeded, so that tests can rebuild the states a power cut could leave behind (a file's
// writes are durable once it is synced; later ones may be lost, in part or torn).
struct Change {
    enum class Kind { Create, Write, Truncate, Sync, Rename, Unlink, SyncFolder };
    Kind kind = Kind::Write;
    std::string path;          // the file (the folder of SyncFolder)
    std::string to;            // Rename: the new name
    std::uint64_t offset = 0;  // Write: where; Truncate: the new size
    std::string bytes;         // Write: what
};
void start_recording();
std::vector<Change> stop_recording();
bool recording();
void note(Change change);  // called by the disk operations

}  // namespace zorp::engine::io::fault
