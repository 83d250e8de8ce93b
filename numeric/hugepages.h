#pragma once
// A hint that a large buffer about to be written should fault in as huge pages.
#include <cstddef>
#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kv {

// Asks for huge pages over the whole 2 MB pages inside [p, p + bytes), where the system gives
// them on request: a report of 18 MB then faults in as nine pages rather than 4500. Buffers
// below 4 MB are left alone; the hint never changes what the memory holds.
inline void AdviseHugePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < 2 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace kv
