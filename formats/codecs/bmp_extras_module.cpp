// SPDX-License-Identifier: MIT
// BMP's embedded JPEG and PNG pixel data and ICC profiles, for a program that loads them.
#include <cstring>

#include "formats/codecs/codec_list.h"

extern "C" __attribute__((visibility("default"))) bool velmiro_bmp_extras(
    const char* version, velmiro::BmpExtras* extras) {
    if (std::strcmp(version, VELMIRO_VERSION) != 0) return false;
    *extras = {velmiro::bmp::decodeEmbeddedJpeg, velmiro::bmp::decodeEmbeddedPng,
               velmiro::bmp::applyColourProfile};
    return true;
}
