// SPDX-License-Identifier: MIT
#include "formats/codecs/codec_list.h"
#include "formats/gif/gif_rows.h"

namespace velmiro {

// GIF's reader takes no settings and its writer ignores them; it has no in-memory opener.
FormatCodec gifCodec() {
    return {openedAlone<openGifRows>, nullptr,
            [](ByteSink& out, const WriteSettings&) { return makeGifSink(out); }};
}

}  // namespace velmiro
