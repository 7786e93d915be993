// SPDX-License-Identifier: MIT
// A build without libjpeg-turbo, libpng and Little CMS: files that need them are refused.
#include "formats/bmp/bmp_config.h"

namespace velmiro::bmp {

Picture decodeEmbeddedJpeg(const BmpConfig&, PixelData&) {
    failInvalid();
}

Picture decodeEmbeddedPng(const BmpConfig&, PixelData&) {
    failInvalid();
}

void applyColourProfile(Picture&, std::span<const std::uint8_t>, std::uint32_t) {
    failInvalid();
}

}  // namespace velmiro::bmp
