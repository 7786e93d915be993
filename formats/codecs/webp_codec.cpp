// SPDX-License-Identifier: MIT
#include "formats/codecs/codec_list.h"
#include "formats/webp/webp_rows.h"

namespace velmiro {

// WebP writes with the settings' quality and lossless flag. Threads and sample bits are not passed
// on.
FormatCodec webpCodec() {
    return {openedAlone<openWebpRows>, nullptr, [](ByteSink& out, const WriteSettings& settings) {
                return makeWebpSink(out, settings.quality, settings.lossless);
            }};
}

}  // namespace velmiro
