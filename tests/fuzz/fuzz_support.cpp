#include "fuzz_support.h"

#include "platform/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace zorp::fuzz {

std::vector<std::string_view> parts(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t at = rest.find(kSeparator);
        if (at == std::string_view::npos) break;
        out.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kSeparator.size());
    }
    out.push_back(rest);
    out.resize(count);
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += kSeparator;
        out += parts[i];
    }
    return out;
}

const std::string& scratch() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("zorp-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(d);
        // Gone with the process (and the template folders a target keeps beside it).
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
            fs::remove_all(scratch() + "-template", ec);
        });
        return d.string();
    }());
    return dir;
}

void clear_scratch() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch(), ec))
        fs::remove_all(entry.path(), ec);
    // What an input left behind would change what the next one meets: a failure here is the
    // harness's, and says so, instead of surfacing later as an unexplained crash.
    if (!fs::is_empty(scratch(), ec) || ec) {
        std::fprintf(stderr, "fuzz harness: cannot empty %s: %s\n", scratch().c_str(),
                     ec ? ec.message().c_str() : "entries remain");
        std::abort();
    }
}

std::string scratch_path(std::string_view name) {
    return (fs::path(scratch()) / std::string(name)).string();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool tolerate(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const Error& e) {
        static const bool verbose = std::getenv("ZORP_FUZZ_VERBOSE") != nullptr;
        if (verbose) std::fprintf(stderr, "  error %d: %s\n", e.number(), e.message().c_str());
        return false;
    } catch (const std::exception& e) {
        // Not an error the programs report: a finding. Named before the crash it becomes.
        std::fprintf(stderr, "fuzz: unexpected exception: %s\n", e.what());
        throw;
    }
}

}  // namespace zorp::fuzz
