// Disk and memory storage of a table's files.
#include "engine/table/storage.h"

#include "engine/table/replace_marker.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

namespace zorp::engine::table {
namespace fs = std::filesystem;

namespace {

// The entry of `folder` named `name` without case (the platform's rule: code-page case folding,
// a stable choice when several match); `name` itself when there is none.
std::string find_in(const fs::path& folder, const std::string& name) {
    if (auto found = path::find(folder.empty() ? "." : folder.string(), name))
        return fs::path(*found).filename().string();
    return name;
}

const char* extension_of(Part part) {
    switch (part) {
        case Part::Data:
            return "dbf";
        case Part::Memo:
            return "fpt";
        case Part::Index:
            return "cdx";
    }
    return "";
}

class DiskStorage final : public Storage {
  public:
    explicit DiskStorage(const std::string& path) {
        std::string p = resolve_without_case(path);
        fs::path fp(p);
        if (!fp.has_extension()) p = resolve_without_case(p + ".dbf");
        fp = fs::path(p);
        folder_ = fp.parent_path();
        stem_ = fp.stem().string();
        const std::string ext = fp.extension().string();
        upper_ = ext.size() > 1 && std::isupper(static_cast<unsigned char>(ext[1]));
        container_ = path::same_name(ext, ".dbc");
        paths_[0] = dbf_ = p;
    }

    std::string name(Part part) const override { return path(part); }

    bool exists(Part part) override {
        std::error_code ec;
        return fs::is_regular_file(path(part), ec);
    }

    std::unique_ptr<io::File> open(Part part, io::OpenMode mode) override {
        if (part == Part::Data) finish_interrupted_replacement();
        return io::open_disk_file(path(part), mode);
    }

    std::unique_ptr<io::File> create(Part part) override {
        return io::create_disk_file(path(part));
    }

    void remove(Part part) override { io::remove_file(path(part)); }

    std::unique_ptr<io::File> create_replacement(Part part) override {
        std::string temp = path(part) + "." + std::to_string(::getpid()) + ".new";
        temps_.push_back(temp);
        auto file = io::create_disk_file(temp);
        file->try_lock(kTemporaryGuard, 1);
        return file;
    }

    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> list) override {
        return commit(std::move(list), nullptr);
    }

    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> list, const Alongside& alongside) override {
        check_beside(alongside);
        return commit(std::move(list), &alongside);
    }

    void discard_replacements() override {
        for (const std::string& t : temps_) {
            try {
                io::remove_file(t);
            } catch (const Error&) {
                // left behind; the next opening removes temporaries of dead processes
            }
        }
        temps_.clear();
    }

    std::unique_ptr<io::File> open_legacy_memo() override {
        std::error_code ec;
        const std::string dbt = legacy_memo_path();
        if (!fs::is_regular_file(dbt, ec)) return nullptr;
        return io::open_disk_file(dbt, io::OpenMode::ReadOnly);
    }

    void remove_legacy_memo() override { io::remove_file(legacy_memo_path()); }

    ~DiskStorage() override { discard_replacements(); }

  private:
    std::string path(Part part) const {
        const int i = static_cast<int>(part);
        if (!paths_[i].empty()) return paths_[i];
        std::string ext = extension_of(part);
        // A database container's memo and index are NAME.dct and NAME.dcx.
        if (container_ && part != Part::Data) ext = part == Part::Memo ? "dct" : "dcx";
        if (upper_) ext = text::upper(ext);
        std::string name = find_in(folder_, stem_ + "." + ext);
        std::string full = (folder_ / name).string();
        // Only remember a sibling once it exists, so that a later creation finds its spelling.
        std::error_code ec;
        if (fs::exists(full, ec)) paths_[i] = full;
        return full;
    }

    // "<table>.replacing" (replace_marker.h).
    std::string marker_path() const { return paths_[0] + ".replacing"; }

    void remove_all(const Alongside* alongside) override {
        if (alongside) check_beside(*alongside);
        std::vector<std::string> parts;
        for (Part part : {Part::Index, Part::Memo, Part::Data})
            if (exists(part)) parts.push_back(fs::path(path(part)).filename().string());
        commit({}, alongside, parts);
    }

    void check_beside(const Alongside& alongside) const {
        std::error_code ec;
        for (const std::string& f : alongside.files)
            if (!fs::equivalent(fs::path(f).parent_path(), folder_.empty() ? "." : folder_, ec))
                throw Error(err::kGeneric, "table " + text::cp1252(dbf_) + ": " + text::cp1252(f) +
                                               " lies in another folder");
    }

    // Puts `list` in place and removes the files named `removals`, with the change alongside
    // (may be null), as one change under the table's marker.
    std::vector<std::unique_ptr<io::File>> commit(std::vector<Replacement> list,
                                                  const Alongside* alongside,
                                                  const std::vector<std::string>& removals = {}) {
        // Make every new file durable before any rename, then rename the DBF last: until
        // then the old DBF (and what it points to) is the table.
        std::vector<Part> order;
        for (auto& r : list) order.push_back(r.first);
        std::stable_sort(list.begin(), list.end(), [](const Replacement& a, const Replacement& b) {
            return (a.first == Part::Data) < (b.first == Part::Data);
        });
        for (auto& [part, file] : list) file->sync();
        std::vector<marker::Step> renames;
        // The new files stay open, and so guarded, until the marker that names them is.
        std::vector<std::unique_ptr<io::File>> guarded;
        for (auto& [part, file] : list) {
            renames.push_back({marker::Step::Kind::Rename,
                               fs::path(file->name()).filename().string(),
                               fs::path(path(part)).filename().string()});
            guarded.push_back(std::move(file));
        }
        std::unique_ptr<io::File> held;
        std::vector<marker::Step> copies;
        if (alongside) held = change_alongside(*alongside, renames, copies);
        // From here on the new files are whole: the marker lets the next opening finish the
        // renames if this process dies between them, so the table is never half old, half new.
        std::vector<marker::Step> steps = renames;
        for (const std::string& r : removals) steps.push_back({marker::Step::Kind::Drop, r, {}});
        for (const marker::Step& c : copies)
            steps.push_back({marker::Step::Kind::Drop, c.from, {}});
        try {
            held = marker::write(marker_path(), steps);
        } catch (...) {
            // Without a durable marker nothing was replaced: the old files are the table.
            if (alongside)
                undo_alongside(renames, copies);
            else
                drop_marker();
            throw;
        }
        // The marker is durable: the temporaries now belong to it. A failure from here on
        // leaves them for the next opening to finish the renames, never deleted half way.
        temps_.clear();
        guarded.clear();
        marker::finish(marker_path(), steps, true);
        held.reset();
        std::vector<std::unique_ptr<io::File>> reopened;
        if (!removals.empty()) return reopened;
        for (Part part : order)
            reopened.push_back(io::open_disk_file(path(part), io::OpenMode::ReadWrite));
        return reopened;
    }

    // Copies the files changed alongside under an undo marker, then lets the change run; on a
    // failure the copies go back. Returns the undo marker, held.
    std::unique_ptr<io::File> change_alongside(const Alongside& alongside,
                                               const std::vector<marker::Step>& renames,
                                               std::vector<marker::Step>& copies) {
        std::unique_ptr<io::File> held;
        std::vector<std::unique_ptr<io::File>> guarded;  // until the undo marker names them
        try {
            for (const std::string& f : alongside.files) {
                const std::string name = fs::path(f).filename().string();
                const std::string copy = name + ".keep." + std::to_string(::getpid()) + ".new";
                const std::string copy_path = (folder_ / copy).string();
                temps_.push_back(copy_path);
                guarded.push_back(io::create_disk_file(copy_path));
                guarded.back()->try_lock(kTemporaryGuard, 1);
                marker::copy_file(f, copy_path);
                copies.push_back({marker::Step::Kind::Restore, copy, name});
            }
            std::vector<marker::Step> undo = copies;
            undo.insert(undo.end(), renames.begin(), renames.end());
            held = marker::write(marker_path(), undo);
            guarded.clear();
        } catch (...) {
            drop_marker();
            discard_replacements();
            throw;
        }
        temps_.clear();  // the undo marker owns them now
        try {
            alongside.change();
        } catch (...) {
            undo_alongside(renames, copies);
            throw;
        }
        return held;
    }

    // A marker whose folder entry may not be durable counts for nothing: it goes.
    void drop_marker() {
        try {
            io::remove_file(marker_path());
        } catch (const Error&) {
            // a marker naming only files that are not there changes nothing when finished
        }
    }

    void undo_alongside(const std::vector<marker::Step>& renames,
                        const std::vector<marker::Step>& copies) {
        std::vector<marker::Step> undo = copies;
        undo.insert(undo.end(), renames.begin(), renames.end());
        try {
            marker::finish(marker_path(), undo, true);
        } catch (const Error&) {
            // the undo marker stays: the next opening puts the copies back
        }
    }

    void finish_interrupted_replacement() {
        std::vector<std::string> names;
        for (Part part : {Part::Data, Part::Memo, Part::Index})
            names.push_back(fs::path(path(part)).filename().string());
        if (marker::finish_markers_naming(folder_.string(), names, container_)) {
            for (std::string& p : paths_) p.clear();  // a part may exist now that did not before
            paths_[0] = dbf_;
        }
        remove_dead_temporaries();
    }

    // "<file>.<pid>.new" beside the table's files, written by a rewrite whose process died
    // before its marker was durable: each is a whole copy of a file, never to be used. A
    // container's opening removes those of every file in its folder (a table being created
    // has no files of its own yet that anyone would open).
    void remove_dead_temporaries() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_.empty() ? "." : folder_, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".new")) continue;
            const std::string rest = name.substr(0, name.size() - 4);
            const auto dot = rest.rfind('.');
            if (dot == std::string::npos || dot + 1 >= rest.size()) continue;
            // "<part>.<pid>.new" (a rewrite), "<part>.keep.<pid>.new" (a copy kept while a
            // container changed with it), "<dbf>.replacing.<pid>.new" (a marker being written).
            std::string base = rest.substr(0, dot);
            for (const char* suffix : {".keep", ".replacing"})
                if (base.ends_with(suffix)) base.resize(base.size() - std::strlen(suffix));
            bool ours = false;
            for (Part part : {Part::Data, Part::Memo, Part::Index})
                ours = ours || path::same_name(base, fs::path(path(part)).filename().string());
            // A container's opening also takes those of tables whose creation died: files
            // of no table yet, which no opening of a table would find.
            std::error_code missing;
            if (!ours && !(container_ && !fs::exists(folder_ / base, missing))) continue;
            const std::string pid = rest.substr(dot + 1);
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t owner = static_cast<pid_t>(std::stol(pid));
            if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
            if (still_guarded(entry.path().string())) continue;
            try {
                io::remove_file(entry.path().string());
            } catch (const Error&) {
                // tried again at the next opening
            }
        }
    }

    // Whether the writer of a temporary still holds its guard (a process on another machine,
    // whose number says nothing here).
    static bool still_guarded(const std::string& temp) {
        try {
            // A marker being written is held at its first byte (replace_marker.h).
            auto f = io::open_disk_file(temp, io::OpenMode::ReadWrite);
            for (std::uint64_t at : {kTemporaryGuard, std::uint64_t{0}}) {
                if (!f->try_lock(at, 1)) return true;
                f->unlock(at, 1);
            }
        } catch (const Error&) {
            // gone, or not ours to open: nothing to remove
            return true;
        }
        return false;
    }

    std::string legacy_memo_path() const {
        return (folder_ / find_in(folder_, stem_ + (upper_ ? ".DBT" : ".dbt"))).string();
    }

    fs::path folder_;
    std::string dbf_;
    std::string stem_;
    bool upper_ = false;
    bool container_ = false;
    mutable std::string paths_[3];
    std::vector<std::string> temps_;
};

// A handle onto a memory file the storage keeps (the table's handles come and go; the bytes
// live as long as the storage).
class MemoryHandle final : public io::File {
  public:
    explicit MemoryHandle(io::File& target) : target_(&target) {}
    const std::string& name() const override { return target_->name(); }
    std::size_t read_at(std::uint64_t o, void* b, std::size_t n) override {
        return target_->read_at(o, b, n);
    }
    void write_at(std::uint64_t o, const void* b, std::size_t n) override {
        target_->write_at(o, b, n);
    }
    std::uint64_t size() override { return target_->size(); }
    void truncate(std::uint64_t s) override { target_->truncate(s); }
    void sync() override {}
    bool try_lock(std::uint64_t, std::uint64_t) override { return true; }
    void unlock(std::uint64_t, std::uint64_t) override {}
    bool read_only() const override { return false; }
    io::File* target() { return target_; }

  private:
    io::File* target_;
};

class MemoryStorage final : public Storage {
  public:
    explicit MemoryStorage(std::string name) : name_(std::move(name)) {}

    std::string name(Part part) const override { return name_ + "." + extension_of(part); }
    bool exists(Part part) override { return files_.count(part) != 0; }

    std::unique_ptr<io::File> open(Part part, io::OpenMode) override {
        auto it = files_.find(part);
        if (it == files_.end())
            throw Error(err::kFileNotFound, "file " + text::cp1252(name(part)) + " does not exist");
        return std::make_unique<MemoryHandle>(*it->second);
    }

    std::unique_ptr<io::File> create(Part part) override {
        files_[part] = io::memory_file(name(part));
        return std::make_unique<MemoryHandle>(*files_[part]);
    }

    void remove(Part part) override { files_.erase(part); }

    std::unique_ptr<io::File> create_replacement(Part part) override {
        pending_.push_back(io::memory_file(name(part)));
        return std::make_unique<MemoryHandle>(*pending_.back());
    }

    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> list) override {
        std::vector<std::unique_ptr<io::File>> reopened;
        for (auto& [part, handle] : list) {
            io::File* target = static_cast<MemoryHandle&>(*handle).target();
            auto it =
                std::find_if(pending_.begin(), pending_.end(),
                             [&](const std::unique_ptr<io::File>& f) { return f.get() == target; });
            if (it == pending_.end())
                throw Error(err::kGeneric,
                            "replacement of " + text::cp1252(name(part)) + " is unknown");
            files_[part] = std::move(*it);
            pending_.erase(it);
            reopened.push_back(std::make_unique<MemoryHandle>(*files_[part]));
        }
        return reopened;
    }

    void discard_replacements() override { pending_.clear(); }

  private:
    std::string name_;
    std::map<Part, std::unique_ptr<io::File>> files_;
    std::vector<std::unique_ptr<io::File>> pending_;
};

}  // namespace

std::string resolve_without_case(const std::string& p) {
    return path::resolve(p);
}

std::unique_ptr<Storage> disk_storage(const std::string& path) {
    return std::make_unique<DiskStorage>(path);
}
std::unique_ptr<Storage> memory_storage(const std::string& name) {
    return std::make_unique<MemoryStorage>(name);
}

}  // namespace zorp::engine::table
