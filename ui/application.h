// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QTranslator>

namespace velmiro::ui {

// The application object: the window font for everything it shows, the toolkit's texts in
// Japanese, and no settings kept. Errors a handler raises are shown where the handler runs
// (runHandler), not here.
class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

  private:
    QTranslator qtTexts_;
};

}  // namespace velmiro::ui
