// SPDX-License-Identifier: MIT
#pragma once

// A PNM picture's header, read from the bytes of a stream.

#include <cstdint>
#include <optional>

#include "base/input_file.h"
#include "base/large_buffer.h"
#include "formats/raster/byte_source.h"

namespace velmiro::pnm {

// A file's bytes read ahead in blocks, for a header read a byte at a time.
class Reader {
  public:
    Reader(InputFile& input, ByteBuffer prefix) : bytes_(input, std::move(prefix)) {}
    // The next byte, or -1 at the end of the file.
    int peek();
    int get();
    // Reads `size` bytes; fewer only where the file ends.
    std::size_t read(std::uint8_t* to, std::size_t size);

  private:
    ByteSource bytes_;
    std::uint8_t buffer_[64 * 1024];
    std::size_t at_ = 0, held_ = 0;
};

struct Header {
    int kind = 0;  // 1 to 7, the number after "P"
    int width = 0, height = 0;
    int depth = 1;  // samples a pixel
    int maxval = 1;
    bool plain() const { return kind <= 3; }
    bool bits() const { return kind == 1 || kind == 4; }
};

// Reads a header whose "P" has been read; throws Error for one that isn't sound.
Header readHeader(Reader& in);

}  // namespace velmiro::pnm
