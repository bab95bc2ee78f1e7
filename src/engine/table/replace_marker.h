// Replacement markers: how a rewrite puts several files in place as one change, and how the
// next opening finishes or undoes it after a crash.
//
// A marker is a small text file "<dbf>.replacing" beside the rewritten table, one step a line
// (names relative to the marker's folder), and an "end" line last: a marker without it was
// never complete and counts as absent. Steps:
//   rename TEMP FINAL     put a finished new file in place of an old one
//   restore COPY TARGET   (undo marker) write COPY's bytes back over TARGET, in place
//   drop FILE             remove a file that is no longer needed (copies, temporaries)
// An undo marker (any restore step) means the change was not decided yet: finishing it puts
// every copy back and drops the new files, so the state is as before. A marker without restore
// steps means it was decided: finishing it performs the renames, so the state is as after.
// Both are idempotent, so a crash while finishing is finished again by the next opening.
//
// While its writer lives a marker is held by a lock of the writer; an opening that finds a
// held marker waits (as the default lock policy says) and then reports the file in use.
// Openings of any file a marker names (the rewritten table, and a container changed with it)
// find and finish it, so the marker must lie in the folder of every file it names.
#pragma once

#include "engine/io/file.h"

#include <memory>
#include <string>
#include <vector>

namespace zorp::engine::table::marker {

struct Step {
    enum class Kind { Rename, Restore, Drop };
    Kind kind = Kind::Drop;
    std::string from;  // file names within the marker's folder
    std::string to;    // Rename, Restore: the file replaced or restored
};

// Writes `steps` as the marker `path`, durably (the file and its folder synced), and returns
// the open marker, locked for as long as the caller keeps it. When a marker exists at `path`
// already (the caller's own undo marker) the new one replaces it in one rename.
std::unique_ptr<io::File> write(const std::string& path, const std::vector<Step>& steps);

// Performs the steps of a complete marker and removes it (folder synced after the renames and
// after the removal). A missing or incomplete marker is removed (nothing it names was touched).
void finish(const std::string& path, const std::vector<Step>& steps, bool complete);

// Reads the marker at `path`; false when it does not exist. `complete` says whether it ended.
bool read(const std::string& path, std::vector<Step>& steps, bool& complete);

// Finishes every marker in `folder` that names one of `files` (file names), or every marker
// there with `all` (a database container's opening: its members change with it), waiting for
// a marker whose writer is still at work. Returns whether any was finished.
bool finish_markers_naming(const std::string& folder, const std::vector<std::string>& files,
                           bool all = false);

// Copies the bytes of file `from` over file `to` (created when absent), synced.
void copy_file(const std::string& from, const std::string& to);

}  // namespace zorp::engine::table::marker
