// Kill sweeps over an installation: copy a folder tree, and run a body in a child process that
// is ended at the Nth call of a file operation (engine/io/fault.h), for tests that prove a run
// killed at any moment leaves its tables as before or after and that the next run finishes.
#pragma once

#include "engine/io/fault.h"
#include "platform/files.h"
#include "platform/path.h"

#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace zorp::testing {

inline void copy_tree(const std::string& from, const std::string& to) {
    files::make_dirs(to);
    for (const path::Entry& e : path::list(from)) {
        if (e.is_dir)
            copy_tree(e.path, to + "/" + e.name);
        else
            files::copy(e.path, to + "/" + e.name);
    }
}

// Runs `body` in a child armed to be killed at call `nth` of `op`. True when the child was
// killed there; false when it ended first (the body finished before that call).
inline bool run_killed(engine::io::fault::Op op, long nth, const std::function<void()>& body) {
    namespace fault = engine::io::fault;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        fault::arm(op, nth, fault::kKill);
        try {
            body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == fault::kKilledStatus;
}

}  // namespace zorp::testing
