/*
 * Takes and releases the lock that keeps a second installer out of an installation. take() opens
 * the lock file, tries the lock without waiting, and then either reads who holds it or writes its
 * own details. The open descriptor is the lock, so it lasts as long as the returned object.
 */
#include "installer/installation_lock.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zorp::installer {

std::unique_ptr<InstallationLock> InstallationLock::take(const std::string& installation,
                                                         const LocalDateTime& now,
                                                         std::string& holder) {
    holder.clear();
    const std::string file = path::concat(path::with_trailing_slash(installation), kLockFileName);
    // Opened without O_TRUNC, which would wipe the holder's details before the lock is tried.
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and prolonging the
    // lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw Error(errno == EACCES || errno == EROFS ? err::kAccessDenied : err::kCannotCreateFile,
                    "Cannot create file: " + text::cp1252(file), std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buf[512];
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0) holder.assign(buf, static_cast<std::size_t>(n));
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r'))
            holder.pop_back();
        ::close(fd);
        return nullptr;
    }
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    char info[512];
    const int len = std::snprintf(info, sizeof info,
                                  "proceso %d en el equipo %s, desde %02d/%02d/%04d %02d:%02d\n",
                                  static_cast<int>(::getpid()), host, now.date.day, now.date.month,
                                  now.date.year, now.hour, now.minute);
    // Written only once the lock is held; a failed write is ignored, as the text merely informs.
    if (::ftruncate(fd, 0) == 0 && len > 0)
        (void)!::pwrite(fd, info, static_cast<std::size_t>(len), 0);
    return std::unique_ptr<InstallationLock>(new InstallationLock(fd, installation));
}

InstallationLock::~InstallationLock() {
    ::close(fd_);  // drops the lock
}

}  // namespace zorp::installer
