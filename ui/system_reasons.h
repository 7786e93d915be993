// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velmiro::ui {

// Why a file operation failed, for the window's messages: Japanese, whatever the locale.
QString systemReason(int error);

}  // namespace velmiro::ui
