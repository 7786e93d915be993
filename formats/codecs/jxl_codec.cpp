// SPDX-License-Identifier: MIT
#include "formats/codecs/codec_list.h"
#include "formats/jxl/jxl_rows.h"

namespace velmiro {

FormatCodec jxlCodec() {
    return {openJxlRows, nullptr, [](ByteSink& out, const WriteSettings& settings) {
                return makeJxlSink(out, settings.quality, settings.lossless);
            }};
}

}  // namespace velmiro
