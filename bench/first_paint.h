// SPDX-License-Identifier: MIT
#pragma once

// Ends the event loop once `widget` has painted for the first time.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <fstream>
#include <iostream>
#include <string>

namespace velmiro::bench {

// Prints this process's peak resident memory in kilobytes, for the benchmark that started it.
inline void printPeakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) std::cout << std::stol(line.substr(6)) << std::endl;
}

class QuitAfterFirstPaint : public QObject {
  public:
    explicit QuitAfterFirstPaint(QWidget* widget) { widget->installEventFilter(this); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        return false;
    }
};

}  // namespace velmiro::bench
