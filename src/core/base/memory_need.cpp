#include "core/base/memory_need.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <sys/sysinfo.h>

namespace velmoran {
namespace {

// Below this a call's buffers are ordinary allocations, not worth a system call.
constexpr std::size_t kCheckedFrom = std::size_t{1} << 26;

// Memory and swap together; 0 when the system does not say.
std::size_t memory_and_swap() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    std::size_t total = 0;
    if (__builtin_add_overflow(std::size_t(info.totalram), std::size_t(info.totalswap), &total) ||
        __builtin_mul_overflow(total, std::size_t(info.mem_unit), &total))
        return SIZE_MAX;
    return total;
}

}  // namespace

void require_memory(std::initializer_list<std::size_t> buffers) {
    std::size_t total = 0;
    for (std::size_t bytes : buffers)
        if (__builtin_add_overflow(total, bytes, &total)) throw std::bad_alloc();
    if (total < kCheckedFrom) return;
    const std::size_t machine = memory_and_swap();
    if (machine != 0 && total > machine) throw std::bad_alloc();
    // A writable private mapping is counted against the commit limit and the
    // address-space limit, as the call's own allocations will be; no page is touched.
    void* probe = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) throw std::bad_alloc();
    munmap(probe, total);
}

void require_holdable(std::size_t rows, std::size_t cols) {
    const std::size_t bytes = bytes_for<double>(rows, cols);
    if (bytes < kCheckedFrom) return;
    const std::size_t machine = memory_and_swap();
    if (machine != 0 && bytes > machine) throw std::bad_alloc();
}

}  // namespace velmoran
