#include "core/preprocessing/distinct_keys.hpp"

#include <algorithm>
#include <bit>

#include "core/base/rng.hpp"

namespace velmoran::preprocessing {

KeySet::KeySet() : salt_(thread_rng().next_u64()) { grow(); }

std::vector<std::uint64_t> KeySet::keys() const {
    std::vector<std::uint64_t> out;
    out.reserve(size());
    for (std::size_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_.data()[slot] != kEmpty) out.push_back(slots_.data()[slot]);
    if (holds_empty_key_) out.push_back(kEmpty);
    return out;
}

void KeySet::grow() {
    // Huge pages where the table is large: its probes land anywhere in it.
    ScratchArray<std::uint64_t> old =
        std::exchange(slots_, ScratchArray<std::uint64_t>(std::max<std::size_t>(64, 2 * slots_.size())));
    std::fill(slots_.data(), slots_.data() + slots_.size(), kEmpty);
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
    for (std::size_t j = 0; j < old.size(); ++j) {
        // The new slots of keys a little further on start loading meanwhile.
        if (j + 16 < old.size()) prefetch(old.data()[j + 16]);
        const std::uint64_t key = old.data()[j];
        if (key == kEmpty) continue;
        std::size_t slot = home(key);
        while (slots_.data()[slot] != kEmpty) slot = (slot + 1) & mask_;
        slots_.data()[slot] = key;
    }
}

}  // namespace velmoran::preprocessing
