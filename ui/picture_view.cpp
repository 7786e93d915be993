// SPDX-License-Identifier: MIT
#include "ui/picture_view.h"

#include "picture/depth_change.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

#include "ui/screen_rows.h"

namespace velmiro::ui {
namespace {

QList<QRgb> qtColourTable(const Picture& picture) {
    QList<QRgb> table(1 << picture.bitsPerPixel(), qRgb(0, 0, 0));  // beyond the table: black
    for (std::size_t i = 0; i < picture.colourTable().size(); ++i) {
        const ColourValue c = picture.colourTable()[i];
        table[static_cast<qsizetype>(i)] = qRgb(int(redOf(c)), int(greenOf(c)), int(blueOf(c)));
    }
    return table;
}

QImage wrap(const Picture& picture, QImage::Format format) {
    // Qt only reads through the pointer; the cast is the constructor's signature.
    return QImage(const_cast<uchar*>(picture.row(0)), picture.width(), picture.height(),
                  static_cast<qsizetype>(picture.bytesPerRow()), format);
}

// Any other depth is shown through the picture's own colours, as 32-bit pixels: the image
// holds the 32-bit picture it shows, and lets it go with its last copy.
QImage converted(const Picture& picture) {
    auto* shown = new Picture(withDepth(picture, 32));
    return QImage(
        shown->row(0), shown->width(), shown->height(),
        static_cast<qsizetype>(shown->bytesPerRow()), QImage::Format_RGB32,
        [](void* held) { delete static_cast<Picture*>(held); }, shown);
}

}  // namespace

QImage screenImageFor(const Picture& picture) {
    if (picture.isEmpty()) return {};
    const ChannelMasks& m = picture.masks();
    switch (picture.bitsPerPixel()) {
        case 24:
            return wrap(picture, QImage::Format_BGR888);
        case 32:
            if (m.hasByteChannels()) return wrap(picture, QImage::Format_RGB32);
            break;
        // 16 bits go through the picture's own colours: Qt widens 5- and 6-bit channels by
        // another rule, and the screen must show what is converted and saved.
        case 8:
        case 1: {
            QImage image = wrap(picture, picture.bitsPerPixel() == 8 ? QImage::Format_Indexed8
                                                                     : QImage::Format_Mono);
            image.setColorTable(qtColourTable(picture));
            return image;
        }
        default:
            break;
    }
    return converted(picture);
}

PictureView::PictureView(QWidget* parent) : QWidget(parent) {}

void PictureView::setPicture(const Picture& picture) {
    picture_ = picture;
    pictureChanged();
}

void PictureView::setPicture(Picture&& picture) {
    picture_ = std::move(picture);
    pictureChanged();
}

Picture PictureView::takePicture() {
    Picture taken = std::move(picture_);
    picture_ = Picture();
    pictureChanged();
    return taken;
}

void PictureView::pictureChanged() {
    screenImageStale_ = true;
    screenImage_ = QImage();  // it may point into memory the change has replaced
    update();
}

const QImage& PictureView::screenImage() {
    if (screenImageStale_) {
        screenImage_ = screenImageFor(picture_);
        screenImageStale_ = false;
    }
    return screenImage_;
}

void PictureView::paintEvent(QPaintEvent* event) {
    if (picture_.isEmpty()) return;
    const QRect area = event->rect() & QRect(0, 0, picture_.width(), picture_.height());
    if (area.isEmpty()) return;
    QPainter painter(this);
    if (picture_.bitsPerPixel() != 24) {
        painter.drawImage(area.topLeft(), screenImage(), area);
        return;
    }
    // Qt draws 24-bit rows slowly; the part to paint is converted here, a band of rows at a time
    // so that the buffer stays small, and each band is copied as it is.
    constexpr int kBandRows = 32;
    if (screenRows_.width() < area.width())
        screenRows_ = QImage(area.width(), kBandRows, QImage::Format_RGB32);
    static const ScreenRowConverter toScreen = selectScreenRowConverter();
    for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
        const int rows = std::min(kBandRows, area.bottom() + 1 - top);
        for (int y = 0; y < rows; ++y)
            toScreen(std::as_const(picture_).row(top + y) + 3 * std::size_t(area.x()),
                     reinterpret_cast<std::uint32_t*>(screenRows_.scanLine(y)),
                     std::size_t(area.width()));
        painter.drawImage(QPoint(area.x(), top), screenRows_, QRect(0, 0, area.width(), rows));
    }
}

}  // namespace velmiro::ui
