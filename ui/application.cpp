#include "ui/application.h"

#include "ui/error_box.h"

namespace velmiro::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    runHandler(mainWindow_, [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace velmiro::ui
