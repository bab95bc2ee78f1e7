// Writing without following symbolic links: the installer and the archive extraction write only
// regular files and never follow a link, so that nothing lands outside the folders they mean to
// write.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zorp::files {

// True when `path` itself is a symbolic link (not followed).
bool is_symlink(const std::string& path);

// Removes `path` when it is a symbolic link, so that writing there makes a regular file.
void unlink_symlink(const std::string& path);

// Writes `bytes` to `path` (created or truncated); a symbolic link at `path` is replaced by the
// file, never followed. Throws zorp::Error 1102 naming the file.
void write_file_no_follow(const std::string& path, std::string_view bytes);
// The same with the bytes handed over piece by piece: `produce` calls its sink with each piece
// in order. An error `produce` throws is passed on as it is.
using ByteSink = std::function<void(std::string_view piece)>;
void write_file_no_follow(const std::string& path,
                          const std::function<void(const ByteSink& sink)>& produce);

// Writes all of `bytes` to `fd`, retrying on interruption. Returns 0 or the errno of the
// failed write.
int write_all(int fd, const char* bytes, std::size_t size);

}  // namespace zorp::files
