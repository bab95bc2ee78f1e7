// Zip archives (libzip): the extraction the installer's unpacking and the library's unzip
// component use, and building an archive of one file. Extraction is safe: every entry is checked
// before anything is written, and an archive with an entry that would land outside the extraction
// folder (absolute name, "..", a drive letter, a symbolic link entry, or a path through a symbolic
// link already in the folder) is refused whole with zorp::Error 1705 naming the archive and the
// entry. Files are written without following symbolic links.
#pragma once

#include <string>
#include <vector>

namespace zorp::zip {

// Extracts every entry of `zip_path` into `folder` (an OS path that exists). With
// `keep_folders` the entries' folders are recreated below `folder` (found without case);
// without, every file lands directly in `folder`. Existing files are replaced. Returns the
// paths written. Throws zorp::Error naming the archive when it cannot be read or is refused.
std::vector<std::string> extract_zip(const std::string& zip_path, const std::string& folder,
                                     bool keep_folders);

// Builds `zip_path` holding `file` under its own name (replacing an archive of that name).
// Throws zorp::Error naming the archive.
void create_zip(const std::string& file, const std::string& zip_path);

}  // namespace zorp::zip
