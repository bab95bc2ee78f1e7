// The installer's exclusive hold on an installation for the whole run, so that two installers
// never work on one installation at once (one would clear the other's `Temp`). The hold is an
// advisory lock on the file `zorpinstall.lck` in the installation folder, which also says who
// holds it (process, machine, since when); the system drops the lock when the process ends,
// however it ends.
#pragma once

#include "platform/datetime.h"

#include <memory>
#include <optional>
#include <string>

namespace zorp::installer {

inline constexpr const char* kLockFileName = "zorpinstall.lck";

class InstallationLock {
  public:
    // Takes the lock on `installation` (an OS path). When another process holds it, returns
    // nullopt and sets `holder` to what the lock file says about it (UTF-8, "" unknown).
    // Throws zorp::Error when the lock file cannot be opened.
    static std::unique_ptr<InstallationLock> take(const std::string& installation,
                                                  const LocalDateTime& now, std::string& holder);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;
    const std::string& installation() const { return installation_; }

  private:
    InstallationLock(int fd, std::string installation)
        : fd_(fd), installation_(std::move(installation)) {}
    int fd_;
    std::string installation_;
};

}  // namespace zorp::installer
