// Processes: starting a program without waiting (posix_spawn), as the maintenance steps start the
// update archive and the XML component's installer, and then poll for files it writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace zorp {

// A started child process, owned: the handle reaps it. Destroying a handle whose child still
// runs waits for the child; detach() lets it run on unobserved (it is still reaped when it
// ends, so no zombie is left). Move-only.
class StartedProcess {
  public:
    StartedProcess() = default;  // no child
    explicit StartedProcess(pid_t pid) : pid_(pid) {}
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess& operator=(StartedProcess&& other) noexcept;
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    ~StartedProcess();

    pid_t pid() const { return pid_; }  // -1 when there is no child
    // Whether it has ended (reaps it when so; exit_code() then holds its status).
    bool finished();
    // Waits for it to end and returns its exit code (128 + signal when killed by one).
    int wait();
    int exit_code() const { return exit_code_; }
    // Sends `signal` unless the child has been reaped already.
    void kill(int signal);
    // Gives the child up: it runs on and is reaped in the background when it ends.
    void detach();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Starts `program` with `args` (not including the program name) in the folder `working_dir`,
// without waiting. `program` is an OS path: relative ones are taken from `working_dir` (found
// without case, path::join); a bare name not found there is searched on PATH. The child gets
// this process's environment plus `env` (NAME, value). A program that cannot be started
// (missing, not executable, bad working folder) throws zorp::Error 1 or 1705 whose message names
// the program. The caller polls or waits through the result, or detaches it to let it run.
[[nodiscard]] StartedProcess start_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace zorp
