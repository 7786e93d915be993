// SPDX-License-Identifier: MIT
#pragma once

// A palette TIFF file of one page as its reader has it, for its writer to copy with a new
// colour map.

#include <tiffio.h>

#include <cstdint>
#include <optional>

#include "formats/raster/raster.h"

namespace velmiro {

class TiffPaletteFile : public PaletteFile {
  public:
    // The page as it is read: its colour map as libtiff's own reading gives it.
    virtual const PictureFormat& pictureFormat() const = 0;
    // The page, open in libtiff, for its strips or tiles and how they are stored.
    virtual TIFF* page() const = 0;
    // Where the file lies in the regular file it is read from in place, for its strips to be
    // copied from there by the kernel; none for a file held in memory.
    struct Placement {
        int fd;
        std::uint64_t start, size;
    };
    virtual std::optional<Placement> placement() const = 0;
};

}  // namespace velmiro
