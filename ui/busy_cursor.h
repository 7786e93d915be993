// SPDX-License-Identifier: MIT
#pragma once

#include <QGuiApplication>

namespace velmiro::ui {

// The busy cursor over the application for as long as it is in scope.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace velmiro::ui
