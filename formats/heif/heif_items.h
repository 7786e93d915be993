// SPDX-License-Identifier: MIT
#pragma once

// What a HEIF file's boxes say of its items, read before libheif decodes any of them: the size
// each claims, the canvas of a grid or overlay and the items drawn on it, and each picture's
// auxiliary pictures (its opacity). libheif 1.15 tells none of this of the items inside a
// picture, and decodes a grid's tiles onto a canvas its descriptor alone gives.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/budget.h"

namespace velmiro::heif {

struct Size {
    std::uint32_t width = 0, height = 0;
};

struct Item {
    std::optional<Size> claimed;             // its ispe property
    std::optional<Size> canvas;              // a grid's or overlay's, from its descriptor
    std::vector<std::uint32_t> parts;        // the items a grid or overlay draws (dimg)
    std::vector<std::uint32_t> auxiliaries;  // items that are auxiliary pictures of it (auxl)
};

using Items = std::map<std::uint32_t, Item>;

// The items of the file `file`, as far as its boxes can be read; what can't be read is left
// out, for libheif to judge.
Items readItems(std::span<const std::uint8_t> file);

// Counts what decoding item `id` costs against `budget`: its own size, a grid's or overlay's
// canvas and every part drawn on it, and its auxiliary pictures. Throws TooLarge past it.
void spendOn(const Items& items, std::uint32_t id, PixelBudget& budget);

}  // namespace velmiro::heif
