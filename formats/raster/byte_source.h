// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/input_file.h"
#include "base/large_buffer.h"

namespace velmiro {

// A file's bytes from its first, as a decoder takes them: those already read to tell its
// format, then the rest from the input; or a file held whole in memory.
class ByteSource {
  public:
    ByteSource(InputFile& input, ByteBuffer prefix)
        : input_(&input), owned_(std::move(prefix)), held_(owned_) {}
    // Bytes that must outlive the source.
    explicit ByteSource(std::span<const std::uint8_t> file) : held_(file) {}
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Reads up to `size` bytes; fewer only where the file ends.
    std::size_t read(std::uint8_t* to, std::size_t size);
    // Everything left, appended to `into`, up to `limit` bytes in all; whether the file ended
    // within the limit.
    bool readRest(ByteBuffer& into, std::size_t limit);
    // The bytes given out so far.
    std::size_t position() const { return position_; }

  private:
    InputFile* input_ = nullptr;
    ByteBuffer owned_;
    std::span<const std::uint8_t> held_;
    std::size_t position_ = 0;
};

}  // namespace velmiro
