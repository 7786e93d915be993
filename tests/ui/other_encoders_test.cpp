// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QImageReader>
#include <cstdlib>
#include <string>

#include "formats/bmp/bmp_reader.h"

namespace velmiro {
namespace {

// Small files written by ImageMagick, one for each layout it writes, read by us and by Qt's own
// BMP reader: both see the same colours. Qt widens 5- and 6-bit channels by a shift alone,
// which leaves their low bits 0 (up to 7 below the nearest level), so 16-bit pictures may
// differ by that much.
TEST(OtherEncoders, FilesReadAsQtReadsThem) {
    const struct {
        const char* file;
        int bits;
    } files[] = {
        {"magick-1bit.bmp", 1}, {"magick-palette.bmp", 4}, {"magick-rle8.bmp", 8},
        {"magick-565.bmp", 16}, {"magick-24bit.bmp", 24},  {"magick-32bit-v5.bmp", 32},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::string path = std::string(VELMIRO_ENCODED_FILES) + "/" + f.file;
        const Picture ours = readBmpFile(path);
        QImageReader reader(QString::fromStdString(path), "bmp");
        const QImage theirs = reader.read();
        ASSERT_FALSE(theirs.isNull()) << reader.errorString().toStdString();
        ASSERT_EQ(ours.bitsPerPixel(), f.bits);
        ASSERT_EQ(ours.width(), theirs.width());
        ASSERT_EQ(ours.height(), theirs.height());
        const int tolerance = f.bits == 16 ? 7 : 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) {
                const ColourValue c = ours.pixel(x, y);
                const QRgb q = theirs.pixel(x, y);
                EXPECT_LE(std::abs(int(redOf(c)) - qRed(q)), tolerance) << x << "," << y;
                EXPECT_LE(std::abs(int(greenOf(c)) - qGreen(q)), tolerance) << x << "," << y;
                EXPECT_LE(std::abs(int(blueOf(c)) - qBlue(q)), tolerance) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace velmiro
