// SPDX-License-Identifier: MIT
#include "formats/raster/byte_source.h"

#include <algorithm>
#include <cstring>

namespace velmiro {

// The held prefix (or the whole in-memory file) is served first, and only what is still wanted
// comes from the input. A source made from a span has no input, so its reads stop short at the
// span's end.
std::size_t ByteSource::read(std::uint8_t* to, std::size_t size) {
    std::size_t done = 0;
    if (position_ < held_.size()) {
        done = std::min(size, held_.size() - position_);
        std::memcpy(to, held_.data() + position_, done);
    }
    if (done < size && input_) done += input_->read(to + done, size - done);
    position_ += done;
    return done;
}

bool ByteSource::readRest(ByteBuffer& into, std::size_t limit) {
    if (position_ < held_.size()) {
        const auto from = held_.subspan(position_);
        into.insert(into.end(), from.begin(), from.end());
        position_ = held_.size();
    }
    if (input_) {
        const std::size_t before = into.size();
        // One byte more than the limit is asked for, so that a file of exactly `limit` bytes can
        // be told from a longer one.
        input_->readUpTo(into, limit + 1);
        position_ += into.size() - before;
    }
    // Having more than `limit` bytes means the file goes on past it. The excess is cut and false
    // is returned: with limit 100 and 101 bytes gathered, 100 are kept.
    if (into.size() > limit) {
        into.resize(limit);
        return false;
    }
    return true;
}

}  // namespace velmiro
