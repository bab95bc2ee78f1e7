// Fault injection for the disk layer: tests make the Nth write, sync, rename, unlink or
// truncate of the process fail with an errno of their choice (EIO, ENOSPC), and sweep N over
// every call of a workload. Every disk operation of the engine (DiskFile, the folder helpers
// below, the commit journal) asks inject() first; with nothing armed that is one atomic load.
#pragma once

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

}  // namespace zorp::engine::io::fault
