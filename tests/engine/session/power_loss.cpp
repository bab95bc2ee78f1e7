// Power-loss states (power_loss.h).
#include "power_loss.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace power_loss {
namespace fs = std::filesystem;
using zorp::engine::io::fault::Change;
using Kind = Change::Kind;

namespace {

// The length goes first, in the machine's own byte order, so paths and written data may hold any
// byte, zeros included. get_text reads it back on the same machine.
void put_text(std::ofstream& out, const std::string& s) {
    const std::uint64_t n = s.size();
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(s.data(), static_cast<std::streamsize>(n));
}

// False when the length or the bytes are cut short; an empty string is a length of 0 and succeeds.
bool get_text(std::ifstream& in, std::string& s) {
    std::uint64_t n = 0;
    if (!in.read(reinterpret_cast<char*>(&n), sizeof n)) return false;
    s.resize(static_cast<std::size_t>(n));
    return static_cast<bool>(in.read(s.data(), static_cast<std::streamsize>(n)));
}

// Changes only the given range and keeps the rest of the file. Writing past the end leaves a gap
// that reads as zeros, as when an earlier write was lost. The loop carries on after a short write.
void write_at(const std::string& path, std::uint64_t offset, const char* bytes, std::size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // its file is gone: nothing of it can survive
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Create:
            return "a creation";
        case Kind::Write:
            return "a write";
        case Kind::Truncate:
            return "a truncation";
        case Kind::Sync:
            return "a sync";
        case Kind::Rename:
            return "a rename";
        case Kind::Unlink:
            return "a removal";
        case Kind::SyncFolder:
            return "a folder sync";
    }
    return "?";
}

}  // namespace

// Runs the work in a child and brings its changes back through a temporary file. If the work
// throws, the child dies or the file ends inside a record, *ok is false and the result is empty.
Changes record(const std::function<void()>& work, bool* ok) {
    namespace fault = zorp::engine::io::fault;
    // The name is made before the fork so that both processes know it; each opens the file by
    // name, so the descriptor is not kept.
    char name[] = "/tmp/zorp_power_loss_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        Changes changes;
        try {
            fault::start_recording();
            work();
            changes = fault::stop_recording();
        } catch (...) {
            code = 1;
        }
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        for (const Change& c : changes) {
            const auto kind = static_cast<std::uint8_t>(c.kind);
            out.write(reinterpret_cast<const char*>(&kind), 1);
            out.write(reinterpret_cast<const char*>(&c.offset), sizeof c.offset);
            put_text(out, c.path);
            put_text(out, c.to);
            put_text(out, c.bytes);
        }
        // Closing first flushes the stream, so a failed last write is also seen by the test of
        // `out` and gives status 2.
        out.close();
        std::_Exit(out ? code : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Changes changes;
    std::ifstream in(name, std::ios::binary);
    for (;;) {
        Change c;
        std::uint8_t kind = 0;
        // Running out of data here, between records, is the normal end; running out further on
        // means a broken record.
        if (!in.read(reinterpret_cast<char*>(&kind), 1)) break;
        c.kind = static_cast<Kind>(kind);
        if (!in.read(reinterpret_cast<char*>(&c.offset), sizeof c.offset) ||
            !get_text(in, c.path) || !get_text(in, c.to) || !get_text(in, c.bytes)) {
            *ok = false;
            break;
        }
        changes.push_back(std::move(c));
    }
    std::remove(name);
    return *ok ? changes : Changes{};
}

// Cuts just before a write are left out, as the next point covers them with its writes still
// pending. Create, Write, Write, Sync gives 0, 3 and 4, the last being a cut after everything.
std::vector<std::size_t> cut_points(const Changes& changes) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind != Kind::Write) out.push_back(i);
    out.push_back(changes.size());
    return out;
}

// Replays the changes before `at` over a fresh copy of the starting folder, at the paths used in
// recording. Creations, renames, removals and truncations take effect at once; written data is
// held back until a sync or truncation settles it. What is still pending at the cut is dropped by
// variant 0, kept whole by variant 1 and decided write by write by the others.
void cut(const Changes& changes, std::size_t at, int variant) {
    // The writes of each file (by its current name) made since its last sync.
    std::map<std::string, std::vector<const Change*>> pending;
    auto settle = [&](const std::string& path) {
        auto it = pending.find(path);
        if (it == pending.end()) return;
        for (const Change* w : it->second)
            write_at(path, w->offset, w->bytes.data(), w->bytes.size());
        pending.erase(it);
    };
    for (std::size_t i = 0; i < at && i < changes.size(); ++i) {
        const Change& c = changes[i];
        std::error_code ec;
        switch (c.kind) {
            case Kind::Create:
                pending.erase(c.path);
                std::ofstream(c.path, std::ios::binary | std::ios::trunc);
                break;
            case Kind::Write:
                pending[c.path].push_back(&c);
                break;
            case Kind::Truncate:
                // Earlier writes go in before the file is resized; put in afterwards, they could
                // make it longer again. For a truncation, `offset` is the new length.
                settle(c.path);
                fs::resize_file(c.path, c.offset, ec);
                break;
            case Kind::Sync:
                settle(c.path);
                break;
            case Kind::Rename: {
                // Unsynced writes follow the file to its new name, so a file renamed before its
                // sync can still lose its contents. Those of the replaced file are erased first,
                // since insert would not overwrite an existing key.
                auto moved = pending.extract(c.path);
                pending.erase(c.to);
                fs::rename(c.path, c.to, ec);
                if (!moved.empty()) {
                    moved.key() = c.to;
                    pending.insert(std::move(moved));
                }
                break;
            }
            case Kind::Unlink:
                pending.erase(c.path);
                fs::remove(c.path, ec);
                break;
            case Kind::SyncFolder:
                break;
        }
    }
    if (variant == 0) return;
    // The seed depends only on the cut and the variant, and the map is walked in path order, so a
    // failing state can be made again from its description.
    std::minstd_rand rng(static_cast<unsigned>(at * 7919 + static_cast<std::size_t>(variant)));
    for (auto& [path, writes] : pending) {
        for (const Change* w : writes) {
            if (variant == 1) {
                write_at(path, w->offset, w->bytes.data(), w->bytes.size());
                continue;
            }
            // Of six rolls, 0 to 2 lose the write, 3 and 4 keep it whole and 5 may tear it.
            const unsigned roll = rng() % 6;
            if (roll < 3) continue;  // lost
            std::size_t n = w->bytes.size();
            if (roll == 5) {
                // Torn: only the sectors up to a 512-byte boundary inside the write.
                const std::uint64_t first = (w->offset / 512 + 1) * 512;
                // A write of 2000 bytes at 700 has its first boundary at 1024; with 2 more sectors
                // it is cut at 2048 and 1348 bytes survive. A boundary at or past the end leaves
                // the write whole.
                const std::uint64_t boundary = first + 512 * (rng() % 4);
                if (boundary < w->offset + n) n = static_cast<std::size_t>(boundary - w->offset);
            }
            write_at(path, w->offset, w->bytes.data(), n);
        }
    }
}

std::string describe(const Changes& changes, std::size_t at, int variant) {
    std::string s = "cut at " + std::to_string(at) + " of " + std::to_string(changes.size());
    // At the end of the list there is no next change to name.
    if (at < changes.size())
        s += std::string(" (before ") + kind_name(changes[at].kind) + " of " +
             fs::path(changes[at].path).filename().string() + ")";
    return s + ", variant " + std::to_string(variant);
}

}  // namespace power_loss
