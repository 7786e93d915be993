// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

#include "picture/picture.h"

namespace velmiro::ui {

// A picture control: owns one picture and draws it at its top-left corner, one screen pixel a
// picture pixel, clipped to the control; the background shows where the picture doesn't reach.
class PictureView : public QWidget {
  public:
    explicit PictureView(QWidget* parent);

    const Picture& picture() const { return picture_; }
    // A slot copy: the view gets an independent copy; its own size doesn't change.
    void setPicture(const Picture& picture);
    // Takes the picture itself, for one that nothing else holds.
    void setPicture(Picture&& picture);
    // Gives the picture away, leaving the view empty.
    Picture takePicture();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void pictureChanged();
    // What the view draws for pictures other than 24-bit ones, made once per change.
    const QImage& screenImage();

    Picture picture_;
    QImage screenImage_;
    QImage screenRows_;  // 24-bit pictures: a band of the painted part, converted for the screen
    bool screenImageStale_ = true;
};

// A QImage over the picture's own rows where Qt has the format (24 bits, 32 bits with byte
// channels, 8 and 1 bits, 16 bits 5-5-5 and 5-6-5), else a converted copy.
QImage screenImageFor(const Picture& picture);

}  // namespace velmiro::ui
