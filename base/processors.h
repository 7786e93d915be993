// SPDX-License-Identifier: MIT
#pragma once

namespace velmiro {

// How many processors the program may use, 1 at least. Asked of the system once: each asking
// reads a file.
unsigned processorCount();

}  // namespace velmiro
