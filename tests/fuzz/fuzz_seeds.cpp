// Writes the seed corpus of every fuzz target into OUT/<target>/, made with the project's own
// writers: tables, memos and indexes created through statements, containers, interchange files,
// zip archives and package tables, TXT files, expressions and scripts.
#include "fuzz_seeds.h"

#include "fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

namespace zorp::fuzz {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<SeedWriter>& seed_writers() {
    static std::vector<SeedWriter> all;
    return all;
}

}  // namespace zorp::fuzz

int main(int argc, char** argv) {
    using namespace zorp::fuzz;
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds OUT\n";
        return 2;
    }
    const fs::path out = argv[1];
    std::size_t written = 0;
    for (const SeedWriter& w : seed_writers()) {
        fs::create_directories(out / w.target);
        clear_scratch();
        int n = 0;
        for (const std::string& seed : w.make()) {
            write_file((out / w.target / ("seed-" + std::to_string(++n))).string(), seed);
            ++written;
        }
    }
    clear_scratch();
    std::cout << "wrote " << written << " seeds\n";
    return 0;
}
