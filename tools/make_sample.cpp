// SPDX-License-Identifier: MIT
// Draws the built-in sample picture: strong colours, gradients and shapes, so that each of the
// six conversion methods gives a visibly different result. Usage: make_sample OUTPUT.bmp
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "formats/bmp/bmp_writer.h"
#include "picture/picture.h"

namespace {

using velmiro::ColourValue;
using velmiro::colourValue;

// The sample is 1152 × 768 pixels.
constexpr int kWidth = 1152;
constexpr int kHeight = 768;
constexpr int kPixelsPerMetre = 11811;  // 300 pixels per inch

// Each channel is clamped to 0..1, scaled to 0..255 and rounded half away from zero: 0.5 gives
// 127.5, which becomes 128.
ColourValue fromUnit(double r, double g, double b) {
    auto level = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return colourValue(level(r), level(g), level(b));
}

// Fully saturated hue h in 0..1 at brightness value. At h = 0, red's kk = 5 gives a min of -1,
// clamped to 0, so red is full, while green (kk = 3) and blue (kk = 1) give 0; at h = 1/3, green
// is the full one.
ColourValue hue(double h, double value) {
    const double k[3] = {5, 3, 1};
    double c[3];
    for (int i = 0; i < 3; ++i) {
        const double kk = std::fmod(k[i] + h * 6, 6);
        c[i] = value * (1 - std::max(0.0, std::min({kk, 4 - kk, 1.0})));
    }
    return fromUnit(c[0], c[1], c[2]);
}

ColourValue background(int x, int y) {
    // Brightness falls from 1.0 at the top row to about 0.401 at row 447.
    if (y < 448) return hue(double(x) / kWidth, 1.0 - 0.6 * y / 448.0);  // rainbow fading down
    if (y < 512) {                                                       // grey ramp
        // Integer ramp: x = 0 gives 0 and x = 1151 gives 255.
        const std::uint32_t v = static_cast<std::uint32_t>(x * 255 / (kWidth - 1));
        return colourValue(v, v, v);
    }
    // Two-axis gradients: green against blue, red rising to the right.
    const double u = double(x) / kWidth;
    // v runs from 0 at row 512 to 255/256 at row 767, so green rises as blue falls.
    const double v = double(y - 512) / (kHeight - 512);
    return fromUnit(u * 0.8, v, 1 - v);
}

struct Disc {
    int cx, cy, radius;
    ColourValue colour;
};

constexpr Disc kDiscs[] = {
    {150, 160, 110, colourValue(255, 0, 0)},  {400, 160, 110, colourValue(0, 255, 0)},
    {650, 160, 110, colourValue(0, 0, 255)},  {900, 160, 110, colourValue(0, 255, 255)},
    {275, 340, 90, colourValue(255, 0, 255)}, {525, 340, 90, colourValue(255, 255, 0)},
    {775, 340, 90, colourValue(255, 128, 0)}, {1025, 340, 90, colourValue(255, 255, 255)},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.bmp\n");
        return 2;
    }
    // 24 bits a pixel.
    velmiro::Picture picture(kWidth, kHeight, 24);
    picture.setResolution({kPixelsPerMetre, kPixelsPerMetre});
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ColourValue colour = background(x, y);
            // Every disc is tested in turn, so where discs or rings overlap, the last one in
            // kDiscs wins.
            for (const Disc& d : kDiscs) {
                const int dx = x - d.cx, dy = y - d.cy;
                const int r2 = dx * dx + dy * dy;
                // Between radius² and (radius + 6)², which gives a ring 6 pixels wide.
                if (r2 <= d.radius * d.radius) colour = d.colour;
                // A dark ring round each disc.
                else if (r2 <= (d.radius + 6) * (d.radius + 6))
                    colour = colourValue(32, 32, 32);
            }
            // Checkerboard squares of mixed colours along the bottom.
            if (y >= 660 && y < 740 && x >= 40 && x < 1112) {
                // Square column plus square row: 40-pixel squares on rows 660 to 739, 27 columns,
                // the last one 32 wide. Cell 0 is (200, 100, 51), cell 2 is (40, 180, 90) and cell
                // 4 is (90, 60, 220).
                const int cell = (x - 40) / 40 + (y - 660) / 40;
                // Odd cells keep whatever background, disc or ring lies beneath.
                if (cell % 2 == 0)
                    colour = (cell / 2) % 3 == 0   ? colourValue(200, 100, 51)
                             : (cell / 2) % 3 == 1 ? colourValue(40, 180, 90)
                                                   : colourValue(90, 60, 220);
            }
            picture.setPixel(x, y, colour);
        }
    }
    try {
        velmiro::writeBmpFile(picture, argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
