// SPDX-License-Identifier: MIT
#include "formats/colour/code_profile.h"

#include <optional>
#include <vector>

#include "formats/colour/hdr_curve.h"

namespace velmiro {
namespace {

// Red, green and blue primaries plus the white point, all as xyY with Y 1, in the form
// cmsCreateRGBProfile takes.
struct Chromaticities {
    cmsCIExyYTRIPLE primaries;
    cmsCIExyY white;
};

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// H.273's table 2, the primaries of RGB cameras and displays.
std::optional<Chromaticities> chromaticities(std::uint16_t code) {
    // A code without an entry yields nullopt, and profileOfCodes then gives nullptr.
    switch (code) {
        case 1:
        case 2:
            // Code 2 (unsaid) shares code 1's BT.709 primaries, so unsaid primaries with an sRGB
            // transfer make an sRGB-like profile.
            return Chromaticities{{{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}}, kD65};
        case 4:
            return Chromaticities{{{0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}},
                                  {0.310, 0.316, 1}};
        case 5:
            return Chromaticities{{{0.64, 0.33, 1}, {0.29, 0.60, 1}, {0.15, 0.06, 1}}, kD65};
        case 6:
        case 7:
            return Chromaticities{{{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}, kD65};
        case 9:
            return Chromaticities{{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, kD65};
        // Codes 11 and 12 share their primaries and differ only in white: 11 (DCI-P3) has its own
        // white, while 12 (Display P3) uses D65.
        case 11:
            return Chromaticities{{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                                  {0.314, 0.351, 1}};
        case 12:
            return Chromaticities{{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, kD65};
        case 22:
            return Chromaticities{{{0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}}, kD65};
        default:
            return std::nullopt;
    }
}

// PQ's or HLG's levels brought to SDR's light, in a table fine enough for 16-bit samples.
cmsToneCurve* hdrCurve(double (*light)(double)) {
    // A float table is looked up by the normalised level. For example, entry 2048 holds the light
    // of level 2048/4095, about 0.5.
    constexpr std::size_t kEntries = 4096;
    std::vector<cmsFloat32Number> table(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i)
        table[i] = cmsFloat32Number(hdr::sdrLight(light(double(i) / (kEntries - 1))));
    // The curve is interpolated between these entries. Once the curve is built, the vector is no
    // longer needed.
    return cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(kEntries), table.data());
}

// H.273's table 3 read backwards, from the coded level to linear light: Little CMS's
// parametric curve 4, Y = (aX + b)^g above d and cX below, or a plain power (type 1).
cmsToneCurve* transferCurve(std::uint16_t code) {
    switch (code) {
        case 1:
        case 6:
        case 14:
        case 15: {
            // These values are g, a, b, c and d. At X = 1, (1/1.099 + 0.099/1.099)^(1/0.45) = 1,
            // so full level stays full light. Below 0.081 the light is X/4.5.
            const cmsFloat64Number bt709[] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            return cmsBuildParametricToneCurve(nullptr, 4, bt709);
        }
        case 2:
        case 13: {
            // At the break, 0.04045 / 12.92 ≈ 0.00313, which is where the sRGB encoding turns
            // linear.
            const cmsFloat64Number srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            return cmsBuildParametricToneCurve(nullptr, 4, srgb);
        }
        case 4:
        case 5:
        case 8: {
            // Code 8 gets exponent 1.0, so its levels are the light itself.
            const cmsFloat64Number gamma[] = {code == 4 ? 2.2 : code == 5 ? 2.8 : 1.0};
            return cmsBuildParametricToneCurve(nullptr, 1, gamma);
        }
        case 16:
        case 18:
            return hdrCurve(code == 16 ? hdr::pqLight : hdr::hlgLight);
        default:
            // An unknown transfer gives nullptr, which profileOfCodes treats as an unknown space.
            return nullptr;
    }
}

}  // namespace

cmsHPROFILE profileOfCodes(const ColourCodes& codes) {
    const auto space = chromaticities(codes.primaries);
    cmsToneCurve* curve = transferCurve(codes.transfer);
    // Both the space and the curve must be known. A curve built for an unknown space is freed
    // before returning.
    if (!space || !curve) {
        if (curve) cmsFreeToneCurve(curve);
        return nullptr;
    }
    // All three channels share one curve. It is freed in both branches once the profile has been
    // built from it.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&space->white, &space->primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

}  // namespace velmiro
