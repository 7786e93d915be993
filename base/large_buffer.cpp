// SPDX-License-Identifier: MIT
#include "base/large_buffer.h"

#include <sys/mman.h>

#include <mutex>

namespace velmiro {
namespace detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Whole pages only: a tail short of a huge page stays in small pages and costs no more memory.
std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kPage - 1) / kPage * kPage;
}

// The one spare buffer prepareLargeBuffer made, zeroed and faulted in.
struct Spare {
    std::mutex mutex;
    void* buffer = nullptr;
    std::size_t bytes = 0;  // whole pages
};
Spare spare;

void* takeSpare(std::size_t kept) {
    const std::lock_guard lock(spare.mutex);
    if (spare.buffer == nullptr || spare.bytes != kept) return nullptr;
    void* const buffer = spare.buffer;
    spare.buffer = nullptr;
    return buffer;
}

void* mapLarge(std::size_t kept) {
    // Map one huge page more than needed, then keep only a huge-page-aligned stretch.
    const std::size_t mapped = kept + kHugePage;
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(base, aligned - start);
    const std::uintptr_t end = aligned + kept;
    if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
    // A hint; failure is harmless. Pages come in on first touch, 2 MiB a fault, zeroed by the
    // system, and a picture converted by several threads has them faulted in by all at once.
    void* const buffer = reinterpret_cast<void*>(aligned);
    ::madvise(buffer, kept, MADV_HUGEPAGE);
    return buffer;
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
    const std::size_t kept = roundedUp(bytes);
    if (void* const prepared = takeSpare(kept)) return prepared;
    return mapLarge(kept);
}

void freeLarge(void* pointer, std::size_t bytes) {
    ::munmap(pointer, roundedUp(bytes));
}

}  // namespace detail

void prepareLargeBuffer(std::size_t bytes) {
    if (bytes < detail::kLargeBufferBytes) return;
    const std::size_t kept = detail::roundedUp(bytes);
    void* buffer = nullptr;
    try {
        buffer = detail::mapLarge(kept);
    } catch (const std::bad_alloc&) {
        return;  // no room for a spare: the allocation will be made when it is needed
    }
    // Zero pages written in by the system; where it can't, each page is touched.
#ifdef MADV_POPULATE_WRITE
    const bool populated = ::madvise(buffer, kept, MADV_POPULATE_WRITE) == 0;
#else
    const bool populated = false;
#endif
    if (!populated)
        for (std::size_t at = 0; at < kept; at += detail::kPage)
            static_cast<volatile char*>(buffer)[at] = 0;
    const std::lock_guard lock(detail::spare.mutex);
    if (detail::spare.buffer) ::munmap(detail::spare.buffer, detail::spare.bytes);
    detail::spare.buffer = buffer;
    detail::spare.bytes = kept;
}

}  // namespace velmiro
