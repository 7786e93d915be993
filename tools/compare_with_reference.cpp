// SPDX-License-Identifier: MIT
// Compares a BMP file with reference pictures (PNG or any format Qt reads): exit code 0 when
// it shows what one of them shows. Where a reference is fully transparent, any colour matches.
// Usage: compare_with_reference PICTURE.bmp REFERENCE...
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "base/error.h"
#include "formats/bmp/bmp_reader.h"

namespace {

bool matches(const velmiro::Picture& picture, const QImage& reference) {
    if (reference.width() != picture.width() || reference.height() != picture.height())
        return false;
    const QImage argb = reference.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb expected = argb.pixel(x, y);
            if (qAlpha(expected) == 0) continue;
            const velmiro::ColourValue c = picture.pixel(x, y);
            if (static_cast<int>(velmiro::redOf(c)) != qRed(expected) ||
                static_cast<int>(velmiro::greenOf(c)) != qGreen(expected) ||
                static_cast<int>(velmiro::blueOf(c)) != qBlue(expected))
                return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: compare_with_reference PICTURE.bmp REFERENCE...\n", stderr);
        return 2;
    }
    velmiro::Picture picture;
    try {
        picture = velmiro::readBmpFile(argv[1]);
    } catch (const velmiro::Error& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    for (int i = 2; i < argc; ++i)
        if (matches(picture, QImage(QString::fromLocal8Bit(argv[i])))) return 0;
    return 1;
}
