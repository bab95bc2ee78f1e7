// Starting programs without waiting (see process.h).
#include "platform/process.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include <signal.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zorp {
namespace {

// A normal exit gives the program's own code. Death by a signal gives 128 plus its number, as
// shells report it: SIGKILL, 9, becomes 137.
int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// The source is left with pid -1, so its destructor does not wait and only one object reaps the
// child.
StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), exit_code_(other.exit_code_) {}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept {
    if (this != &other) {
        // Blocks until the child held so far has ended; once pid_ is overwritten it could no
        // longer be reaped here.
        wait();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        exit_code_ = other.exit_code_;
    }
    return *this;
}

// Blocks until the child ends, unless it was already reaped or detach() gave it up.
StartedProcess::~StartedProcess() {
    wait();
}

void StartedProcess::kill(int signal) {
    // After reaping, the system may give the number to another process, and kill with pid -1 would
    // signal every process it is allowed to reach.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

void StartedProcess::detach() {
    if (pid_ <= 0 || reaped_) return;
    // The thread copies the pid because it may outlive this object. It still has to wait for the
    // child, which would otherwise remain a zombie.
    std::thread([pid = pid_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // Makes the destructor return at once. From here on finished() answers true even while the
    // program runs.
    pid_ = -1;
}

bool StartedProcess::finished() {
    if (reaped_) return true;
    if (pid_ <= 0) return true;
    int status = 0;
    // WNOHANG returns 0 at once while the child is still running, which ends in false below.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        exit_code_ = status_code(status);
        return true;
    }
    if (r < 0) {  // not our child any more (reaped elsewhere)
        reaped_ = true;
        return true;
    }
    return false;
}

int StartedProcess::wait() {
    if (reaped_ || pid_ <= 0) return exit_code_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Set even when waitpid failed, so that later calls return the stored code without waiting
    // again; exit_code_ then keeps its earlier value.
    reaped_ = true;
    if (r == pid_) exit_code_ = status_code(status);
    return exit_code_;
}

StartedProcess start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir,
                             const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string wd = working_dir.empty() ? std::string(".") : path::resolve(working_dir);
    if (!path::is_dir(wd))
        throw Error(
            err::kFileNotFound,
            "Cannot start program " + text::cp1252(program) + ": working folder does not exist",
            text::cp1252(working_dir));

    // Relative and absolute programs are taken from the working folder (found without case);
    // a bare name not found there is searched on PATH.
    std::string exe;
    bool search_path = false;
    const bool has_sep = program.find_first_of("/\\") != std::string::npos;
    const std::string local = path::join(wd, program);
    if (has_sep || path::exists(local)) {
        exe = local;
        if (!path::exists(exe))
            throw Error(err::kFileNotFound,
                        "Cannot start program " + text::cp1252(program) + ": not found",
                        text::cp1252(exe));
    } else {
        exe = program;
        search_path = true;
    }

    std::vector<std::string> argv_s;
    argv_s.push_back(exe);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // Pointers are taken only once argv_s is complete, since a growing vector moves its strings
    // and would leave them dangling. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    // `vars` holds the values and `order` the place where each name first appeared. The caller's
    // entries win: A=1, B=2 with A=3, C=4 added gives A=3, B=2, C=4.
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        const std::string name = kv.substr(0, eq);
        if (!vars.count(name)) order.push_back(name);
        vars[name] = eq == std::string::npos ? std::string() : kv.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (!vars.count(name)) order.push_back(name);
        vars[name] = value;
    }
    std::vector<std::string> env_s;
    for (const auto& name : order) env_s.push_back(name + "=" + vars[name]);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child only; the working folder of this process, shared by all its
    // threads, stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, wd.c_str());
    pid_t pid = -1;
    const int rc =
        search_path ? ::posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data())
                    : ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the reason comes from `rc` and not from
    // errno.
    if (rc != 0) {
        const int number = rc == ENOENT   ? err::kFileNotFound
                           : rc == EACCES ? err::kAccessDenied
                                          : err::kGeneric;
        throw Error(number, "Cannot start program " + text::cp1252(program), std::strerror(rc));
    }
    return StartedProcess(pid);
}

}  // namespace zorp
