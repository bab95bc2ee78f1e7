// A fresh temporary folder per test, removed afterwards (also when read-only inside).
#pragma once

#include "platform/files.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace zorp::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = "/tmp/zorp_platform_XXXXXX";
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { (void)files::deltree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Creates a file (and its folders) with `bytes`.
    std::string file(const std::string& rel, const std::string& bytes = "x") const {
        const std::string p = *this / rel;
        const auto slash = p.rfind('/');
        files::make_dirs(p.substr(0, slash));
        files::write(p, bytes);
        return p;
    }
    std::string dir(const std::string& rel) const {
        const std::string p = *this / rel;
        files::make_dirs(p);
        return p;
    }

  private:
    std::string path_;
};

}  // namespace zorp::testing
