// SPDX-License-Identifier: MIT
#pragma once

// A format's reader and writer as the registry calls them, whether linked into the program or
// loaded from the format's module when a file first needs it.

#include <memory>
#include <span>

#include "base/byte_sink.h"
#include "base/input_file.h"
#include "formats/raster/raster.h"

namespace velmiro {

struct FormatCodec {
    std::unique_ptr<RowSource> (*open)(InputFile& input, ByteBuffer prefix,
                                       const ReadSettings& settings) = nullptr;
    // A file held in memory, which must outlive the source; null where not needed.
    std::unique_ptr<RowSource> (*openInMemory)(std::span<const std::uint8_t> file) = nullptr;
    std::unique_ptr<RowSink> (*make)(ByteSink& out, const WriteSettings& settings) = nullptr;
};

// What a module gives: the codec of a format by its name, for a program of its own build (a
// module shares the program's types, so it must come from the same build), and the module's
// own build, for the program to check in turn.
using CodecEntry = bool (*)(const char* build, const char* format, FormatCodec* codec,
                            const char** moduleBuild);
inline constexpr const char* kCodecEntryName = "velmiro_codec";

}  // namespace velmiro
