// SPDX-License-Identifier: MIT
#include "formats/codecs/codec_list.h"
#include "formats/jpeg/jpeg_rows.h"

namespace velmiro {

// JPEG can also open from memory: openJpegRows has an overload for each opener.
FormatCodec jpegCodec() {
    return {openedAlone<openJpegRows>, openJpegRows,
            [](ByteSink& out, const WriteSettings& settings) {
                // The writer takes the chroma sampling along with the quality.
                return makeJpegSink(out, settings.quality, settings.sampling);
            }};
}

}  // namespace velmiro
