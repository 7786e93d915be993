// SPDX-License-Identifier: MIT
#include "ui/shape_swatch.h"

#include <QPainter>

namespace velmiro::ui {

ShapeSwatch::ShapeSwatch(QWidget* parent) : QWidget(parent) {}

void ShapeSwatch::setBrushColour(std::int32_t colourValue) {
    brushColour_ = colourValue;
    update();
}

QColor ShapeSwatch::fillColour() const {
    // A value outside 0..0xFFFFFF shows the colour of its low 24 bits: red from bits 0–7,
    // green from 8–15, blue from 16–23.
    const auto value = static_cast<std::uint32_t>(brushColour_);
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

void ShapeSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(fillColour());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace velmiro::ui
