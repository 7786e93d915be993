// SPDX-License-Identifier: MIT
#pragma once

// How much of a picture each stage works on at once, named in one place so that the stages
// agree and a change to the cache they aim at is one change.

#include <cstddef>

namespace velmiro::bands {

// A band read, converted and written while it stays in the processor's cache (half a
// megabyte: in a 1 MiB L2 cache with room for the code and the encoder's state).
inline constexpr std::size_t kStreamedBytes = std::size_t{1} << 19;
// A band copied from shared pixels and converted at once, while the copy is still cached.
inline constexpr std::size_t kCopiedBytes = std::size_t{1} << 17;
// Narrow rows gathered into one run for the vector converters: in the L1 cache.
inline constexpr std::size_t kGatheredBytes = 16384;
// Bottom-up rows read into their place in one piece and put in order there.
inline constexpr std::size_t kReversedBytes = std::size_t{1} << 18;
// Rows read a band at a time straight into a picture's rows.
inline constexpr int kReadRows = 1024;
// Below this much of a picture for each thread, starting one costs more than it saves.
inline constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;
// The fewest rows a band of strips or tiles holds.
inline constexpr std::size_t kFewestTiledRows = 64;

}  // namespace velmiro::bands
