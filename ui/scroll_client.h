// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace velmiro::ui {

// The scrolled surface of the window. Its size is always the rightmost and lowest edges of its
// visible controls, so the scroll range follows at once when one moves, resizes, shows or hides.
class ScrollClient : public QWidget {
  public:
    explicit ScrollClient(QWidget* parent);

    QSize controlsExtent() const;
    void fitToControls();

  protected:
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmiro::ui
