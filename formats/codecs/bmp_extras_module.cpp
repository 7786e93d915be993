// SPDX-License-Identifier: MIT
// BMP's embedded JPEG and PNG pixel data and ICC profiles, for a program that loads them.
#include <cstring>

#include "formats/codecs/codec_list.h"

extern "C" __attribute__((visibility("default"))) bool velmiro_bmp_extras(
    const char* build, velmiro::BmpExtras* extras, const char** moduleBuild) {
    *moduleBuild = VELMIRO_BUILD_ID;
    if (std::strcmp(build, VELMIRO_BUILD_ID) != 0) return false;
    *extras = {velmiro::bmp::decodeEmbeddedJpeg, velmiro::bmp::decodeEmbeddedPng,
               velmiro::bmp::applyColourProfile};
    return true;
}
