// Update archives: the program zorp_extract with a zip of the delivered files appended and an
// Ed25519 signature over both. Layout, from the start of the file:
//   the program | the zip | program size (u64 LE) | zip size (u64 LE) | signature (64) | magic (8)
// The signature (Ed25519ph, streamed) covers every byte before it. The updater checks it with
// the installation's public key before it starts an archive; see docs/architecture.md.
#pragma once

#include "archive/archive_keys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorp::archive {

// The file the archive writes last, in its folder, when every chosen member is in place.
inline constexpr const char* kControlFile = "ZCONTROL.ZZZ";

// Writes the archive `out` (atomically, executable): `stub` (the zorp_extract program) with the
// `files` appended, each under its own name, signed with `key`. Throws zorp::Error.
void build_archive(const std::string& stub, const std::vector<std::string>& files,
                   const SecretKey& key, const std::string& out);

// The same from a zip already made (`zip_bytes`, a whole zip archive).
void seal_archive(const std::string& stub, const std::string& zip_bytes, const SecretKey& key,
                  const std::string& out);

// Whether `archive` is a whole archive signed by the owner of `key`; when not, why (cp1252).
struct Verdict {
    bool valid = false;
    std::string reason;
};
Verdict verify_archive(const std::string& archive, const PublicKey& key);

// Where the zip lies inside an archive file. Throws zorp::Error when `archive` is not one.
struct Layout {
    std::uint64_t zip_offset = 0;
    std::uint64_t zip_size = 0;
};
Layout read_layout(const std::string& archive);

// What the archive program does: extracts from `archive` into `folder` every member whose
// name matches one of `masks` (`*`, `?`, without case), replacing existing files, with the
// safe extraction of zorp::zip; then writes the control file atomically. A control file
// already in the folder is deleted first, so none is left behind a failure. Returns the
// members written. Throws zorp::Error naming the member that could not be written.
std::vector<std::string> extract_members(const std::string& archive,
                                         const std::vector<std::string>& masks,
                                         const std::string& folder);

}  // namespace zorp::archive
