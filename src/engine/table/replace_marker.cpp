// Replacement markers (replace_marker.h).
#include "engine/table/replace_marker.h"

#include "engine/io/lock_wait.h"
#include "platform/error.h"
#include "platform/text.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace zorp::engine::table::marker {
namespace fs = std::filesystem;

namespace {

// Keeps a multi-file replacement recoverable by means of a small text file listing its steps.
// write puts that marker in place already locked, finish carries out the steps and removes it, and
// finish_markers_naming finds markers left in a folder, waits for their lock and finishes them. A
// marker counts only if its closing "end" line is there; without it, finish removes the marker and
// touches nothing else. Steps may be run again after an interruption, which is why the marker goes
// last.
constexpr const char* kSuffix = ".replacing";

const char* keyword(Step::Kind kind) {
    switch (kind) {
        case Step::Kind::Rename:
            return "rename";
        case Step::Kind::Restore:
            return "restore";
        case Step::Kind::Drop:
            return "drop";
    }
    return "";
}

// Writes one line per step with tabs between the parts, then "end". Names are not escaped, so they
// must hold no tab or newline: a tab would add a part and make parse reject the whole marker.
std::string encode(const std::vector<Step>& steps) {
    std::string out;
    for (const Step& s : steps) {
        out += keyword(s.kind);
        out += '\t' + s.from;
        if (s.kind != Step::Kind::Drop) out += '\t' + s.to;
        out += '\n';
    }
    return out + "end\n";
}

std::string read_all(io::File& f) {
    std::string bytes(static_cast<std::size_t>(f.size()), '\0');
    // Cut to the bytes really read, so a short read leaves no zero padding for parse to see.
    bytes.resize(f.read_at(0, bytes.data(), bytes.size()));
    return bytes;
}

// Without an "end" line the steps read so far stay in the list but complete is false. A malformed
// line empties the list as well.
void parse(const std::string& text, std::vector<Step>& steps, bool& complete) {
    steps.clear();
    complete = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;  // a torn last line
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line == "end") {
            complete = true;
            break;
        }
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            // For the last part tab is npos, and substr clamps the huge count to the end of the
            // line. "drop", tab, "a.bak" gives two parts.
            parts.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        Step s;
        if (parts.size() == 3 && parts[0] == "rename") {
            s.kind = Step::Kind::Rename;
        } else if (parts.size() == 3 && parts[0] == "restore") {
            s.kind = Step::Kind::Restore;
        } else if (parts.size() == 2 && parts[0] == "drop") {
            s.kind = Step::Kind::Drop;
        } else {
            steps.clear();
            return;  // not a marker of ours: never act on it
        }
        s.from = parts[1];
        if (parts.size() == 3) s.to = parts[2];
        // Names stay inside the marker's folder.
        for (const std::string* n : {&s.from, &s.to})
            if (n->find('/') != std::string::npos || *n == ".." || *n == ".") {
                steps.clear();
                return;
            }
        steps.push_back(std::move(s));
    }
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

// An existing target is overwritten in place, in chunks of at most 1 MiB, and synced before
// returning.
void copy_file(const std::string& from, const std::string& to) {
    auto in = io::open_disk_file(from, io::OpenMode::ReadOnly);
    std::unique_ptr<io::File> out;
    if (present(to))
        out = io::open_disk_file(to, io::OpenMode::ReadWrite);
    else
        out = io::create_disk_file(to);
    constexpr std::size_t kChunk = 1 << 20;
    std::string buf;
    const std::uint64_t size = in->size();
    for (std::uint64_t at = 0; at < size;) {
        buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at)));
        const std::size_t got = in->read_at(at, buf.data(), buf.size());
        if (got == 0) break;
        out->write_at(at, buf.data(), got);
        at += got;
    }
    // A target that was longer than the source would otherwise keep its old tail.
    if (out->size() != size) out->truncate(size);
    out->sync();
}

std::unique_ptr<io::File> write(const std::string& path, const std::vector<Step>& steps) {
    const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
    const std::string text = encode(steps);
    std::unique_ptr<io::File> f;
    try {
        f = io::create_disk_file(temp);
        // Locked while still under the temporary name, so the marker never appears at its final
        // path unlocked. The lock belongs to the returned file, which the caller must keep open
        // while it works on the steps.
        if (!f->try_lock(0, 1))
            throw Error(err::kFileInUse, "File is in use: " + text::cp1252(temp));
        f->write_at(0, text.data(), text.size());
        // The contents must reach the disk before the rename makes them visible as a marker.
        f->sync();
        io::rename_file(temp, path);
    } catch (...) {
        f.reset();
        try {
            io::remove_file(temp);
        } catch (const Error&) {
            // a dead writer's temporary: the next opening removes it
        }
        throw;
    }
    io::sync_folder(fs::path(path).parent_path().string());
    return f;
}

// Returns false only when the marker does not exist; other open errors are passed on. It takes no
// lock.
bool read(const std::string& path, std::vector<Step>& steps, bool& complete) {
    std::unique_ptr<io::File> f;
    try {
        f = io::open_disk_file(path, io::OpenMode::ReadOnly);
    } catch (const Error& e) {
        if (e.number() == err::kFileNotFound) return false;
        throw;
    }
    parse(read_all(*f), steps, complete);
    return true;
}

// Takes no lock itself; finish_markers_naming calls it while holding the marker's.
void finish(const std::string& path, const std::vector<Step>& steps, bool complete) {
    const fs::path folder = fs::path(path).parent_path();
    if (complete) {
        // One Restore step turns the whole list into an undo. With a.new renamed to a.dbf and
        // a.bak restored to a.dbf, the rename is skipped, a.bak is copied over a.dbf, and a.new
        // and a.bak are then removed.
        const bool undo = std::any_of(steps.begin(), steps.end(),
                                      [](const Step& s) { return s.kind == Step::Kind::Restore; });
        for (const Step& s : steps) {
            const fs::path from = folder / s.from, to = folder / s.to;
            if (s.kind == Step::Kind::Restore && present(from))
                copy_file(from.string(), to.string());
            // On a repeated run a missing source means this rename was already done, so it is
            // passed over.
            if (s.kind == Step::Kind::Rename && !undo && present(from))
                io::rename_file(from.string(), to.string());
        }
        // Makes the renames durable before any file they might still be needed with is removed.
        io::sync_folder(folder.string());
        for (const Step& s : steps) {
            // An undo drops the new files its renames would have put in place, and its copies.
            if (s.kind == Step::Kind::Drop || undo) io::remove_file((folder / s.from).string());
        }
    }
    // Removed last, so that an interruption anywhere above leaves the marker for the next caller
    // to finish.
    io::remove_file(path);
    io::sync_folder(folder.string());
}

bool finish_markers_naming(const std::string& folder_in, const std::vector<std::string>& files,
                           bool all) {
    const fs::path folder = folder_in.empty() ? fs::path(".") : fs::path(folder_in);
    std::vector<std::string> markers;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // Paths are gathered first because finishing a marker renames and removes entries in this
        // same folder. A temporary from write ends in ".new" and is not picked up.
        if (name.ends_with(kSuffix)) markers.push_back(e.path().string());
    }
    bool finished = false;
    for (const std::string& path : markers) {
        const std::string stem = fs::path(path).filename().string();
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::unique_ptr<io::File> f;
            try {
                f = io::open_disk_file(path, io::OpenMode::ReadWrite);
            } catch (const Error& e) {
                if (e.number() == err::kFileNotFound) break;
                throw;
            }
            // The same byte that write locks, so this waits while the marker's writer still holds
            // it.
            if (!io::wait_for_lock(io::default_lock_wait(), [&] { return f->try_lock(0, 1); }))
                throw Error(err::kFileInUse,
                            "File is in use: " + text::cp1252(path) + " is being put in place");
            if (!f->is_at(path)) continue;  // finished (or replaced) while we waited
            std::vector<Step> steps;
            bool complete = false;
            // Parsed only once the lock is held and the path is known to name this file.
            parse(read_all(*f), steps, complete);
            bool ours = all;
            for (const std::string& file : files) {
                // A marker matches by its own name or by any step's target: one named
                // a.dbf.replacing with a step ending at a.cdx is found for either file.
                ours = ours || stem == file + kSuffix;
                for (const Step& s : steps) ours = ours || s.to == file;
            }
            if (!ours) break;
            finish(path, steps, complete);
            finished = true;
            break;
        }
    }
    return finished;
}

}  // namespace zorp::engine::table::marker
