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

#if defined(MADV_HUGEPAGE)
// Arrays of at least a huge page go in huge pages where the system gives them on request: a
// million values fault in as four pages rather than two thousand.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline bool InHugePages(std::size_t bytes) { return bytes >= kHugePage; }
#else
inline constexpr std::size_t kHugePage = 0;
inline bool InHugePages(std::size_t) { return false; }
#endif

// Faults in huge page `page` of an array of `bytes` that InHugePages puts there, for writing,
// and leaves what it holds as it is: the workers that fill the array share its faults, each
// zeroing a page of its own, while others already write to those faulted in. False where the
// page is past the end (or the system cannot; the first write then faults it in).
inline bool FaultInHugePage(void* data, std::size_t bytes, std::size_t page) {
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    if (!InHugePages(bytes) || page * kHugePage >= bytes) return false;
    madvise(static_cast<char*>(data) + page * kHugePage, kHugePage, MADV_POPULATE_WRITE);
    return true;
#else
    (void)data;
    (void)bytes;
    (void)page;
    return false;
#endif
}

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
        // Whole huge pages, aligned to them.
        const std::size_t bytes = n * sizeof(T);
        if (InHugePages(bytes)) {
            void* p = nullptr;
            const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            if (posix_memalign(&p, kHugePage, rounded) != 0) throw std::bad_alloc();
            madvise(p, rounded, MADV_HUGEPAGE);
            return static_cast<T*>(p);
        }
#endif
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        if (InHugePages(n * sizeof(T))) {
            std::free(p);
            return;
        }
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
