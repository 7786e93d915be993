// SPDX-License-Identifier: MIT
#include "formats/codecs/codec_list.h"
#include "formats/heif/heif_rows.h"

namespace velmiro {

// HEIF and AVIF share the one reader, openHeifRows. Only the writer's HeifCodec differs.
FormatCodec heifCodec() {
    return {openedAlone<openHeifRows>, nullptr, [](ByteSink& out, const WriteSettings& settings) {
                return makeHeifSink(out, HeifCodec::Hevc, settings.quality, settings.lossless,
                                    settings.sampleBits);
            }};
}

FormatCodec avifCodec() {
    // This is the same as heifCodec except that the sink encodes with AV1. Quality, lossless and
    // sample bits pass straight from the settings.
    return {openedAlone<openHeifRows>, nullptr, [](ByteSink& out, const WriteSettings& settings) {
                return makeHeifSink(out, HeifCodec::Av1, settings.quality, settings.lossless,
                                    settings.sampleBits);
            }};
}

}  // namespace velmiro
