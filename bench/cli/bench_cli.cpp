// bench_cli: the statement path from the command line. The same rows go in through
// `zorp db exec --file SCRIPT` and through the sqlite3 shell reading the same statements:
//   - bulk: N INSERTs inside one transaction;
//   - plain: M INSERTs, each its own durable commit.
// Each side's table (one index on the key) is created before the timing; each run gets a new
// scratch folder. Both sides' row count and key sum are checked after every run. Prints the
// wall and CPU time of both programs (min and median of R runs) and the ratios ours / shell.
//
//   bench_cli [--rows N] [--plain M] [--runs R] [--dir PARENT] [--sqlite3 PROGRAM]
#include "common/bench_fair.h"
#include "engine/table/table.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zorp::bench::ScratchDir;

namespace {

struct Timing {
    double wall = 0, cpu = 0;
};

// Runs `argv` with stdin from `input` (when given) and stdout to /dev/null; exits on failure.
Timing run(const std::vector<std::string>& argv, const std::string& input = {}) {
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!input.empty()) {
            std::FILE* in = std::freopen(input.c_str(), "r", stdin);
            if (!in) _exit(126);
        }
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "failed (status " << status << "): " << argv[0] << " " << argv.back() << "\n";
        std::exit(1);
    }
    return t;
}

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The INSERTs of rows [0, n), one per line, the same for both programs but for the shell's
// ';' at the end of each statement (in our scripts a final ';' joins the next line).
std::string inserts(std::uint32_t n, const char* end) {
    std::string s;
    char line[128];
    for (std::uint32_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "INSERT INTO t VALUES (%u, 'name %u', %u.25)%s\n", i, i,
                      i % 1000, end);
        s += line;
    }
    return s;
}

std::uint64_t key_sum(std::uint32_t n) {
    return static_cast<std::uint64_t>(n) * (n - 1) / 2;
}

void check_ours(const fs::path& dir, std::uint32_t n) {
    auto t = zorp::engine::table::Table::open((dir / "t.dbf").string(),
                                              {zorp::engine::io::OpenMode::ReadOnly, false});
    std::uint64_t sum = 0;
    for (std::uint32_t r = 1; r <= t.record_count(); ++r)
        sum += static_cast<std::uint64_t>(t.decode(t.read_record(r).data(), 0).as_number());
    if (t.record_count() != n || sum != key_sum(n)) {
        std::cerr << "ours: " << t.record_count() << " rows, key sum " << sum << "; expected " << n
                  << ", " << key_sum(n) << "\n";
        std::exit(1);
    }
}

void check_peer(const fs::path& file, std::uint32_t n) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), sum(id) FROM t", -1, &st, nullptr);
    const bool ok = sqlite3_step(st) == SQLITE_ROW &&
                    sqlite3_column_int64(st, 0) == static_cast<sqlite3_int64>(n) &&
                    static_cast<std::uint64_t>(sqlite3_column_int64(st, 1)) == key_sum(n);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok) {
        std::cerr << "sqlite: wrong row count or key sum (expected " << n << ")\n";
        std::exit(1);
    }
}

struct Case {
    const char* name;
    std::uint32_t rows;
    bool one_transaction;
};

double min_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rows = 100000, plain = 1000;
    int runs = 3;
    std::string parent, shell = "sqlite3";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--plain" && i + 1 < argc)
            plain = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (a == "--sqlite3" && i + 1 < argc)
            shell = argv[++i];
        else {
            std::cout << "usage: bench_cli [--rows N] [--plain M] [--runs R] [--dir PARENT] "
                         "[--sqlite3 PROGRAM]\n";
            return a == "--help" ? 0 : 2;
        }
    }
    zorp::bench::print_cache_note();
    std::printf(
        "programs: %s, %s (default journal and synchronous settings: every commit "
        "durable)\n",
        ZORP_PROGRAM, shell.c_str());
    const Case cases[] = {{"bulk: INSERTs in one transaction", rows, true},
                          {"plain: INSERTs, each a durable commit", plain, false}};
    for (const Case& c : cases) {
        std::vector<double> ours_wall, ours_cpu, peer_wall, peer_cpu;
        for (int r = 0; r < runs; ++r) {
            ScratchDir dir("bench_cli", parent);
            const std::string begin = c.one_transaction ? "BEGIN TRANSACTION\n" : "";
            const std::string end = c.one_transaction ? "END TRANSACTION\n" : "";
            write_file(dir.path() / "ours.txt", begin + inserts(c.rows, "") + end);
            write_file(dir.path() / "peer.sql", zorp::bench::peer_cache_pragma() + ";\n" +
                                                    (c.one_transaction ? "BEGIN;\n" : "") +
                                                    inserts(c.rows, ";") +
                                                    (c.one_transaction ? "COMMIT;\n" : ""));
            run({ZORP_PROGRAM, "db", "exec", "--dir", dir.str(),
                 "CREATE TABLE t (id N(10), name C(20), amount N(8,2))", "USE t",
                 "INDEX ON id TAG id"});
            const fs::path peer_db = dir.path() / "peer.db";
            run({shell, peer_db.string(),
                 "CREATE TABLE t (id INTEGER, name TEXT, amount REAL); CREATE INDEX t_id ON "
                 "t(id)"});
            const Timing ours = run({ZORP_PROGRAM, "db", "exec", "--dir", dir.str(), "--file",
                                     (dir.path() / "ours.txt").string()});
            const Timing peer = run({shell, peer_db.string()}, (dir.path() / "peer.sql").string());
            check_ours(dir.path(), c.rows);
            check_peer(peer_db, c.rows);
            ours_wall.push_back(ours.wall);
            ours_cpu.push_back(ours.cpu);
            peer_wall.push_back(peer.wall);
            peer_cpu.push_back(peer.cpu);
        }
        std::printf("%s, %u rows, %d runs (min / median)\n", c.name, c.rows, runs);
        std::printf("  ours  wall %.3f / %.3f s, cpu %.3f / %.3f s\n", min_of(ours_wall),
                    median_of(ours_wall), min_of(ours_cpu), median_of(ours_cpu));
        std::printf("  shell wall %.3f / %.3f s, cpu %.3f / %.3f s\n", min_of(peer_wall),
                    median_of(peer_wall), min_of(peer_cpu), median_of(peer_cpu));
        std::printf("  ratio wall %.2f / %.2f, cpu %.2f / %.2f\n",
                    min_of(ours_wall) / min_of(peer_wall),
                    median_of(ours_wall) / median_of(peer_wall),
                    min_of(ours_cpu) / min_of(peer_cpu), median_of(ours_cpu) / median_of(peer_cpu));
    }
    return 0;
}
