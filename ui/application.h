#pragma once

#include <QApplication>

namespace velmiro::ui {

// The application object, with the window font for everything it shows. Errors a handler
// raises are shown where the handler runs (runHandler), not here.
class Application : public QApplication {
  public:
    Application(int& argc, char** argv);
};

}  // namespace velmiro::ui
