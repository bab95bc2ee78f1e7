// A small reference installation (tools/refinst) in a fresh temporary folder, for a test:
//   testing::ReferenceInstallation ref;            // the unit 000123, type M
//   ref.path(), ref.made.database, ref.made.menu_catalogue ...
// Link the test with zorp_refinst. Options change the world before it is written.
#pragma once

#include "support/temp_dir.h"
#include "tools/refinst/refinst.h"

#include <string>

namespace zorp::testing {

class ReferenceInstallation {
  public:
    explicit ReferenceInstallation(refinst::Options options = {})
        : options_(std::move(options)),
          made(refinst::make_installation(dir_ / "installation", options_)) {}

    // The installation folder.
    const std::string& path() const { return made.folder; }
    std::string operator/(const std::string& rel) const { return made.folder + "/" + rel; }
    const refinst::Options& options() const { return options_; }

  private:
    TempDir dir_;
    refinst::Options options_;

  public:
    const refinst::Installation made;
};

}  // namespace zorp::testing
