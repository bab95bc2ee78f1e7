// Zip archives (libzip): the extraction the installer's unpacking and the library's unzip
// component use, and building an archive of one file. Extraction is safe: every entry is checked
// before anything is written, and an archive with an entry that would land outside the extraction
// folder (absolute name, "..", a drive letter, a symbolic link entry, or a path through a symbolic
// link already in the folder) is refused whole with zorp::Error 1705 naming the archive and the
// entry. Files are written without following symbolic links.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorp::zip {

// Extracts every entry of `zip_path` into `folder` (an OS path that exists). With
// `keep_folders` the entries' folders are recreated below `folder` (found without case);
// without, every file lands directly in `folder`. Existing files are replaced. Returns the
// paths written. Throws zorp::Error naming the archive when it cannot be read or is refused.
std::vector<std::string> extract_zip(const std::string& zip_path, const std::string& folder,
                                     bool keep_folders);

// The same for an archive stored in bytes [offset, offset + length) of `file_path` (a zip
// appended to a program), keeping the entries' folders. Every entry is checked first; only the
// entries whose names (UTF-8) `wanted` accepts are written.
std::vector<std::string> extract_zip_part(const std::string& file_path, std::uint64_t offset,
                                          std::uint64_t length, const std::string& folder,
                                          const std::function<bool(const std::string&)>& wanted);

// Builds `zip_path` holding `file` under its own name (replacing an archive of that name).
// Throws zorp::Error naming the archive.
void create_zip(const std::string& file, const std::string& zip_path);
// The same with several files, each under its own name; two files of one name are refused.
void create_zip(const std::vector<std::string>& files, const std::string& zip_path);

}  // namespace zorp::zip
