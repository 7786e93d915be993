#include "ui/application.h"

#include "ui/window_font.h"

namespace velmiro::ui {

// The window font for everything, the error box and the dialogs included: text is laid out
// once in the font it is shown in, and no second face is loaded for Qt's default font.
Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setFont(windowFont(11));
}

}  // namespace velmiro::ui
