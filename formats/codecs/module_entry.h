// SPDX-License-Identifier: MIT
#pragma once

// The one symbol a codec module exports: its formats' codecs, by name, for a program of the
// module's own build (VELMIRO_BUILD_ID), which it tells the program in turn.

#include <cstring>

#include "formats/codecs/codec_list.h"

namespace velmiro {

struct NamedCodec {
    const char* name;
    FormatCodec (*codec)();
};

template <std::size_t count>
bool answerCodec(const char* build, const char* format, FormatCodec* codec,
                 const char** moduleBuild, const NamedCodec (&codecs)[count]) {
    *moduleBuild = VELMIRO_BUILD_ID;
    if (std::strcmp(build, VELMIRO_BUILD_ID) != 0) return false;
    for (const NamedCodec& named : codecs)
        if (std::strcmp(format, named.name) == 0) {
            *codec = named.codec();
            return true;
        }
    return false;
}

}  // namespace velmiro

#define VELMIRO_CODEC_MODULE(...)                                               \
    extern "C" __attribute__((visibility("default"))) bool velmiro_codec(       \
        const char* build, const char* format, velmiro::FormatCodec* codec,     \
        const char** moduleBuild) {                                             \
        static const velmiro::NamedCodec codecs[] = {__VA_ARGS__};              \
        return velmiro::answerCodec(build, format, codec, moduleBuild, codecs); \
    }
