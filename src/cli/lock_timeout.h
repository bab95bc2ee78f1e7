// --lock-timeout SECONDS, shared by the commands that open shared tables: how long a refused
// lock is tried again (the session's SET REPROCESS, docs/architecture.md).
#pragma once

#include "engine/io/lock_wait.h"
#include "platform/error.h"

#include <chrono>

namespace zorp::cli {

inline engine::io::LockWait lock_wait_of_seconds(double seconds) {
    if (!(seconds >= 0) || seconds > 86400.0)
        throw Error(err::kGeneric, "--lock-timeout takes seconds from 0 to 86400");
    return engine::io::LockWait::timed(
        std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5)));
}

}  // namespace zorp::cli
