// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmiro {

namespace detail {
void* allocateLarge(std::size_t bytes);
void freeLarge(void* pointer, std::size_t bytes);
inline constexpr std::size_t kLargeBufferBytes = std::size_t{1} << 20;
}  // namespace detail

// Allocates buffers of a megabyte or more as their own mapping in huge pages where the system
// offers them: first touching a large picture then costs a few faults instead of thousands.
template <typename T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < detail::kLargeBufferBytes) return std::allocator<T>().allocate(count);
        return static_cast<T*>(detail::allocateLarge(bytes));
    }
    void deallocate(T* pointer, std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < detail::kLargeBufferBytes)
            return std::allocator<T>().deallocate(pointer, count);
        detail::freeLarge(pointer, bytes);
    }
    // Elements a buffer grows by are left uninitialised instead of zeroed: each use writes them
    // at once (a copy, a read from a file), and a new picture asks for its zeros explicitly.
    template <typename U>
    void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <typename U, typename... Args>
    void construct(U* pointer, Args&&... args) {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const {
        return true;
    }
};

using ByteBuffer = std::vector<std::uint8_t, LargeBufferAllocator<std::uint8_t>>;

// A buffer of `bytes` zeros. A large one is a fresh anonymous mapping, which the system hands
// over zeroed, so only a small one is filled here.
inline ByteBuffer zeroedBuffer(std::size_t bytes) {
    ByteBuffer buffer;
    buffer.resize(bytes);
    if (bytes < detail::kLargeBufferBytes) std::fill(buffer.begin(), buffer.end(), 0);
    return buffer;
}

}  // namespace velmiro
