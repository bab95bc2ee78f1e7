/*
 * Writes a file at the given path itself, so that a symbolic link there is replaced instead of its
 * target being written. The string_view overload hands its bytes as one piece to the streaming
 * overload, which removes a link, opens the file and passes each piece through write_all. Failures
 * to open, write or close become an Error with the OS reason.
 */
#include "platform/no_follow.h"

#include "platform/error.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorp::files {

bool is_symlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void unlink_symlink(const std::string& path) {
    if (is_symlink(path)) ::unlink(path.c_str());
}

int write_all(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than offered: of 10 bytes with 4 taken, the next call offers
        // the other 6.
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

void write_file_no_follow(const std::string& path, std::string_view bytes) {
    write_file_no_follow(path, [&](const ByteSink& sink) { sink(bytes); });
}

void write_file_no_follow(const std::string& path,
                          const std::function<void(const ByteSink& sink)>& produce) {
    unlink_symlink(path);
    // O_NOFOLLOW makes open fail when a link is still at the path, since unlink_symlink reports
    // nothing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error(err::kCannotCreateFile, "No se puede crear el archivo " + cp1252(path),
                    cp1252(std::strerror(errno)));
    try {
        produce([&](std::string_view piece) {
            if (int failed = write_all(fd, piece.data(), piece.size()); failed != 0)
                throw Error(err::kCannotCreateFile,
                            "No se puede escribir el archivo " + cp1252(path),
                            cp1252(std::strerror(failed)));
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    // close can still report a failed write.
    if (::close(fd) != 0)
        throw Error(err::kCannotCreateFile, "No se puede escribir el archivo " + cp1252(path),
                    cp1252(std::strerror(errno)));
}

}  // namespace zorp::files
