/*
 * Checks that generated names have the right form and do not repeat within one thread, across
 * threads or across forked processes. The names are gathered in a set, which drops duplicates, so
 * a repeat shows as a failed insertion or as a final count below the number of names made.
 */
#include "platform/unique_name.h"

#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zorp {
namespace {

bool well_formed(const std::string& n) {
    if (n.size() != 10) return false;
    for (char c : n)
        if (kUniqueNameAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

TEST(UniqueName, TenCharactersFromTheAlphabet) {
    EXPECT_EQ(kUniqueNameAlphabet.size(), 37u);
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 50000; ++i) {
        const std::string n = unique_name();
        ASSERT_TRUE(well_formed(n)) << n;
        ASSERT_TRUE(seen.insert(n).second) << "repeated " << n;
        used.insert(n.begin(), n.end());
    }
    EXPECT_EQ(used.size(), 37u);  // every symbol appears (the last places cycle through all)
}

TEST(UniqueName, UniqueAcrossThreads) {
    // Each thread fills its own list, so the generator is the only thing they share. The outer
    // vector is sized beforehand and never grows, which keeps the captured references valid.
    std::vector<std::vector<std::string>> got(8);
    std::vector<std::thread> threads;
    for (auto& v : got)
        threads.emplace_back([&v] {
            for (int i = 0; i < 20000; ++i) v.push_back(unique_name());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 8u * 20000);
}

// Children forked at the same moment from a parent that has already used the generator (so
// they inherit its state): each must start its own walk.
TEST(UniqueName, UniqueAcrossProcessesStartedTogether) {
    (void)unique_name();
    constexpr int kChildren = 8, kEach = 20000;
    std::vector<int> fds;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(p[0]);
            std::string out;
            for (int i = 0; i < kEach; ++i) out += unique_name();
            const char* d = out.data();
            std::size_t left = out.size();
            while (left > 0) {
                // A pipe may accept only part of the data, so the loop advances by what was really
                // written.
                const ssize_t n = ::write(p[1], d, left);
                // _exit ends the child without running the exit handlers or flushing the output
                // buffers it inherited from the test program.
                if (n <= 0) ::_exit(1);
                d += n;
                left -= static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(p[1]);
        // The parent has just closed its copy of the write end; otherwise its read loop would
        // never see the end of the data.
        fds.push_back(p[0]);
        pids.push_back(pid);
    }
    std::set<std::string> all;
    for (int i = 0; i < kEach; ++i) all.insert(unique_name());  // the parent goes on too
    // The pipes are drained before any child is waited for. Each child writes 200000 bytes, more
    // than a pipe usually holds, so waiting first could leave both sides blocked.
    for (int fd : fds) {
        std::string in;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) in.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        // Names are sent without separators, so the total must be exact before cutting the text
        // every ten characters.
        ASSERT_EQ(in.size(), static_cast<std::size_t>(kEach) * 10);
        for (std::size_t i = 0; i < in.size(); i += 10) {
            const std::string name = in.substr(i, 10);
            ASSERT_TRUE(well_formed(name)) << name;
            all.insert(name);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Eight children and the parent make 9 x 20000 = 180000 different names.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kChildren + 1) * kEach);
}

}  // namespace
}  // namespace zorp
