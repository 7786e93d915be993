// SPDX-License-Identifier: MIT
#include "pipeline/thumbnail.h"

#include <algorithm>

#include "base/byte_sink.h"
#include "base/error.h"
#include "formats/exif/thumbnail.h"
#include "formats/registry/registry.h"

namespace velmiro {
namespace {

// What a JPEG's APP1 segment holds after its "Exif\0\0".
constexpr std::size_t kExifSegmentBytes = 65535 - 2 - 6;
// Thumbnails are small and looked at small: the quality browsers' own thumbnails have.
constexpr int kThumbnailQuality = 85;

}  // namespace

Metadata withConvertedThumbnail(const Metadata& metadata, const ConversionSettings& settings) {
    const auto thumbnail = exif::thumbnailIn(metadata.exif);
    if (!thumbnail) return metadata;
    VectorSink converted;
    try {
        const std::unique_ptr<RowSource> source = openJpegInMemory(*thumbnail);
        WriteSettings written;
        written.quality = kThumbnailQuality;
        written.sampling = source->chromaSampling();
        const std::unique_ptr<RowSink> sink = makeRowSink(FileFormat::Jpeg, converted, written);
        ConversionSettings same = settings;
        same.depth.reset();
        StreamedConversion().run(*source, *sink, same, Metadata{});
    } catch (const Error&) {
        return metadata;
    } catch (const ReadFailure&) {
        return metadata;
    }
    Metadata result = metadata;
    result.exif = exif::withThumbnail(metadata.exif, converted.bytes());
    if (result.exif.size() > std::max(kExifSegmentBytes, metadata.exif.size())) return metadata;
    return result;
}

}  // namespace velmiro
