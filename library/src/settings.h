// SPDX-License-Identifier: MIT
#pragma once

// What a velmiro_settings handle holds: the conversion's choices, as velmiro-convert's
// options hold them.

#include <optional>

#include "convert/method.h"
#include "formats/codecs/file_format.h"
#include "formats/raster/raster.h"
#include "pipeline/streamed_conversion.h"
#include "velmiro/velmiro.h"

struct velmiro_settings {
    velmiro::Method method = velmiro::Method::TwoColourAverage;  // as the window opens
    int percent = 50;
    int times = 1;
    unsigned threads = 0;  // 0: every processor the process may use
    std::optional<velmiro::FileFormat> format;
    int quality = 0;
    bool lossless = false;
    std::optional<velmiro::ChromaSampling> sampling;
    std::optional<int> depth;
    bool keepMetadata = true;
    velmiro_progress progress = nullptr;
    void* progressData = nullptr;

    velmiro::ConversionSettings conversion() const { return {method, percent, times, depth}; }
};

namespace velmiro::library {

// The settings given, or the defaults for none.
const velmiro_settings& settingsOrDefaults(const velmiro_settings* settings);

// The threads a conversion runs on: those asked for, or every processor.
unsigned threadsOf(const velmiro_settings& settings);

}  // namespace velmiro::library
