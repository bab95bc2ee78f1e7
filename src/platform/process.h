// Processes: starting a program without waiting (posix_spawn), as the maintenance steps start the
// update archive and the XML component's installer, and then poll for files it writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace zorp {

struct StartedProcess {
    pid_t pid = -1;
    // Whether it has ended (reaps it when so; exit_code() then holds its status).
    bool finished();
    // Waits for it to end and returns its exit code (128 + signal when killed by one).
    int wait();
    int exit_code() const { return exit_code_; }

  private:
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Starts `program` with `args` (not including the program name) in the folder `working_dir`,
// without waiting. `program` is an OS path: relative ones are taken from `working_dir` (found
// without case, path::join); a bare name not found there is searched on PATH. The child gets
// this process's environment plus `env` (NAME, value). A program that cannot be started
// (missing, not executable, bad working folder) throws zorp::Error 1 or 1705 whose message names
// the program. The caller may poll or wait through the result or simply let it run.
StartedProcess start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir,
                             const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace zorp
