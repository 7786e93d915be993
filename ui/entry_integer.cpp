// SPDX-License-Identifier: MIT
#include "ui/entry_integer.h"

#include "base/integer_text.h"

namespace velmiro::ui {

// The text goes to parseInteger as UTF-8, through toStdString.
std::int32_t readInteger(const QLineEdit* entry) {
    return parseInteger(entry->text().toStdString());
}

}  // namespace velmiro::ui
