// journal::may_hold_journal: whether a folder must be searched for journals again. Writers
// take locks many times per statement; listing the folder at each lock costs more than the
// lock. A folder is listed once, while the kernel watches it for new entries; it is listed
// again only after an entry with a journal's name was created or moved into it by another
// process (this process's own journals come and go at every commit and leave nothing behind
// unless a commit fails, which journal.cpp remembers). Filesystems whose changes by other
// machines the kernel would not report (network shares, FUSE), and any failure of the watch,
// fall back to listing the folder every time.
#include "engine/session/journal.h"

#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zorp::engine::session::journal {
namespace {

// Local filesystems only: every change to them passes through this kernel.
bool watchable(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

class Watch {
  public:
    bool may_hold(const std::string& folder_in) {
        const std::string folder = normal(folder_in);
        std::lock_guard lock(mutex_);
        if (forked_) reset();
        if (fd_ < 0 && !failed_) start();
        if (fd_ < 0) return any_journal(folder);
        drain();
        auto it = folders_.find(folder);
        if (it == folders_.end()) {
            Folder f;
            if (watchable(folder))
                f.wd = ::inotify_add_watch(fd_, folder.c_str(),
                                           IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MOVE_SELF |
                                               IN_DELETE_SELF | IN_EXCL_UNLINK);
            it = folders_.emplace(folder, f).first;
            if (f.wd >= 0) by_wd_[f.wd] = folder;
        }
        Folder& f = it->second;
        if (f.wd < 0) return any_journal(folder);
        if (f.clean) return false;
        // Listed after the watch began: a journal made since is either seen now or reported.
        const bool found = any_journal(folder);
        f.clean = !found;
        return found;
    }

    // fork(): the child shares the parent's watch; it must never read the parent's events.
    void before_fork() { mutex_.lock(); }
    void after_fork_parent() { mutex_.unlock(); }
    void after_fork_child() {
        forked_ = true;
        mutex_.unlock();
    }

  private:
    struct Folder {
        int wd = -1;  // -1: not watched, listed at every call
        bool clean = false;
    };

    // One spelling per folder (asked at every lock: the usual spelling costs no parsing).
    static std::string normal(const std::string& folder) {
        std::string s = folder;
        const bool odd = s.find("//") != std::string::npos || s.find("/./") != std::string::npos ||
                         s.find("/../") != std::string::npos || s.ends_with("/.") ||
                         s.ends_with("/..") || s.starts_with("./") || s.starts_with("../");
        if (odd) s = std::filesystem::path(folder).lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }

    void start() {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            failed_ = true;  // the user's limit of watches is reached: list every time
            return;
        }
        own_prefix_ = ".zorptx-" + std::to_string(::getpid()) + "-";
    }

    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        failed_ = forked_ = false;
        folders_.clear();
        by_wd_.clear();
    }

    void mark(int wd) {
        auto w = by_wd_.find(wd);
        if (w == by_wd_.end()) return;
        if (auto f = folders_.find(w->second); f != folders_.end()) f->second.clean = false;
    }

    void drop(int wd) {
        auto w = by_wd_.find(wd);
        if (w == by_wd_.end()) return;
        folders_.erase(w->second);
        by_wd_.erase(w);
    }

    void drain() {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EAGAIN: nothing more happened
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    for (auto& [name, f] : folders_) f.clean = false;
                } else if (e->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) {
                    // The path may now name another folder: it is watched and listed anew.
                    if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, e->wd);
                    drop(e->wd);
                } else if (e->len > 0) {
                    const std::string name(e->name);
                    if (is_journal_file_name(name) && name.rfind(own_prefix_, 0) != 0) mark(e->wd);
                }
            }
        }
    }

    std::mutex mutex_;
    int fd_ = -1;
    bool failed_ = false, forked_ = false;
    std::string own_prefix_;
    std::unordered_map<std::string, Folder> folders_;
    std::unordered_map<int, std::string> by_wd_;
};

Watch& watch() {
    static Watch* w = [] {
        auto* made = new Watch;  // never destroyed: sessions may end after static destructors
        ::pthread_atfork([] { watch().before_fork(); }, [] { watch().after_fork_parent(); },
                         [] { watch().after_fork_child(); });
        return made;
    }();
    return *w;
}

}  // namespace

bool may_hold_journal(const std::string& folder) {
    if (has_unfinished()) return true;  // this process's own, finished by recover()
    return watch().may_hold(folder);
}

}  // namespace zorp::engine::session::journal
