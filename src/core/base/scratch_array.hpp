// Large working arrays that a computation fills itself. The elements start
// uninitialised, so a buffer's pages are first touched by the tasks that write
// them rather than zeroed on one thread, and a buffer of several megabytes asks
// the kernel for huge pages, which cuts its page faults by a factor of 512.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace velmoran {

namespace detail {
void* allocate_scratch(std::size_t bytes);  // throws std::bad_alloc
void free_scratch(void* p) noexcept;
}  // namespace detail

template <class T>
    requires std::is_trivially_copyable_v<T>
class ScratchArray {
public:
    // Room for `count` elements; a count no buffer can hold throws std::bad_alloc.
    explicit ScratchArray(std::size_t count)
        : data_(static_cast<T*>(detail::allocate_scratch(bytes_for(count)))), size_(count) {}

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    static std::size_t bytes_for(std::size_t count) {
        std::size_t bytes = 0;
        if (__builtin_mul_overflow(count, sizeof(T), &bytes)) throw std::bad_alloc();
        return bytes;
    }
    struct Free {
        void operator()(T* p) const noexcept { detail::free_scratch(p); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_;
};

}  // namespace velmoran
