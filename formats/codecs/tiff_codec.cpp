// SPDX-License-Identifier: MIT
#include "formats/codecs/codec_list.h"
#include "formats/tiff/tiff_rows.h"

namespace velmiro {

FormatCodec tiffCodec() {
    return {openTiffRows, nullptr,
            [](ByteSink& out, const WriteSettings&) { return makeTiffSink(out); }};
}

}  // namespace velmiro
