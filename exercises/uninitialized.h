#pragma once
// Vectors of numbers that the code fills itself, for the engine's values and the sample columns
// that take them over.
#include <memory>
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
