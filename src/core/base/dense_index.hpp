// Dense indices 0, 1, 2, ... for distinct 64-bit keys, handed out in order of
// first appearance: an open-addressing table, so grouping a column of labels
// costs one probe per value and the groups come out in a reproducible order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/rng.hpp"

namespace velmoran {

class DenseIndex {
public:
    DenseIndex() : salt_(thread_rng().next_u64()) { rehash(16); }

    // The key's index, and whether this call gave it one.
    std::pair<std::size_t, bool> insert(std::uint64_t key) {
        std::size_t slot = home(key);
        while (slots_[slot].index != kEmpty) {
            if (slots_[slot].key == key) return {slots_[slot].index, false};
            slot = (slot + 1) & mask_;
        }
        const std::size_t index = keys_.size();
        keys_.push_back(key);
        slots_[slot] = {key, index};
        if (2 * keys_.size() > slots_.size()) rehash(2 * slots_.size());
        return {index, true};
    }

    std::optional<std::size_t> find(std::uint64_t key) const {
        for (std::size_t slot = home(key); slots_[slot].index != kEmpty; slot = (slot + 1) & mask_)
            if (slots_[slot].key == key) return slots_[slot].index;
        return std::nullopt;
    }

    std::size_t size() const { return keys_.size(); }
    // The keys by index, that is in order of first appearance.
    const std::vector<std::uint64_t>& keys() const { return keys_; }

private:
    static constexpr std::size_t kEmpty = SIZE_MAX;
    struct Slot {
        std::uint64_t key = 0;
        std::size_t index = kEmpty;
    };

    // A salted mix per table, so no fixed set of keys makes every table probe long.
    std::size_t home(std::uint64_t key) const {
        std::uint64_t z = key ^ salt_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<std::size_t>(z ^ (z >> 31)) & mask_;
    }

    void rehash(std::size_t capacity) {
        if (capacity > std::vector<Slot>().max_size()) throw std::bad_alloc();
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        mask_ = capacity - 1;
        for (const Slot& s : old) {
            if (s.index == kEmpty) continue;
            std::size_t slot = home(s.key);
            while (slots_[slot].index != kEmpty) slot = (slot + 1) & mask_;
            slots_[slot] = s;
        }
    }

    std::uint64_t salt_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> keys_;
};

}  // namespace velmoran
