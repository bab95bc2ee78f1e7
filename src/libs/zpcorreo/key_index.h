// Keys of one fixed width (code fields side by side) numbered in the order they are first
// added. An open-addressing table whose slots hold a key of up to eight bytes itself (longer
// keys: their hash, the bytes kept in one flat store), so that a look-up among tens of
// thousands of keys touches one slot where a node-based map walks separately allocated nodes.
// Used by the loaders for the ceilings and goals of a stage.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorp::zpcorreo {

class KeyIndex {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // The number of `key`; a key not yet present takes the next number (size() before).
    std::uint32_t add(std::string_view key) {
        if (count_ == 0) width_ = key.size();
        if (key.size() != width_) throw std::logic_error("KeyIndex: keys of another width");
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t w = word(key), h = hash(w);
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            Slot& slot = slots_[s];
            if (slot.number == 0) {
                if (width_ > 8) keys_.append(key);
                slot = {w, ++count_};
                return count_ - 1;
            }
            if (matches(slot, w, key)) return slot.number - 1;
        }
    }

    // The number of `key`, or kNone.
    std::uint32_t find(std::string_view key) const { return find(key, probe(key, false)); }

    // A look-up in two steps, so that the slots of many keys are fetched at once: probe()
    // starts fetching the key's slot, find(key, probe) ends the look-up.
    struct Probe {
        std::uint64_t word = 0, hash = 0;
    };
    Probe probe(std::string_view key, bool fetch = true) const {
        if (count_ == 0 || key.size() != width_) return {};
        Probe p;
        p.word = word(key);
        p.hash = hash(p.word);
        if (fetch) __builtin_prefetch(&slots_[p.hash & mask_]);
        return p;
    }
    std::uint32_t find(std::string_view key, const Probe& p) const {
        if (count_ == 0 || key.size() != width_) return kNone;
        for (std::size_t s = p.hash & mask_;; s = (s + 1) & mask_) {
            const Slot& slot = slots_[s];
            if (slot.number == 0) return kNone;
            if (matches(slot, p.word, key)) return slot.number - 1;
        }
    }

    std::uint32_t size() const { return count_; }

  private:
    struct Slot {
        std::uint64_t word = 0;    // the key's bytes (up to eight), else its hash
        std::uint32_t number = 0;  // the key's number plus one; 0: empty
    };

    std::uint64_t word(std::string_view key) const {
        std::uint64_t w = 0;
        if (width_ <= 8) {
            std::memcpy(&w, key.data(), key.size());
        } else {
            w = mix(0x9E3779B97F4A7C15ull, key);
        }
        return w;
    }
    static std::uint64_t hash(std::uint64_t w) {
        std::uint64_t h = w * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        h *= 0x94D049BB133111EBull;
        return h ^ (h >> 29);
    }
    static std::uint64_t mix(std::uint64_t h, std::string_view k) {
        while (!k.empty()) {
            std::uint64_t w = 0;
            const std::size_t n = k.size() < 8 ? k.size() : 8;
            std::memcpy(&w, k.data(), n);
            h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
            k.remove_prefix(n);
        }
        return h;
    }
    bool matches(const Slot& slot, std::uint64_t w, std::string_view key) const {
        if (slot.word != w) return false;
        return width_ <= 8 || std::memcmp(keys_.data() + std::size_t{slot.number - 1} * width_,
                                          key.data(), width_) == 0;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.number == 0) continue;
            std::size_t s = hash(slot.word) & mask_;
            while (slots_[s].number != 0) s = (s + 1) & mask_;
            slots_[s] = slot;
        }
    }

    std::size_t width_ = 0;
    std::uint32_t count_ = 0;
    std::string keys_;  // keys longer than eight bytes: key n at n * width_
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace zorp::zpcorreo
