// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>

namespace velmiro::ui {

// Tahoma at the given character height in pixels, falling back to a Japanese Gothic face.
QFont windowFont(int pixels);

}  // namespace velmiro::ui
