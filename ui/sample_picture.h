// SPDX-License-Identifier: MIT
#pragma once

#include "picture/picture.h"

namespace velmiro::ui {

// The built-in sample picture, 1152 × 768 at 24 bits, decoded from the program's resources.
Picture samplePicture();

}  // namespace velmiro::ui
