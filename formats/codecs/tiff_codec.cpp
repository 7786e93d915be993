// SPDX-License-Identifier: MIT
#include "base/processors.h"
#include "formats/codecs/codec_list.h"
#include "formats/tiff/tiff_rows.h"

namespace velmiro {

// The writer is given only a thread count, with zero meaning processorCount(). Quality and
// lossless are not passed.
FormatCodec tiffCodec() {
    return {openedAlone<openTiffRows>, nullptr, [](ByteSink& out, const WriteSettings& settings) {
                return makeTiffSink(out, settings.threads ? settings.threads : processorCount());
            }};
}

}  // namespace velmiro
