// Runs the built `zorp` program with arguments (a shell command line) and collects its exit
// status, standard output and standard error, for end-to-end tests.
#pragma once

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace zorp::testing {

struct Outcome {
    int status = -1;  // exit status; -1 when it could not run or was killed
    std::string out, err;
};

inline Outcome run_zorp(const std::string& args, const std::string& scratch_folder) {
    Outcome r;
    const std::string err = scratch_folder + "/zorp_stderr.txt";
    const std::string cmd = std::string(ZORP_BINARY_DIR) + "/src/cli/zorp " + args + " 2>" + err;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(err, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
}

}  // namespace zorp::testing
