// SPDX-License-Identifier: MIT
#pragma once

// Colours brought from a file's ICC profile to sRGB, by Little CMS.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/colour/colour_codes.h"
#include "formats/raster/raster.h"

namespace velmiro {

class ColourTransform {
  public:
    // What the rows to transform hold: colour, or one grey in all three colours (a grey
    // picture read as colour), which a grey profile may describe too.
    enum class Rows { Colour, Grey };
    // The transform from an RGB profile (or for grey rows a grey one) to sRGB; nullopt for a
    // profile Little CMS can't read or of another colour space. The rendering intent is an ICC
    // one (0 perceptual).
    static std::optional<ColourTransform> toSrgb(std::span<const std::uint8_t> profile,
                                                 std::uint32_t intent = 0,
                                                 Rows rows = Rows::Colour);

    // The transform from colours described by code points to sRGB, as toSrgb's from their
    // profile; nullopt where they are sRGB's, or of codes not known here (taken as sRGB's).
    static std::optional<ColourTransform> toSrgb(const ColourCodes& codes);

    // Samples that aren't RGB, made 24-bit BGR rows through their profile.
    enum class Samples { Grey, Cmyk };  // 8 bits each; CMYK's 0 is no ink
    // The transform from a grey or CMYK profile to sRGB, in the profile's own rendering intent;
    // nullopt for a profile Little CMS can't read or of another colour space. Rows go through
    // convertInto, not apply.
    static std::optional<ColourTransform> toSrgbFrom(Samples samples,
                                                     std::span<const std::uint8_t> profile);
    // Writes `pixels` samples of toSrgbFrom's kind at `from` as BGR pixels at `to`.
    void convertInto(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels) const;

    // Sets the rows' format: 24 or 32 bits, or 48 or 64 (opacity is kept).
    void setFormat(const PictureFormat& format);
    void apply(std::uint8_t* first, std::size_t stride, std::size_t rows) const;
    void applyToPalette(std::vector<ColourValue>& palette) const;

  private:
    struct State;
    explicit ColourTransform(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace velmiro
