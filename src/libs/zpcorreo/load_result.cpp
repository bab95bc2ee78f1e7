#include "libs/zpcorreo/load_result.h"

#include "platform/files.h"
#include "platform/path.h"

namespace zorp::zpcorreo {

std::string rename_by_result(const std::string& path, LoadResult result) {
    if (result == LoadResult::Locked) return path;
    const std::string target =
        path::replace_extension(path, result == LoadResult::Loaded ? ".XMQ" : ".ERR");
    // A file of the new name goes first, however its name is cased (names are found without
    // case, as the folders of the installation are).
    if (const auto existing = path::find(path::parent(path), path::file_name(target));
        existing && *existing != path)
        files::remove(*existing);
    files::rename(path, target);
    return target;
}

}  // namespace zorp::zpcorreo
