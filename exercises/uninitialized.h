#pragma once
// Vectors of numbers that the code fills itself, for the engine's values and the sample columns
// that take them over.
#include <cstddef>
#include <cstdlib>
#include <memory>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <new>
#include <utility>
#include <vector>

namespace kv {

// An allocator whose vectors leave their new elements uninitialized where no value is given: the
// engine writes every value it hands out, and zeroing a million doubles first would cost a
// quarter of the time of variates of one draw.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
#if defined(MADV_HUGEPAGE)
        // Large arrays in huge pages where the system gives them on request: a million
        // values fault in as four pages rather than two thousand.
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= 2 * kHuge) {
            void* p = nullptr;
            const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
            if (posix_memalign(&p, kHuge, rounded) != 0) throw std::bad_alloc();
            madvise(p, rounded, MADV_HUGEPAGE);
            return static_cast<T*>(p);
        }
#endif
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
        if (n * sizeof(T) >= 2 * (std::size_t{2} << 20)) {
            std::free(p);
            return;
        }
#endif
        std::allocator<T>::deallocate(p, n);
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

}  // namespace kv
