// SPDX-License-Identifier: MIT
#include "formats/raster/byte_source.h"

#include <algorithm>
#include <cstring>

namespace velmiro {

std::size_t ByteSource::read(std::uint8_t* to, std::size_t size) {
    std::size_t done = 0;
    if (position_ < prefix_.size()) {
        done = std::min(size, prefix_.size() - position_);
        std::memcpy(to, prefix_.data() + position_, done);
    }
    if (done < size) done += input_.read(to + done, size - done);
    position_ += done;
    return done;
}

bool ByteSource::readRest(ByteBuffer& into, std::size_t limit) {
    if (position_ < prefix_.size()) {
        into.insert(into.end(), prefix_.begin() + static_cast<std::ptrdiff_t>(position_),
                    prefix_.end());
        position_ = prefix_.size();
    }
    const std::size_t before = into.size();
    input_.readUpTo(into, limit + 1);
    position_ += into.size() - before;
    if (into.size() > limit) {
        into.resize(limit);
        return false;
    }
    return true;
}

}  // namespace velmiro
