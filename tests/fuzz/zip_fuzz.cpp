// Zip extraction into a watched folder: the input is the archive, extracted with and without
// its folders. Whatever the archive says, nothing may be written outside the folder and no
// symbolic link may be left in it; a refused archive is an error naming it.
#include "fuzz_support.h"

#include "zip/zip_archive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace zorp;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void escaped(const fs::path& p) {
    std::fprintf(stderr, "extraction wrote %s outside its folder or as a link\n", p.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::clear_scratch();
    const fs::path root = fuzz::scratch();
    const fs::path zip = root / "archive.zip";
    const fs::path into = root / "box" / "into";
    fs::create_directories(into);
    fuzz::write_file(zip.string(), {reinterpret_cast<const char*>(data), size});
    for (bool keep_folders : {true, false}) {
        std::vector<std::string> written;
        fuzz::tolerate(
            [&] { written = zip::extract_zip(zip.string(), into.string(), keep_folders); });
        const std::string inside = fs::weakly_canonical(into).string() + "/";
        for (const std::string& w : written)
            if (fs::weakly_canonical(w).string().rfind(inside, 0) != 0) escaped(w);
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const fs::path p = e.path();
            if (p == zip || p == root / "box" || p == into) continue;
            if (e.is_symlink() || p.string().rfind(into.string() + "/", 0) != 0) escaped(p);
        }
    }
    return 0;
}
