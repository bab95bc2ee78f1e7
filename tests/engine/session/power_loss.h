// Power-loss states built from recorded disk changes (io::fault recording): a workload runs
// once over a folder with every change noted; each state is that folder as a power cut at
// some point could leave it. Up to the cut, every file's writes up to its last sync are
// there, and creations, renames, removals and truncations are there in their order; of the
// writes made after a file's last sync, none, all, or a chosen subset survive, some of them
// torn at a 512-byte boundary. (Changes of names are taken as kept in order, as the file
// systems we run on journal them; a truncation keeps the writes before it.)
#pragma once

#include "engine/io/fault.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace power_loss {

using Changes = std::vector<zorp::engine::io::fault::Change>;

// Runs `work` in a child process with recording on; what it changed on disk, in order. The
// child must succeed (a failure is reported as an empty list and `ok` false).
Changes record(const std::function<void()>& work, bool* ok);

// Where a cut is worth simulating: before each sync, rename, removal, creation and
// truncation (states between them differ only in which unsynced writes survive), and at the
// end.
std::vector<std::size_t> cut_points(const Changes& changes);

// Applies changes [0, at) to the folder holding the state they were recorded over. Of the
// writes not yet synced, `variant` keeps: 0 none, 1 all, others a subset drawn from it
// (some writes kept whole, some torn: only their first sectors written).
void cut(const Changes& changes, std::size_t at, int variant);

// "cut at 12 of 40 (before a sync of items.cdx), variant 2", for messages.
std::string describe(const Changes& changes, std::size_t at, int variant);

}  // namespace power_loss
