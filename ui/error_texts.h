// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "base/error.h"

namespace velmiro::ui {

// The window's words for an error: the Japanese texts its error box has always shown, the
// system's reason in the C library's words.
QString windowText(const Error& error);

}  // namespace velmiro::ui
