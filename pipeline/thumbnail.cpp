// SPDX-License-Identifier: MIT
#include "pipeline/thumbnail.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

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
// EXIF's thumbnails are 160 × 120; one that claims more than this is no thumbnail, and isn't
// decoded (a few bytes may claim a picture whose decoding takes a gigabyte).
constexpr int kLargestSide = 1024;

// The size a JPEG file's frame header gives, without decoding anything; nullopt where the
// markers before it are not sound.
std::optional<std::pair<int, int>> jpegFrameSize(std::span<const std::uint8_t> jpeg) {
    for (std::size_t at = 2; at + 9 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const int marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return std::pair(int(jpeg[at + 7]) << 8 | jpeg[at + 8],
                             int(jpeg[at + 5]) << 8 | jpeg[at + 6]);
        if (marker == 0xDA || length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

Metadata withConvertedThumbnail(const Metadata& metadata, const ConversionSettings& settings) {
    const auto thumbnail = exif::thumbnailIn(metadata.exif);
    if (!thumbnail) return metadata;
    const auto size = jpegFrameSize(*thumbnail);
    if (!size || size->first > kLargestSide || size->second > kLargestSide) return metadata;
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
