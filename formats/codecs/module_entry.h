// SPDX-License-Identifier: MIT
#pragma once

// The one symbol a codec module exports: its formats' codecs, by name, for a program of the
// module's own version.

#include <cstring>

#include "formats/codecs/codec_list.h"

namespace velmiro {

struct NamedCodec {
    const char* name;
    FormatCodec (*codec)();
};

template <std::size_t count>
bool answerCodec(const char* version, const char* format, FormatCodec* codec,
                 const NamedCodec (&codecs)[count]) {
    if (std::strcmp(version, VELMIRO_VERSION) != 0) return false;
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
        const char* version, const char* format, velmiro::FormatCodec* codec) { \
        static const velmiro::NamedCodec codecs[] = {__VA_ARGS__};              \
        return velmiro::answerCodec(version, format, codec, codecs);            \
    }
