#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace velmiro::ui {

// The application object: shows any error that escapes an event handler in the error box,
// owned by the main window, and goes on with the next event.
class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    QPointer<QWidget> mainWindow_;
};

}  // namespace velmiro::ui
