// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/large_buffer.h"
#include "formats/raster/raster.h"

namespace velmiro {

// Pictures whose rows are all in memory, read again as a source in either order: for a file
// read whole before anything is written, and for an output that takes rows in the other order.
class HeldRows : public RowSource {
  public:
    struct Held {
        PictureFormat format;
        ByteBuffer rows;  // top row first
        FrameTiming timing;
    };
    HeldRows(std::vector<Held> pictures, Metadata metadata, bool animation,
             std::optional<ChromaSampling> sampling = std::nullopt);

    // Reads every picture of `source`, and what it says of the whole file: after its last row
    // a source may no longer answer what it could before (libjpeg frees its frame's header).
    // A palette file the source gives is held too, and given by these rows, so the source must
    // outlive them.
    static std::unique_ptr<HeldRows> readAll(RowSource& source);

    // Back to the first row of the first picture, for reading everything again.
    void rewind() {
        current_ = 0;
        rowsRead_ = 0;
    }
    // Rows in memory are read in either order.
    bool serveIn(RowOrder wanted) override {
        order_ = wanted;
        return true;
    }

    const PictureFormat& format() const override { return pictures_[current_].format; }
    RowOrder order() const override { return order_; }
    const Metadata& metadata() const override { return metadata_; }
    std::optional<ChromaSampling> chromaSampling() const override { return sampling_; }
    void readRows(std::uint8_t* first, std::size_t count) override;
    int pictureCount() const override { return static_cast<int>(pictures_.size()); }
    bool nextPicture() override;
    FrameTiming timing() const override { return pictures_[current_].timing; }
    bool isAnimation() const override { return animation_; }
    PaletteFile* paletteFile() override { return paletteFile_; }

  private:
    std::vector<Held> pictures_;
    Metadata metadata_;
    bool animation_;
    std::optional<ChromaSampling> sampling_;
    std::size_t current_ = 0;
    std::size_t rowsRead_ = 0;
    RowOrder order_ = RowOrder::TopFirst;
    PaletteFile* paletteFile_ = nullptr;
};

}  // namespace velmiro
