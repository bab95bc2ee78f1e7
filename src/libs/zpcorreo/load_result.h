// The result code of the loaders of received files, and the renaming of the file by it: the
// file's extension records how far it has gone (.XMQ loaded, .ERR rejected, left as it was
// when a record was locked, so that a later run loads it again).
#pragma once

#include <string>

namespace zorp::zpcorreo {

enum class LoadResult {
    Loaded = 0,    // every pending registration merged and committed, or none pending
    Rejected = 1,  // a row could not be stored, or a commit failed
    Locked = 2,    // a record was locked by another user
};

// Renames the file at `path` by `result`: Loaded to .XMQ, Rejected to .ERR (a file of the new
// name is deleted first), Locked leaves it. Only the extension changes; the folder and base name
// stay. Returns the file's path afterwards.
std::string rename_by_result(const std::string& path, LoadResult result);

}  // namespace zorp::zpcorreo
