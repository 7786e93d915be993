// SPDX-License-Identifier: MIT
#pragma once

// Follows the chunks of a PNG file as libpng reads its bytes, so that the chunk being read
// when the picture is complete can be finished and its checksum checked without libpng
// reading on.

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace velmiro::png {

class ChunkTrail {
  public:
    void follow(const std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            const std::size_t step =
                part_ == Part::Data ? std::min<std::size_t>(size, dataLeft_) : 1;
            take(bytes, step);
            bytes += step, size -= step;
        }
    }
    // Bytes left in the chunk being read, its checksum included; 0 between chunks.
    std::uint64_t left() const {
        switch (part_) {
            case Part::Data:
                return dataLeft_ + 4;
            case Part::Checksum:
                return 4 - seen_;
            default:
                return 0;
        }
    }
    // Whether every checksum followed to its end held.
    bool checksumsHold() const { return checksumsHold_; }

  private:
    enum class Part { Signature, Header, Data, Checksum };

    void take(const std::uint8_t* bytes, std::size_t size) {
        switch (part_) {
            case Part::Signature:
                if (++seen_ == 8) next(Part::Header);
                return;
            case Part::Header:
                header_[seen_++] = *bytes;
                if (seen_ < 8) return;
                dataLeft_ = std::uint32_t(header_[0]) << 24 | std::uint32_t(header_[1]) << 16 |
                            std::uint32_t(header_[2]) << 8 | header_[3];
                crc_ = ::crc32(::crc32(0, nullptr, 0), header_ + 4, 4);
                next(dataLeft_ ? Part::Data : Part::Checksum);
                return;
            case Part::Data:
                crc_ = ::crc32(crc_, bytes, uInt(size));
                dataLeft_ -= std::uint32_t(size);
                if (dataLeft_ == 0) next(Part::Checksum);
                return;
            case Part::Checksum:
                stored_ = stored_ << 8 | *bytes;
                if (++seen_ < 4) return;
                if (stored_ != crc_) checksumsHold_ = false;
                next(Part::Header);
                return;
        }
    }
    void next(Part part) {
        part_ = part;
        seen_ = 0;
        stored_ = 0;
    }

    Part part_ = Part::Signature;
    std::size_t seen_ = 0;
    std::uint8_t header_[8] = {};
    std::uint32_t dataLeft_ = 0;
    unsigned long crc_ = 0;
    unsigned long stored_ = 0;
    bool checksumsHold_ = true;
};

}  // namespace velmiro::png
