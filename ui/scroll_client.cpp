// SPDX-License-Identifier: MIT
#include "ui/scroll_client.h"

#include <QChildEvent>

namespace velmiro::ui {

ScrollClient::ScrollClient(QWidget* parent) : QWidget(parent) {}

// Takes the furthest right and bottom edges of the visible direct child widgets, measured from
// this widget's origin; for example, a control at x 10 and 50 wide gives a right edge of 60. With
// no visible controls, the extent is 0 × 0.
QSize ScrollClient::controlsExtent() const {
    int right = 0;
    int bottom = 0;
    for (const QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isHidden()) continue;
        right = std::max(right, control->x() + control->width());
        bottom = std::max(bottom, control->y() + control->height());
    }
    return {right, bottom};
}

void ScrollClient::childEvent(QChildEvent* event) {
    // Each widget child is watched from the moment it is added, so its later geometry and
    // visibility changes reach eventFilter.
    if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
    QWidget::childEvent(event);
}

bool ScrollClient::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            fitToControls();
            break;
        default:
            break;
    }
    // The event is only observed, never consumed, so the control still handles it.
    return QWidget::eventFilter(watched, event);
}

void ScrollClient::fitToControls() {
    const QSize extent = controlsExtent();
    // Resizing only on a change avoids needless resize events.
    if (extent != size()) resize(extent);
}

}  // namespace velmiro::ui
