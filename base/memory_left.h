// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace velmiro {

// Whether `bytes` more can be had: within the memory and swap the system has left, and within
// the process's address-space limit (ulimit -v). Either bound is skipped where it can't be read.
bool fitsInMemory(std::size_t bytes);

// Throws std::bad_alloc where `bytes` more can't be had: asked before a library starts that
// aborts, or worse, where an allocation fails inside it (libjxl, x265).
void needMemory(std::size_t bytes);

}  // namespace velmiro
