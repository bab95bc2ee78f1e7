// Putting an installation back as a backup holds it (`zorpinstall --restore BACKUP_... --target
// DIR`), and the list of files a backup holds.
//
// A backup's marker RESPALDO_COMPLETO.txt, written last, lists every file the backup took: its
// subfolder ("Exes" for the programs of the installation folder itself), name, size and a
// 64-bit FNV-1a digest of the copy as it lies in the backup. Restoring:
//   1. refuses a backup without its marker (incomplete), or whose files do not match the list
//      (missing, another size or digest): nothing is changed;
//   2. refuses when the database is in use by another program;
//   3. copies every listed file back (each under a temporary name, synced and renamed) and
//      removes the files of the backed-up folders that the backup does not hold (tables and
//      indexes the upgrade made; for Exes only ZORP*.exe), so each folder is as it was;
//   4. checks every restored file against the list, and removes the upgrade's run record.
// A kill midway leaves whole files, and restoring again finishes the work.
#pragma once

#include "installer/screen.h"
#include "installer/state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::installer {

struct BackupFile {
    std::string subfolder;  // "Exes", "Bitmaps", "Data", ...
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
};

// FNV-1a 64 of a file's bytes, read in pieces.
std::uint64_t file_digest(const std::string& path);

// The marker's text for the files copied (the first line says how many).
std::string backup_marker_text(const std::vector<BackupFile>& files);
// The files a marker lists; throws zorp::Error naming the marker when a line is not a file.
std::vector<BackupFile> read_backup_marker(const std::string& marker_path);

struct RestoreResult {
    int status = exit_status::kDone;
    long restored = 0, removed = 0;
};

// Restores `backup` (a folder, or the name of one in the installation folder) over the
// installation `target`, reporting through ctx.ui (message keys "restaurar.*").
RestoreResult restore_backup(Context& ctx, const std::string& backup, const std::string& target);

}  // namespace zorp::installer
