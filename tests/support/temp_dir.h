// A fresh temporary folder (mkdtemp: unique per process and per use), removed with everything
// in it when the object goes, also when read-only inside. Test fixtures hold one as a member.
#pragma once

#include "platform/files.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace zorp::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = "/tmp/zorp_test_XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create " + tmpl);
        path_ = tmpl;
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
