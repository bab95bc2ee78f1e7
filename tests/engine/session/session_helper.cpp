// session_helper: the other process of the sharing and crash tests.
//
//   session_helper hold TABLE exclusive|shared READY   open, create READY, wait to be killed
//   session_helper lock TABLE RECNO READY [RELEASE]    lock a row shared, create READY, wait
//                                                      (for RELEASE to appear, then unlock)
//   session_helper append TABLE COUNT PREFIX           append COUNT rows, CODE = PREFIX + n
//   session_helper crash FOLDER POINT                  one transaction (crash_fixture.h), killed
//                                                      by SIGKILL at commit step POINT (0: none);
//                                                      prints "points N" when it completes
//   session_helper single FOLDER POINT exclusive|shared  the single writes of crash_fixture.h,
//                                                      killed at commit step POINT (0: none);
//                                                      prints "points N" when it completes
//   session_helper stall FOLDER READY                  one transaction, stopped in the middle
//                                                      of writing its files: creates READY and
//                                                      waits to be killed
//   session_helper loop FOLDER PROGRESS                transactions one after another, forever;
//                                                      after each commit PROGRESS holds how
//                                                      many have committed (replaced whole)
#include "crash_fixture.h"
#include "engine/session/journal.h"
#include "engine/session/session.h"
#include "platform/error.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace zorp::engine;
using namespace zorp::engine::session;

namespace {

long g_kill_at = 0;
long g_points = 0;
const char* g_ready = nullptr;

void count_or_die(const char*) {
    ++g_points;
    if (g_points == g_kill_at) std::raise(SIGKILL);
}

[[noreturn]] void wait_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void touch(const std::string& path) {
    std::ofstream(path) << "ready\n";
}

// At the second write into the tables (so some are written, some not): stop there.
void stall_while_applying(const char* point) {
    if (std::strcmp(point, "apply.write") != 0 || ++g_points < 2) return;
    touch(g_ready);
    wait_forever();
}

int usage() {
    std::fprintf(stderr,
                 "usage: session_helper hold TABLE exclusive|shared READY\n"
                 "       session_helper lock TABLE RECNO READY [RELEASE]\n"
                 "       session_helper append TABLE COUNT PREFIX\n"
                 "       session_helper crash FOLDER POINT\n"
                 "       session_helper single FOLDER POINT exclusive|shared\n"
                 "       session_helper stall FOLDER READY\n"
                 "       session_helper loop FOLDER PROGRESS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) return usage();
    const std::string cmd = argv[1];
    try {
        Session session;
        session.settings().reprocess = zorp::engine::io::LockWait::automatic();
        if (cmd == "hold" && argc == 5) {
            UseOptions o;
            o.mode =
                std::strcmp(argv[3], "exclusive") == 0 ? OpenMode::Exclusive : OpenMode::Shared;
            session.use(argv[2], o);
            touch(argv[4]);
            wait_forever();
        }
        if (cmd == "lock" && (argc == 5 || argc == 6)) {
            UseOptions o;
            o.mode = OpenMode::Shared;
            WorkArea& a = session.use(argv[2], o);
            a.go(static_cast<std::uint32_t>(std::stoul(argv[3])));
            if (!a.lock_record()) return 3;
            touch(argv[4]);
            if (argc == 6) {
                while (!std::ifstream(argv[5]))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                a.unlock();
            }
            wait_forever();
        }
        if (cmd == "append" && argc == 5) {
            UseOptions o;
            o.mode = OpenMode::Shared;
            WorkArea& a = session.use(argv[2], o);
            const long count = std::stol(argv[3]);
            const int code = a.table().field("CODE");
            for (long i = 1; i <= count; ++i) {
                a.append_blank();
                a.replace(code, Value::character(std::string(argv[4]) + std::to_string(i)));
            }
            return 0;
        }
        if (cmd == "stall" && argc == 4) {
            g_ready = argv[3];
            journal::set_crash_hook(stall_while_applying);
            crash_fixture::run_transaction(session, argv[2]);
            return 3;  // never stalled
        }
        if (cmd == "crash" && argc == 4) {
            g_kill_at = std::stol(argv[3]);
            journal::set_crash_hook(count_or_die);
            crash_fixture::run_transaction(session, argv[2]);
            std::printf("points %ld\n", g_points);
            return 0;
        }
        if (cmd == "single" && argc == 5) {
            g_kill_at = std::stol(argv[3]);
            journal::set_crash_hook(count_or_die);
            crash_fixture::run_single_writes(session, argv[2],
                                             std::strcmp(argv[4], "exclusive") == 0);
            std::printf("points %ld\n", g_points);
            return 0;
        }
        if (cmd == "loop" && argc == 4) {
            const std::string progress = argv[3], next = progress + ".new";
            for (long n = 1;; ++n) {
                crash_fixture::run_transaction(session, argv[2]);
                std::ofstream(next) << n << "\n";
                std::rename(next.c_str(), progress.c_str());
            }
        }
    } catch (const zorp::Error& e) {
        std::fprintf(stderr, "session_helper: error %d: %s %s\n", e.number(), e.message().c_str(),
                     e.details().c_str());
        return 1;
    }
    return usage();
}
