// SPDX-License-Identifier: MIT
// The stored rows of an uncompressed file, read as they are asked for.
#include <algorithm>
#include <cstring>

#include "formats/bmp/bmp_config.h"
#include "formats/bmp/bmp_reader.h"

namespace velmiro {

using bmp::failRead;

StoredRows::StoredRows(InputFile& input, ByteBuffer prefix, const BmpLayout& layout)
    : input_(input),
      prefix_(std::move(prefix)),
      next_(layout.pixelDataOffset),
      stride_(layout.format.bytesPerRow()),
      rowsLeft_(static_cast<std::size_t>(layout.format.height)),
      pixelBytesPerRow_(pixelBytesPerRow(layout.format.width, layout.format.bitsPerPixel)) {
    if (next_ > prefix_.size()) {
        const std::size_t gap = next_ - prefix_.size();
        if (input_.skip(gap) < gap) failRead();
        next_ = prefix_.size();
    }
}

namespace {

template <std::size_t Padding>
void zeroPaddingOf(std::uint8_t* first, std::size_t rows, std::size_t stride, std::size_t at) {
    for (std::uint8_t* row = first + at; rows > 0; --rows, row += stride)
        std::memset(row, 0, Padding);
}

// Zeroes the padding after the pixel bytes of `rows` rows; the common short paddings are
// stores of a fixed size, as narrow pictures have a padding for every few bytes.
void zeroPadding(std::uint8_t* first, std::size_t rows, std::size_t stride, std::size_t at) {
    switch (stride - at) {
        case 0:
            return;
        case 1:
            return zeroPaddingOf<1>(first, rows, stride, at);
        case 2:
            return zeroPaddingOf<2>(first, rows, stride, at);
        case 3:
            return zeroPaddingOf<3>(first, rows, stride, at);
        default:
            for (std::uint8_t* row = first + at; rows > 0; --rows, row += stride)
                std::memset(row, 0, stride - at);
    }
}

}  // namespace

bool StoredRows::takeRows(std::size_t count) {
    if (count > rowsLeft_) failRead();
    rowsLeft_ -= count;
    return rowsLeft_ == 0;
}

// The file may end without the last row's padding; anything else missing is a truncation.
void StoredRows::checkRead(std::size_t got, std::size_t wanted, bool holdsTheLast) const {
    if (got < wanted && !(holdsTheLast && wanted - got <= stride_ - pixelBytesPerRow_)) failRead();
}

void StoredRows::read(std::span<std::uint8_t* const> rows) {
    const bool holdsTheLast = takeRows(rows.size());
    pieces_.clear();
    std::size_t wanted = 0;
    for (std::uint8_t* row : rows) {
        // What the prefix holds beyond the headers comes first.
        std::size_t buffered = 0;
        if (next_ < prefix_.size()) {
            buffered = std::min(prefix_.size() - next_, stride_);
            std::copy_n(prefix_.data() + next_, buffered, row);
            next_ += buffered;
        }
        if (buffered == stride_) continue;
        // Rows that follow each other in memory are read as one piece.
        const std::span<std::uint8_t> piece(row + buffered, stride_ - buffered);
        if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data())
            pieces_.back() = {pieces_.back().data(), pieces_.back().size() + piece.size()};
        else
            pieces_.push_back(piece);
        wanted += piece.size();
    }
    checkRead(wanted > 0 ? input_.readScattered(pieces_) : 0, wanted, holdsTheLast);
    for (std::uint8_t* row : rows) zeroPadding(row, 1, stride_, pixelBytesPerRow_);
}

void StoredRows::readBlock(std::uint8_t* first, std::size_t count) {
    const bool holdsTheLast = takeRows(count);
    const std::size_t size = count * stride_;
    const std::size_t buffered = std::min(prefix_.size() - std::min(next_, prefix_.size()), size);
    std::copy_n(prefix_.data() + next_, buffered, first);
    next_ += buffered;
    const std::size_t wanted = size - buffered;
    checkRead(wanted > 0 ? input_.read(first + buffered, wanted) : 0, wanted, holdsTheLast);
    zeroPadding(first, count, stride_, pixelBytesPerRow_);
}

}  // namespace velmiro
