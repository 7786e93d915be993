// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/input_file.h"
#include "base/large_buffer.h"

namespace velmiro {

// A file's bytes from its first: those already read to tell its format, then the rest, as a
// decoder takes them.
class ByteSource {
  public:
    ByteSource(InputFile& input, ByteBuffer prefix) : input_(input), prefix_(std::move(prefix)) {}

    // Reads up to `size` bytes; fewer only where the file ends.
    std::size_t read(std::uint8_t* to, std::size_t size);
    // Everything left, appended to `into`, up to `limit` bytes in all; whether the file ended
    // within the limit.
    bool readRest(ByteBuffer& into, std::size_t limit);
    // The bytes given out so far.
    std::size_t position() const { return position_; }
    InputFile& input() { return input_; }

  private:
    InputFile& input_;
    ByteBuffer prefix_;
    std::size_t position_ = 0;
};

}  // namespace velmiro
