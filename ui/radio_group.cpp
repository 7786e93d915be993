// SPDX-License-Identifier: MIT
#include "ui/radio_group.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace velmiro::ui {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 2, 4, 4);
    column->setSpacing(0);
    buttons_.setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setFocusPolicy(Qt::ClickFocus);
        button->installEventFilter(this);
        buttons_.addButton(button, i);
        column->addWidget(button);
    }
    // The group is one tab stop, its selected item: Tab and Shift+Tab land there, never on an
    // item that isn't selected.
    connect(&buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        QAbstractButton* item = buttons_.button(id);
        item->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        if (checked) setFocusProxy(item);
    });
}

bool RadioGroup::eventFilter(QObject* watched, QEvent* event) {
    const bool isKey = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (!isKey) return QGroupBox::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right) return false;
    // The items stand in a column, where the toolkit finds no neighbour to either side.
    QKeyEvent vertical(event->type(), key->key() == Qt::Key_Left ? Qt::Key_Up : Qt::Key_Down,
                       key->modifiers(), key->text(), key->isAutoRepeat());
    QApplication::sendEvent(watched, &vertical);
    return true;
}

// An etched frame with the caption over its top edge, drawn here rather than by the style,
// whose group frame is an image loaded from file.
void RadioGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QRect frame = rect().adjusted(0, metrics.height() / 2, -2, -2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.translated(1, 1));
    const QRect caption(kCaptionInset, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionPadding,
                        metrics.height());
    painter.fillRect(caption, palette().color(backgroundRole()));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
}

void RadioGroup::setItemIndex(int index) {
    buttons_.button(index)->setChecked(true);
}

QRadioButton* RadioGroup::item(int index) const {
    return static_cast<QRadioButton*>(buttons_.button(index));
}

}  // namespace velmiro::ui
