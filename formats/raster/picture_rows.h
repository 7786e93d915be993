// SPDX-License-Identifier: MIT
#pragma once

#include "formats/raster/raster.h"
#include "picture/picture.h"

namespace velmiro {

// A picture read whole, as a source of its rows, top row first.
class PictureRows : public RowSource {
  public:
    explicit PictureRows(Picture picture, Metadata metadata = {});
    const PictureFormat& format() const override { return format_; }
    const Metadata& metadata() const override { return metadata_; }
    void readRows(std::uint8_t* first, std::size_t count) override;

  private:
    Picture picture_;
    PictureFormat format_;
    Metadata metadata_;
    int next_ = 0;
};

}  // namespace velmiro
