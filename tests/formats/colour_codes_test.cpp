// SPDX-License-Identifier: MIT
// Colours described by H.273 code points instead of a profile (AVIF's nclx by avifenc --cicp,
// PNG's cICP, JPEG XL's own encoding by cjxl), each file of the same samples without loss,
// against sRGB computed here from the codes' primaries and transfer formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support/format_files.h"
#include "support/reference_decoding.h"

namespace velmiro {
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(VELMIRO_FORMAT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

Vector times(const Matrix& m, const Vector& v) {
    Vector r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i] += m[i][j] * v[j];
    return r;
}

Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

// RGB to XYZ of primaries x, y (red, green, blue) and a D65 white.
Matrix toXyz(const std::array<double, 6>& xy) {
    Matrix m{};
    for (int c = 0; c < 3; ++c) {
        const double x = xy[2 * c], y = xy[2 * c + 1];
        m[0][c] = x / y, m[1][c] = 1, m[2][c] = (1 - x - y) / y;
    }
    const double wx = 0.3127, wy = 0.3290;
    const Vector scale = times(inverse(m), {wx / wy, 1, (1 - wx - wy) / wy});
    for (auto& row : m)
        for (int c = 0; c < 3; ++c) row[c] *= scale[c];
    return m;
}

// PQ's level to cd/m², as BT.2100 gives it.
double pq(double v) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double e = std::pow(v, 1 / m2);
    return 10000 * std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1 / m1);
}

double pqLevel(double candelas) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow(candelas / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// HLG's level to a 1000 cd/m² display's light, its OOTF taken on each colour alone.
double hlg(double v) {
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    const double scene = v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
    return 1000 * std::pow(scene, 1.2);
}

// The manual's mapping of HDR's light to SDR: BT.2390's EETF from a 1000 cd/m² peak to
// BT.2408's reference white, 203 cd/m², which is sRGB's white.
double sdr(double candelas) {
    const double top = pqLevel(1000), e1 = pqLevel(std::min(candelas, 1000.0)) / top;
    const double white = pqLevel(203) / top, knee = 1.5 * white - 0.5;
    if (e1 <= knee) return pq(e1 * top) / 203;
    const double t = (e1 - knee) / (1 - knee);
    const double e2 = (2 * t * t * t - 3 * t * t + 1) * knee +
                      (t * t * t - 2 * t * t + t) * (1 - knee) +
                      (-2 * t * t * t + 3 * t * t) * white;
    return pq(e2 * top) / 203;
}

// H.273's transfer characteristics, coded level to linear light.
double linear(int transfer, double v) {
    switch (transfer) {
        case 1:
        case 14:
            return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
        case 4:
            return std::pow(v, 2.2);
        case 5:
            return std::pow(v, 2.8);
        case 8:
            return v;
        case 16:
        case 18:
            return sdr(transfer == 16 ? pq(v) : hlg(v));
        default:  // 13, sRGB's
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
}

double srgbLevel(double l) {
    l = std::clamp(l, 0.0, 1.0);
    return 255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

// The reference's samples, 0 to 1.
std::vector<double> levelsOf(const std::string& name) {
    const auto source = testing::referenceDecode(fixture(name));
    EXPECT_TRUE(source) << name;
    const auto& picture = source->front();
    std::vector<double> levels;
    for (std::size_t i = 0; i < picture.rgba.size(); i += picture.bits / 8) {
        std::uint16_t v = picture.rgba[i];
        if (picture.bits == 16) std::memcpy(&v, &picture.rgba[i], 2);
        levels.push_back(v / (picture.bits == 16 ? 65535.0 : 255.0));
    }
    return levels;
}

TEST(ColourCodes, ComeToSrgbAsTheirPrimariesAndTransferSay) {
    const std::array<double, 6> bt709 = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060};
    const std::array<double, 6> bt2020 = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
    const std::array<double, 6> displayP3 = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    const struct {
        const char* file;
        const std::array<double, 6>& primaries;
        int transfer;
        const char* source = "codes-source.png";
    } cases[] = {
        {"codes-12-13.avif", displayP3, 13},
        {"codes-9-14.avif", bt2020, 14},
        {"codes-9-1.avif", bt2020, 1},
        {"codes-1-4.avif", bt709, 4},
        {"codes-1-5.avif", bt709, 5},
        {"codes-1-8.avif", bt709, 8},
        {"codes-12-13.png", displayP3, 13},
        {"codes-9-14.png", bt2020, 14},
        {"codes-12-13.jxl", displayP3, 13},
        {"codes-9-1.jxl", bt2020, 1},
        // HDR, 10 bits without loss, its levels in 16 bits beside it as avifdec gives them.
        {"codes-9-16.avif", bt2020, 16, "codes-hdr-levels.png"},
        {"codes-9-18.avif", bt2020, 18, "codes-hdr-levels.png"},
        {"codes-9-16.png", bt2020, 16, "codes-hdr-levels.png"},
        {"codes-9-18.png", bt2020, 18, "codes-hdr-levels.png"},
        {"codes-9-16.jxl", bt2020, 16, "codes-hdr-levels.png"},
        {"codes-9-18.jxl", bt2020, 18, "codes-hdr-levels.png"},
        // Lossy (XYB) JPEG XL of PQ, its levels as djxl decodes them in their own encoding.
        {"codes-9-16-lossy.jxl", bt2020, 16, "codes-9-16-lossy.jxl.djxl.png"},
    };
    const Matrix fromSrgb = inverse(toXyz(bt709));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const testing::Pages pages = testing::decodePages(fixture(c.file));
        const std::vector<std::uint8_t> read = testing::asRgb(pages.formats.at(0), pages.rows[0]);
        const std::vector<double> levels = levelsOf(c.source);
        ASSERT_EQ(read.size(), levels.size() / 4 * 3);
        const Matrix toSrgb = [&] {
            Matrix m{};
            const Matrix a = fromSrgb, b = toXyz(c.primaries);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
            return m;
        }();
        int largest = 0, moved = 0;
        for (std::size_t p = 0; p < read.size() / 3; ++p) {
            Vector light;
            for (int s = 0; s < 3; ++s) light[s] = linear(c.transfer, levels[4 * p + s]);
            const Vector srgb = times(toSrgb, light);
            for (int s = 0; s < 3; ++s) {
                const long expected = std::lround(srgbLevel(srgb[s]));
                largest = std::max(largest, int(std::labs(expected - read[3 * p + s])));
                moved += expected != std::lround(levels[4 * p + s] * 255);
            }
        }
        EXPECT_LE(largest, 1);
        EXPECT_GT(moved, 0) << "the codes change the colours";
    }
}

}  // namespace
}  // namespace velmiro
