// SPDX-License-Identifier: MIT
#include "formats/raster/held_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/budget.h"
#include "base/memory_left.h"

namespace velmiro {

HeldRows::HeldRows(std::vector<Held> pictures, Metadata metadata, bool animation,
                   std::optional<ChromaSampling> sampling)
    : pictures_(std::move(pictures)),
      metadata_(std::move(metadata)),
      animation_(animation),
      sampling_(sampling) {
    if (pictures_.empty()) throw std::invalid_argument("no pictures");
}

std::unique_ptr<HeldRows> HeldRows::readAll(RowSource& source) {
    const std::optional<ChromaSampling> sampling = source.chromaSampling();
    PaletteFile* file = source.paletteFile();
    // The palette file is held before any row is read, so that what a later copy needs from the
    // input is kept once the source has been drained.
    if (file) file->hold();
    std::vector<Held> pictures;
    std::uint64_t heldBytes = 0;
    do {
        Held held{source.format(), {}, source.timing()};
        const std::size_t stride = held.format.bytesPerRow();
        const auto height = static_cast<std::size_t>(held.format.height);
        // Every picture is held at once: together they are within the budget.
        heldBytes += held.format.pixelBytes();
        // The budget is given the running total of every picture so far: pictures of 4 MB and then
        // 6 MB ask for 10 MB on the second.
        budget::hold(heldBytes);
        // This is checked before the buffer is sized.
        if (!fitsInMemory(held.format.pixelBytes())) throw std::bad_alloc();
        held.rows.resize(held.format.pixelBytes());
        if (source.order() == RowOrder::TopFirst) {
            source.readRows(held.rows.data(), height);
        } else {
            // A bottom-first source's band lands at row y, counting from height-1 down to 0, so
            // `rows` stays top first. A height of 0 reads nothing.
            for (std::size_t y = height; y-- > 0;)
                source.readRows(held.rows.data() + y * stride, 1);
        }
        pictures.push_back(std::move(held));
    } while (source.nextPicture());
    // The metadata is whole only now: a PNG's may follow its pixels.
    auto held = std::make_unique<HeldRows>(std::move(pictures), source.metadata(),
                                           source.isAnimation(), sampling);
    // The constructor takes no palette file, so it is set here. Only readAll sets it.
    held->paletteFile_ = file;
    return held;
}

void HeldRows::readRows(std::uint8_t* first, std::size_t count) {
    const Held& held = pictures_[current_];
    const std::size_t stride = held.format.bytesPerRow();
    const auto height = static_cast<std::size_t>(held.format.height);
    // rowsRead_ never passes the height, so the subtraction cannot wrap. With height 10 and 8 rows
    // read, asking for 3 throws.
    if (count > height - rowsRead_) throw std::logic_error("rows read past the last");
    if (order_ == RowOrder::TopFirst) {
        std::memcpy(first, held.rows.data() + rowsRead_ * stride, count * stride);
    } else {
        // Bottom first, row r of the band comes from stored row height-1-rowsRead_-r. With height
        // 10 and nothing read yet, the rows come from 9, 8, 7 and so on.
        for (std::size_t r = 0; r < count; ++r)
            std::memcpy(first + r * stride,
                        held.rows.data() + (height - 1 - rowsRead_ - r) * stride, stride);
    }
    rowsRead_ += count;
}

bool HeldRows::nextPicture() {
    // The source stays on the last picture once there is no next one.
    if (current_ + 1 >= pictures_.size()) return false;
    ++current_;
    rowsRead_ = 0;
    return true;
}

}  // namespace velmiro
