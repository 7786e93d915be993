// SPDX-License-Identifier: MIT
#include "formats/colour/hdr_curve.h"

#include <algorithm>
#include <cmath>

namespace velmiro::hdr {
namespace {

// Gives display light in cd/m² for PQ and HLG coded levels, and maps such light onto SDR's scale
// with 203 cd/m² as 1. sdrLight works on PQ levels normalised to the 1000 cd/m² peak, using
// pqLevel as the inverse of pqLight, and leaves levels below the knee ks unchanged.
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128;
constexpr double kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32, kC3 = 2392.0 / 4096 * 32;
constexpr double kReferenceWhite = 203, kSourcePeak = 1000;

double pqLevel(double candelas) {
    // pqLevel(10000) is exactly 1, since kC1 + kC2 equals 1 + kC3.
    const double y = std::pow(std::clamp(candelas / 10000, 0.0, 1.0), kM1);
    return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

}  // namespace

double pqLight(double level) {
    const double e = std::pow(std::clamp(level, 0.0, 1.0), 1 / kM2);
    return 10000 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1);
}

double hlgLight(double level) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;  // BT.2100's
    level = std::clamp(level, 0.0, 1.0);
    const double scene = level <= 0.5 ? level * level / 3 : (std::exp((level - c) / a) + b) / 12;
    return kSourcePeak * std::pow(scene, 1.2);
}

double sdrLight(double candelas) {
    // BT.2390's EETF on PQ levels taken over the source's range, from its peak to the target's.
    const double top = pqLevel(kSourcePeak);
    const double e1 = pqLevel(std::min(candelas, kSourcePeak)) / top;
    const double maxLum = pqLevel(kReferenceWhite) / top;
    const double ks = 1.5 * maxLum - 0.5;
    double e2 = e1;
    if (e1 > ks) {
        const double t = (e1 - ks) / (1 - ks), t2 = t * t, t3 = t2 * t;
        // A cubic Hermite from ks, with slope 1, up to maxLum: at e1 = 1 it gives maxLum, so 1000
        // cd/m² comes out as 203 and then as 1.
        e2 =
            (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * maxLum;
    }
    return std::min(pqLight(e2 * top) / kReferenceWhite, 1.0);
}

}  // namespace velmiro::hdr
