// The installer's routines `zip` and `unzip`: the archive operations of zip/zip_archive.h, with
// a failure reported in a message box with the failure's own text (title "Error"); the routine
// then returns false and the caller goes on.
#pragma once

#include "ui/ui.h"

#include <string>

namespace zorp::installer {

bool zip(ui::Ui& ui, const std::string& file, const std::string& zip_path);
// Extracts without the folders stored in the archive.
bool unzip(ui::Ui& ui, const std::string& zip_path, const std::string& folder);

}  // namespace zorp::installer
