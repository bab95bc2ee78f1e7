// The record of an upgrade in progress, kept in the installation (`zorpinstall.estado`) so
// that a run killed halfway, or a machine that stopped, can be resumed from the step that did
// not finish. It is written when the unpacking starts, rewritten (atomically, synced) after
// every step that ends, and removed when the process runner has run its last step; its
// presence therefore means that an earlier run over the installation did not finish.
//
// The file is a few "key=value" lines (UTF-8): the backup folder of that run ("" none), the
// package version, the unit, whether the unpacking ended, and how many of the runner's six
// steps ended. An unreadable record is reported rather than taken for "no earlier run".
#pragma once

#include <optional>
#include <string>

namespace zorp::installer {

inline constexpr const char* kRunRecordFile = "zorpinstall.estado";

struct RunRecord {
    std::string backup;   // the backup folder's path made by that run, "" when none was made
    std::string version;  // gcappvername of the package (cp1252)
    std::string unit;     // gcsec_ejec (cp1252)
    bool unpacked = false;
    int steps_done = 0;  // of the runner's rows, in order
};

// The record in `installation`, nullopt when there is none; throws zorp::Error naming the
// file when it cannot be read or is not a record.
std::optional<RunRecord> read_run_record(const std::string& installation);
void write_run_record(const std::string& installation, const RunRecord& r);
void remove_run_record(const std::string& installation);

}  // namespace zorp::installer
