// SPDX-License-Identifier: MIT
// A minimal Qt Widgets program: one empty window the program's size, ending at its first paint.
#include <QApplication>
#include <QWidget>

#include "first_paint.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1375, 900);
    velmiro::bench::QuitAfterFirstPaint quit(&window);
    window.show();
    application.exec();
    velmiro::bench::printPeakMemory();
    return 0;
}
