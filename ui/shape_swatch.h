// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>
#include <cstdint>

namespace velmiro::ui {

// A rectangle with a 1-pixel solid black outline, filled with its brush colour.
class ShapeSwatch : public QWidget {
  public:
    explicit ShapeSwatch(QWidget* parent);

    // The colour value as set, R + 256 × G + 65536 × B, whatever its range.
    std::int32_t brushColour() const { return brushColour_; }
    void setBrushColour(std::int32_t colourValue);
    // What the fill shows.
    QColor fillColour() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::int32_t brushColour_ = 0xFFFFFF;
};

}  // namespace velmiro::ui
