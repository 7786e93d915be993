// SPDX-License-Identifier: MIT
#include "base/processors.h"
#include "formats/codecs/codec_list.h"
#include "formats/png/png_rows.h"

namespace velmiro {

// PNG also opens from memory. The writer's second argument is a fixed 6 whatever the settings, and
// zero threads means processorCount().
FormatCodec pngCodec() {
    return {openedAlone<openPngRows>, openPngRows,
            [](ByteSink& out, const WriteSettings& settings) {
                return makePngSink(out, 6, settings.threads ? settings.threads : processorCount());
            }};
}

}  // namespace velmiro
