// SPDX-License-Identifier: MIT
#pragma once

// The codecs of the formats whose libraries this build has, one source file each, so that a
// module holds its own alone.

#include "formats/bmp/bmp_config.h"
#include "formats/codecs/format_codec.h"

namespace velmiro {

// The opening of a format whose reader takes no settings.
template <std::unique_ptr<RowSource> (*open)(InputFile&, ByteBuffer)>
std::unique_ptr<RowSource> openedAlone(InputFile& input, ByteBuffer prefix, const ReadSettings&) {
    return open(input, std::move(prefix));
}

FormatCodec pngCodec();
FormatCodec jpegCodec();
FormatCodec tiffCodec();
FormatCodec webpCodec();
FormatCodec gifCodec();
FormatCodec heifCodec();
FormatCodec avifCodec();
FormatCodec jxlCodec();

// What BMP files need of the codec libraries: their embedded JPEG and PNG pixel data, and
// their ICC profiles.
struct BmpExtras {
    Picture (*decodeEmbeddedJpeg)(const bmp::BmpConfig& config, bmp::PixelData& data) = nullptr;
    Picture (*decodeEmbeddedPng)(const bmp::BmpConfig& config, bmp::PixelData& data) = nullptr;
    void (*applyColourProfile)(Picture& picture, std::span<const std::uint8_t> profile,
                               std::uint32_t intent) = nullptr;
};
using BmpExtrasEntry = bool (*)(const char* build, BmpExtras* extras, const char** moduleBuild);
inline constexpr const char* kBmpExtrasEntryName = "velmiro_bmp_extras";

}  // namespace velmiro
