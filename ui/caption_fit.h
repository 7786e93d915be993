// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>

namespace velmiro::ui {

// The width a control leaves its caption: a label's contents, a push button's or radio
// button's text area as the style lays it out, a radio group's room on its frame.
int captionRoom(QWidget* control);

// Condenses the control's font horizontally, only as far as needed, until `caption` fits in
// full: the sizes, places and font sizes of the window stay as they are.
void fitCaption(QWidget* control, const QString& caption);

}  // namespace velmiro::ui
