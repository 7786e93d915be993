// SPDX-License-Identifier: MIT
// The codecs linked into the program: the tests', the fuzzers' and the window's way.
#include "formats/codecs/codec_list.h"
#include "formats/codecs/codecs.h"

namespace velmiro {

// Gives the format's codec from those linked in, or null where it has none; each call for a format
// returns the same pointer.
const FormatCodec* codecOf(FileFormat format) {
#if VELMIRO_EMBEDDED_FORMATS
    // Each codec is made on the first call and kept for the process's life, so a returned pointer
    // never dangles.
    static const FormatCodec png = pngCodec(), jpeg = jpegCodec(), tiff = tiffCodec(),
                             webp = webpCodec(), gif = gifCodec(), heif = heifCodec(),
                             avif = avifCodec(), jxl = jxlCodec();
    switch (format) {
        case FileFormat::Png:
            return &png;
        case FileFormat::Jpeg:
            return &jpeg;
        case FileFormat::Tiff:
            return &tiff;
        case FileFormat::Webp:
            return &webp;
        case FileFormat::Gif:
            return &gif;
        case FileFormat::Heif:
            return &heif;
        case FileFormat::Avif:
            return &avif;
        case FileFormat::Jxl:
            return &jxl;
        // BMP and Netpbm's kinds, which have their own readers, get null.
        default:
            break;
    }
#else
    (void)format;
#endif
    // A build with no linked formats gives null for every format, and the registry's codecFor then
    // throws FormatNotBuiltIn.
    return nullptr;
}

}  // namespace velmiro
