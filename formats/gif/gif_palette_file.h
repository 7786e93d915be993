// SPDX-License-Identifier: MIT
#pragma once

// A GIF file as its reader holds it, for its writer to copy with new colour tables.

#include <cstdint>
#include <span>

#include "base/byte_sink.h"
#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

class GifPaletteFile final : public PaletteFile {
  public:
    // `bytes`, a file giflib has read through to its end, must outlive this.
    explicit GifPaletteFile(const ByteBuffer& bytes) : bytes_(bytes) {}
    void hold() override {}  // the reader holds the file whole
    std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    const ByteBuffer& bytes_;
};

// Writes `file` into `out` with its global and local colour tables changed; the compressed
// pictures, the extensions of timing, transparency and loops and the rest as they are. What
// the writer's own encoding carries none of (comments, other applications' extensions, plain
// text) is left out.
void copyGifWithColours(std::span<const std::uint8_t> file, const ColourTableChange& change,
                        ByteSink& out);

}  // namespace velmiro
