// SPDX-License-Identifier: MIT
#include "base/processors.h"
#include "formats/codecs/codec_list.h"
#include "formats/jxl/jxl_rows.h"

namespace velmiro {

// Both reading and writing take a thread count. A zero in the settings becomes processorCount().
FormatCodec jxlCodec() {
    // A lambda is used rather than openedAlone because the reader needs the settings' threads.
    return {[](InputFile& input, ByteBuffer prefix, const ReadSettings& settings) {
                return openJxlRows(input, std::move(prefix),
                                   settings.threads ? settings.threads : processorCount());
            },
            nullptr,
            [](ByteSink& out, const WriteSettings& settings) {
                return makeJxlSink(out, settings.quality, settings.lossless,
                                   settings.threads ? settings.threads : processorCount());
            }};
}

}  // namespace velmiro
