// Seed makers of the fuzz targets: each registers the inputs of one target.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zorp::fuzz {

struct SeedWriter {
    std::string target;
    std::function<std::vector<std::string>()> make;
};
std::vector<SeedWriter>& seed_writers();
std::string slurp(const std::string& path);

struct RegisterSeeds {
    RegisterSeeds(std::string target, std::function<std::vector<std::string>()> make) {
        seed_writers().push_back({std::move(target), std::move(make)});
    }
};

}  // namespace zorp::fuzz
