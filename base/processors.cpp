// SPDX-License-Identifier: MIT
#include "base/processors.h"

#include <algorithm>
#include <thread>

namespace velmiro {

unsigned processorCount() {
    static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

}  // namespace velmiro
