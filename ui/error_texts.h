// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "base/error.h"

namespace velmiro::ui {

// The window's words for an error: the Japanese texts its error box has always shown, the
// system's reason in the C library's words.
QString windowText(const Error& error);
// The same for a failed save: a file that is not a regular one (a FIFO, a device) can't be
// created, in the save's words rather than the load's.
QString windowSaveText(const Error& error);

}  // namespace velmiro::ui
