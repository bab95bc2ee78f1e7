/*
 * Serves a container's data, memo and index parts from three separate disk storages, one file
 * each. The constructor derives the two companion names from the resolved .dbc name, and each call
 * then picks a storage by part and asks it for its own data part. Committing replacements is the
 * one operation that spans several parts, so it fixes the order itself and hands the reopened
 * files back in the caller's order.
 */
#include "engine/dbc/container_storage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace zorp::engine::dbc {

namespace {

// Each part lives in its own disk storage as that storage's data part, so every file name is
// resolved, created and replaced by the table layer's own code.
class ContainerStorage final : public table::Storage {
  public:
    explicit ContainerStorage(const std::string& dbc_path) {
        parts_[0] = table::disk_storage(dbc_path);
        std::string dbc = parts_[0]->name(table::Part::Data);
        std::filesystem::path p(dbc);
        std::string ext = p.extension().string();
        // The first letter after the dot decides the case: SALES.DBC gets .DCT and .DCX, sales.dbc
        // gets .dct and .dcx. The size test keeps an empty extension from being indexed.
        bool upper = ext.size() > 1 && std::isupper(static_cast<unsigned char>(ext[1]));
        std::string base = (p.parent_path() / p.stem()).string();
        parts_[1] = table::disk_storage(base + (upper ? ".DCT" : ".dct"));
        parts_[2] = table::disk_storage(base + (upper ? ".DCX" : ".dcx"));
    }

    std::string name(table::Part part) const override { return of(part).name(table::Part::Data); }
    bool exists(table::Part part) override { return of(part).exists(table::Part::Data); }
    std::unique_ptr<io::File> open(table::Part part, io::OpenMode mode) override {
        return of(part).open(table::Part::Data, mode);
    }
    std::unique_ptr<io::File> create(table::Part part) override {
        return of(part).create(table::Part::Data);
    }
    void remove(table::Part part) override { of(part).remove(table::Part::Data); }
    std::unique_ptr<io::File> create_replacement(table::Part part) override {
        return of(part).create_replacement(table::Part::Data);
    }

    std::vector<std::unique_ptr<io::File>> commit_replacements(
        std::vector<Replacement> replacements) override {
        // Memo and index first, the container's data last (as the table layer orders them).
        std::vector<table::Part> order;
        // The request order is noted before the files are moved out, because the result must line
        // up with it although the commits run in another order.
        for (auto& r : replacements) order.push_back(r.first);
        std::vector<std::pair<table::Part, std::unique_ptr<io::File>>> reopened;
        for (table::Part part : {table::Part::Memo, table::Part::Index, table::Part::Data}) {
            for (auto& r : replacements) {
                if (r.first != part || !r.second) continue;
                std::vector<Replacement> one;
                // Each file is committed alone and relabelled as data, since the storage behind it
                // knows its file by that part.
                one.emplace_back(table::Part::Data, std::move(r.second));
                auto files = of(part).commit_replacements(std::move(one));
                reopened.emplace_back(part, std::move(files.front()));
            }
        }
        std::vector<std::unique_ptr<io::File>> out;
        for (table::Part part : order) {
            auto it = std::find_if(reopened.begin(), reopened.end(),
                                   [&](const auto& r) { return r.first == part && r.second; });
            out.push_back(std::move(it->second));
        }
        return out;
    }

    void discard_replacements() override {
        for (auto& p : parts_) p->discard_replacements();
    }

  private:
    // The enum's value is the array index, so the constructor must fill the slots as data, memo,
    // index.
    table::Storage& of(table::Part part) const { return *parts_[static_cast<int>(part)]; }
    std::unique_ptr<table::Storage> parts_[3];
};

}  // namespace

bool is_container_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values, which bytes above 127 can give.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dbc";
}

std::unique_ptr<table::Storage> container_storage(const std::string& dbc_path) {
    return std::make_unique<ContainerStorage>(dbc_path);
}

}  // namespace zorp::engine::dbc
