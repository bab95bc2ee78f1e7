// Free disk space (docs/architecture.md: `statvfs` of the file system that holds a folder, in
// place of "the free space of a drive"). Code takes a Disk& so tests can fix the figure (the
// backup's "exactly S bytes free is refused", the maintenance checkspace at exactly 10 MB).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zorp {

// Bytes available to an unprivileged user on the file system holding `folder`; when `folder`
// does not exist, that of its nearest existing ancestor. Throws zorp::Error when none exists.
std::uint64_t free_space(const std::string& folder);

// The allocation unit of that file system: a file takes its size rounded up to a multiple.
std::uint64_t block_size(const std::string& folder);

class Disk {
  public:
    virtual ~Disk() = default;
    virtual std::uint64_t free_bytes(const std::string& folder) = 0;
    virtual std::uint64_t block_bytes(const std::string& folder) = 0;
};

class RealDisk final : public Disk {
  public:
    std::uint64_t free_bytes(const std::string& folder) override { return free_space(folder); }
    std::uint64_t block_bytes(const std::string& folder) override { return block_size(folder); }
};

// Fixed figures for tests: the figure of the longest registered folder prefix of `folder`
// (lexical, after path::slashes), else the default.
class FixedDisk final : public Disk {
  public:
    explicit FixedDisk(std::uint64_t default_bytes) : default_(default_bytes) {}
    void set(const std::string& folder, std::uint64_t bytes);
    void set_default(std::uint64_t bytes) { default_ = bytes; }
    void set_block(std::uint64_t bytes) { block_ = bytes; }
    std::uint64_t free_bytes(const std::string& folder) override;
    std::uint64_t block_bytes(const std::string&) override { return block_; }

  private:
    std::uint64_t default_;
    std::uint64_t block_ = 1;
    std::map<std::string, std::uint64_t> by_folder_;
};

}  // namespace zorp
