// The zip and unzip components (oZip, oUnZip): objects with a zip file name, the file to add
// or the folder to extract into, an operation that returns 0 or an error code, and the last
// message. They do no archive work themselves: they call ZipRoutines, by default the system's
// one safe implementation (zip/zip_archive.h); tests may put others in.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zorp::runtime {

struct ZipRoutines {
    // Builds `zip_path` holding `file` under its own name. Throws zorp::Error.
    std::function<void(const std::string& file, const std::string& zip_path)> create;
    // Extracts every entry of `zip_path` into `folder` (folders of the entries recreated when
    // `keep_folders`); refuses entries that would land outside it. Throws zorp::Error.
    std::function<void(const std::string& zip_path, const std::string& folder, bool keep_folders)>
        extract;
};

// The routines over zip/zip_archive.h.
ZipRoutines archive_zip_routines();

class ZipComponent {
  public:
    explicit ZipComponent(const ZipRoutines& routines) : routines_(routines) {}
    std::string zip_file_name;
    void add_file(std::string file) { files_.push_back(std::move(file)); }
    // Builds the zip file; 0 when done, else 1 with last_message() saying why.
    int build();
    const std::string& last_message() const { return last_message_; }

  private:
    const ZipRoutines& routines_;
    std::vector<std::string> files_;
    std::string last_message_;
};

class UnZipComponent {
  public:
    explicit UnZipComponent(const ZipRoutines& routines) : routines_(routines) {}
    std::string zip_file_name;
    std::string extract_folder;
    bool recreate_folders = false;
    // Extracts; 0 when done, else 1 with last_message() saying why.
    int extract();
    const std::string& last_message() const { return last_message_; }

  private:
    const ZipRoutines& routines_;
    std::string last_message_;
};

}  // namespace zorp::runtime
