/*
 * Allocates scratch buffers. Requests under 2 MiB go to malloc; larger ones are rounded up to a
 * multiple of 2 MiB and aligned to it for huge pages. free_scratch releases both kinds with free.
 */
#include "core/base/scratch_array.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace velmoran::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

}  // namespace

void* allocate_scratch(std::size_t bytes) {
    if (bytes < kHugePage) {
        // Asking for 1 byte on zero keeps null meaning failure.
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // Rounding a size near SIZE_MAX up wraps it to a smaller value.
    if (rounded < bytes) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);  // only advice: without huge pages the buffer still works
    return p;
}

void free_scratch(void* p) noexcept { std::free(p); }

}  // namespace velmoran::detail
