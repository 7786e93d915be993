// SPDX-License-Identifier: MIT
#include "base/large_buffer.h"

#include <sys/mman.h>

namespace velmiro::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Whole pages only: a tail short of a huge page stays in small pages and costs no more memory.
std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kPage - 1) / kPage * kPage;
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
    // Map one huge page more than needed, then keep only a huge-page-aligned stretch.
    const std::size_t kept = roundedUp(bytes);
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

void freeLarge(void* pointer, std::size_t bytes) {
    ::munmap(pointer, roundedUp(bytes));
}

}  // namespace velmiro::detail
