// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace velmiro::ui {

// The file system's own bytes for a path the toolkit gives as text (a dialog's choice, a
// dropped file). Qt's text holds valid UTF-8 alone: a name in other bytes (an old archive's
// Shift_JIS) comes back with replacement characters where its bytes were. Each such part of
// the path is found again as the one entry of its folder that shows as that text; a part no
// entry shows as (a new file's name) is the text's own bytes.
QByteArray fileSystemName(const QString& path);

}  // namespace velmiro::ui
