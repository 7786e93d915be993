// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>
#include <cstdint>

namespace velmiro::ui {

// The entry's text read as a 32-bit integer; throws the invalid-integer error quoting the text.
std::int32_t readInteger(const QLineEdit* entry);

}  // namespace velmiro::ui
