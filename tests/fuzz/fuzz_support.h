// Shared by the fuzz targets: an input cut into parts (the files of one table, a script and
// its data), a scratch folder per process emptied for each input, and the rule that a
// zorp::Error is an expected answer to damaged input while any other exception is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::fuzz {

// Parts are separated by kSeparator (the dictionaries list it). Exactly `count` parts come
// back: missing ones are empty, the last one takes the rest.
inline constexpr std::string_view kSeparator = "\n=ZORP-PART=\n";
std::vector<std::string_view> parts(const std::uint8_t* data, std::size_t size, std::size_t count);
std::string join(const std::vector<std::string>& parts);

// The folder of this process's inputs, emptied by clear_scratch(). Under /dev/shm when it
// exists; removed at exit, with a folder of the same name and "-template" (a target's own).
const std::string& scratch();
void clear_scratch();
std::string scratch_path(std::string_view name);
void write_file(const std::string& path, std::string_view bytes);

// Runs `body`; a zorp::Error (damage reported) is swallowed and reported as false (and printed
// when ZORP_FUZZ_VERBOSE is set). Anything else propagates: the fuzzer takes it for a crash.
bool tolerate(const std::function<void()>& body);

}  // namespace zorp::fuzz
