// The distinct values among many 64-bit keys, in ascending order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/radix_sort.hpp"
#include "core/base/scratch_array.hpp"

namespace velmoran::preprocessing {

// A set of 64-bit keys: a table of the keys alone, kept at most a quarter full
// while it fits the caches, so that nearly every key sits in its home slot and a
// lookup is one load, and at most half full beyond, where memory is the cost.
class KeySet {
public:
    static constexpr std::size_t kCachedSlots = std::size_t{1} << 16;

    KeySet();

    void insert(std::uint64_t key) {
        if (key == kEmpty) {
            holds_empty_key_ = true;
            return;
        }
        std::size_t slot = home(key);
        std::uint64_t* slots = slots_.data();
        for (; slots[slot] != key; slot = (slot + 1) & mask_) {
            if (slots[slot] != kEmpty) continue;
            slots[slot] = key;
            ++count_;
            if (count_ * (slots_.size() > kCachedSlots ? 2 : 4) > slots_.size()) grow();
            return;
        }
    }

    // Starts loading the key's home slot for an insert a few keys later.
    void prefetch(std::uint64_t key) const { __builtin_prefetch(slots_.data() + home(key)); }

    std::size_t size() const { return count_ + (holds_empty_key_ ? 1 : 0); }
    std::size_t capacity() const { return slots_.size(); }
    // The keys in no particular order.
    std::vector<std::uint64_t> keys() const;

private:
    // The mark of a free slot; the key of that value is noted apart.
    static constexpr std::uint64_t kEmpty = 0;

    // Multiplicative hashing of the salted key: its top bits pick the slot.
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>(((key ^ salt_) * 0x9E3779B97F4A7C15ULL) >> shift_);
    }
    void grow();

    std::uint64_t salt_;
    ScratchArray<std::uint64_t> slots_{0};
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t count_ = 0;
    bool holds_empty_key_ = false;
};

// Whether more than one key in four looks distinct, judged from about 4 sqrt(n)
// keys in blocks spread over all n: among s keys drawn from k equally common
// values about s^2 / 2k repeat one before them, so fewer than 32 repeats put k
// above n / 4. Runs of equal keys and a few common values add repeats, which
// leaves the choice to the set.
template <class KeyAt>
bool looks_mostly_distinct(std::size_t n, KeyAt key_at, KeySet& seen) {
    constexpr std::size_t block = 64;
    const auto blocks = static_cast<std::size_t>(std::sqrt(16.0 * static_cast<double>(n))) / block;
    if (blocks < 2) return false;
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = b * (n / blocks), end = i + block; i < end; ++i) seen.insert(key_at(i));
    return blocks * block - seen.size() < 32;
}

// Puts keys from key_at(0) on into the set while at most one in eight of them
// differ; returns how many went in.
template <class KeyAt>
std::size_t insert_while_few(std::size_t n, KeyAt key_at, KeySet& seen) {
    // Once the set outgrows the caches, each probe waits on memory: starting the
    // load of a key's slot this many keys ahead lets the waits overlap.
    constexpr std::size_t ahead = 16;
    std::size_t i = 0;
    while (i < n && 8 * seen.size() <= n) {
        const std::size_t end = std::min(n, i + 4096);
        if (seen.capacity() > KeySet::kCachedSlots)
            for (; i < end; ++i) {
                if (i + ahead < n) seen.prefetch(key_at(i + ahead));
                seen.insert(key_at(i));
            }
        else
            for (; i < end; ++i) seen.insert(key_at(i));
    }
    return i;
}

// The distinct values among key_at(0), ..., key_at(n - 1), ascending, each
// given as label_of(key). While at most one in eight differ each key costs one
// probe of the set and only the distinct ones are sorted; past that, or at once
// when a sample says most keys differ, sorting them all is quicker and takes no
// more memory than the set would.
template <class KeyAt, class LabelOf>
auto sorted_distinct_labels(std::size_t n, KeyAt key_at, LabelOf label_of) {
    std::vector<decltype(label_of(std::uint64_t{}))> labels;
    const auto emit = [&](std::span<const std::uint64_t> sorted) {
        labels.reserve(sorted.size());
        for (std::uint64_t key : sorted) labels.push_back(label_of(key));
    };
    KeySet seen;
    if (!looks_mostly_distinct(n, key_at, seen) && insert_while_few(n, key_at, seen) == n) {
        std::vector<std::uint64_t> keys = seen.keys();
        radix_sort(keys);
        emit(keys);
        return labels;
    }
    // Scratch arrays: their pages come in huge ones, where a vector of this
    // size would fault in every 4 KiB of it.
    ScratchArray<std::uint64_t> keys(n), buffer(n);
    for (std::size_t j = 0; j < n; ++j) keys.data()[j] = key_at(j);
    const std::span<std::uint64_t> sorted = radix_sort({keys.data(), n}, {buffer.data(), n});
    emit({sorted.begin(), std::unique(sorted.begin(), sorted.end())});
    return labels;
}

}  // namespace velmoran::preprocessing
