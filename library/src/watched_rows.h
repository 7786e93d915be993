// SPDX-License-Identifier: MIT
#pragma once

// A row source that tells the caller's progress callback how far the reading has come after
// each band, and stops the conversion (throwing Cancelled) where the callback asks.

#include <memory>

#include "formats/raster/raster.h"
#include "library/src/errors.h"
#include "velmiro/velmiro.h"

namespace velmiro::library {

class WatchedRows : public RowSource {
  public:
    WatchedRows(RowSource& rows, velmiro_progress progress, void* data)
        : rows_(rows), progress_(progress), data_(data) {}

    const PictureFormat& format() const override { return rows_.format(); }
    RowOrder order() const override { return rows_.order(); }
    bool serveIn(RowOrder wanted) override { return rows_.serveIn(wanted); }
    const Metadata& metadata() const override { return rows_.metadata(); }
    std::optional<ChromaSampling> chromaSampling() const override { return rows_.chromaSampling(); }
    int pictureCount() const override { return rows_.pictureCount(); }
    FrameTiming timing() const override { return rows_.timing(); }
    bool isAnimation() const override { return rows_.isAnimation(); }

    void readRows(std::uint8_t* first, std::size_t count) override {
        rows_.readRows(first, count);
        rowsRead_ += count;
        tell();
    }
    bool nextPicture() override {
        const bool more = rows_.nextPicture();
        if (more) ++picture_, rowsRead_ = 0;
        return more;
    }

  private:
    // The share done: the pictures before this one, and this one's rows, of as many pictures
    // as the file is known to hold.
    void tell() {
        const auto height = static_cast<double>(std::max(rows_.format().height, 1));
        const double pictures = std::max(rows_.pictureCount(), picture_ + 1);
        const double done = (picture_ + std::min(1.0, double(rowsRead_) / height)) / pictures;
        if (progress_ && progress_(done, data_) != 0) throw Cancelled{};
    }

    RowSource& rows_;
    velmiro_progress progress_;
    void* data_;
    int picture_ = 0;
    std::size_t rowsRead_ = 0;
};

}  // namespace velmiro::library
